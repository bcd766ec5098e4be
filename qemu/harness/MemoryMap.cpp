/*
 * Looks up addresses in the memory map by scanning its ranges in order, and prints the map.
 */
#include "MemoryMap.h"

#include "Console.h"

namespace q35 {

bool MemoryMap::IsUsable(UINT64 start, UINT64 length) const {
  for (UINT32 i = 0; i < count; ++i) {
    const MemoryRange& r = ranges[i];
    // A span that crosses two adjoining usable ranges is refused, as neither holds it whole.
    if (r.usable && start >= r.start && start + length <= r.start + r.length) {
      return true;
    }
  }
  return false;
}

UINT64 MemoryMap::UsableEnd(UINT64 address) const {
  for (UINT32 i = 0; i < count; ++i) {
    const MemoryRange& r = ranges[i];
    if (r.usable && address >= r.start && address < r.start + r.length) {
      // The end is exclusive: start 0x100000 with length 0x700000 gives 0x800000.
      return r.start + r.length;
    }
  }
  return 0;
}

void PrintMemoryMap(const MemoryMap& map) {
  for (UINT32 i = 0; i < map.count; ++i) {
    const MemoryRange& r = map.ranges[i];
    Print("memory 0x%llX 0x%llX %s\n", r.start, r.length, r.usable ? "system" : "reserved");
  }
}

}  // namespace q35
