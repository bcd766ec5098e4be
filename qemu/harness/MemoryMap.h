// The machine's memory map as the firmware reported it through the multiboot loader:
// usable RAM and everything else, in the loader's order.
//
//   MemoryMap map;
//   ReadMemoryMap(info, &map);
//   bool ram = map.IsUsable(0x100'0000, 0x400'0000);
#pragma once

#include "Multiboot.h"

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

// False when the loader gave no memory map or it has more entries than the capacity.
bool ReadMemoryMap(const MultibootInfo& info, MemoryMap* map);

// One line per range: "memory 0xSTART 0xLENGTH system|reserved".
void PrintMemoryMap(const MemoryMap& map);

}  // namespace q35
