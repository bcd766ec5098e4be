// Names and readable forms that the peisim reports share: status and boot-mode names,
// cache types, sizes, and the registers the report shows.
//
//   sim::StatusName(0x8000000E)  // "EFI_NOT_FOUND"
//   sim::HumanSize(0xA0000)      // "640 KiB"
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// The status's PI name, "HOOK_NOT_HANDLED", or "" for a value without one.
std::string StatusName(uint32_t status);
// "0x8000000E EFI_NOT_FOUND", or the hex alone.
std::string StatusText(uint32_t status);
std::string BootModeName(uint32_t mode);
// "UC", "WP", "WB" (the types the module requests), or any other type in hex.
std::string CacheTypeName(uint32_t type);
// An exact size in the largest unit that divides it: "640 KiB", "6 GiB", "4097 B".
std::string HumanSize(uint64_t bytes);
// "0x" and at least `digits` upper-case hex digits.
std::string HexPadded(uint64_t value, int digits);
// The fixed-range MTRR at that index ("IA32_MTRR_FIX4K_C0000"), or "".
std::string MsrName(uint32_t index);

}  // namespace sim
