// The machine's memory map as the firmware before the module reports it: usable RAM and
// everything else, in the order found (the multiboot loader's, or the ROM's own from
// fw_cfg with the board's holes).
//
//   MemoryMap map;
//   ReadMemoryMap(info, &map);
//   bool ram = map.IsUsable(0x100'0000, 0x400'0000);
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

struct MemoryRange {
  UINT64 start;
  UINT64 length;
  bool usable;
};

struct MemoryMap {
  static constexpr UINT32 kCapacity = 64;
  MemoryRange ranges[kCapacity];
  UINT32 count;

  // True when [start, start + length) lies inside one usable range.
  bool IsUsable(UINT64 start, UINT64 length) const;
  // The end of the usable range holding `address`, or 0 when none holds it.
  UINT64 UsableEnd(UINT64 address) const;
};

// One line per range: "memory 0xSTART 0xLENGTH system|reserved".
void PrintMemoryMap(const MemoryMap& map);

}  // namespace q35
