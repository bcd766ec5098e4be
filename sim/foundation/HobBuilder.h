// Builds a PI HOB list: a handoff HOB first, then the HOBs added in order, then the end
// HOB.
//
//   sim::HobBuilder hobs;
//   hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x7F700000);
//   board.foundation.hobList = hobs.Build();
//
//   board.foundation.hobList = sim::HobBuilder().AddResources(sim::kDefaultMemoryMap).Build();
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "module/platform/Hob.h"

namespace sim {

// One resource descriptor HOB.
struct MemoryResource {
  EFI_RESOURCE_TYPE type;
  uint64_t start;
  uint64_t length;
};

// The board's memory map when nothing else is asked for: 640 KiB of base memory, memory
// from 1 MiB up to 0x7F800000, an MMIO range at 0xFED00000 and 6 GiB above 4 GiB.
inline constexpr MemoryResource kDefaultMemoryMap[] = {
    {EFI_RESOURCE_SYSTEM_MEMORY,    0x0000'0000,   0x000A'0000  },
    {EFI_RESOURCE_SYSTEM_MEMORY,    0x0010'0000,   0x7F70'0000  },
    {EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED0'0000,   0x0010'0000  },
    {EFI_RESOURCE_SYSTEM_MEMORY,    0x1'0000'0000, 0x1'8000'0000},
};

class HobBuilder {
 public:
  explicit HobBuilder(EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION);

  HobBuilder& AddResource(EFI_RESOURCE_TYPE type, uint64_t start, uint64_t length);
  HobBuilder& AddResources(std::span<const MemoryResource> resources);
  // A resource descriptor HOB whose HobLength says `hobLength`: only that many bytes of
  // the descriptor are in the list (zeros beyond its 48 bytes), and the next HOB follows.
  HobBuilder& AddResourceWithLength(EFI_RESOURCE_TYPE type, uint64_t start, uint64_t length,
                                    uint16_t hobLength);
  // A HOB of any type whose header says `length`; `body` follows the header, zero-filled
  // or cut to the length. A length below the header's 8 bytes still takes 8 bytes.
  HobBuilder& AddRaw(uint16_t type, uint16_t length, const std::vector<uint8_t>& body = {});
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim
