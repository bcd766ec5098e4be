#include "MemoryMap.h"

#include "Console.h"

namespace q35 {

bool MemoryMap::IsUsable(UINT64 start, UINT64 length) const {
  for (UINT32 i = 0; i < count; ++i) {
    const MemoryRange& r = ranges[i];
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
      return r.start + r.length;
    }
  }
  return 0;
}

bool ReadMemoryMap(const MultibootInfo& info, MemoryMap* map) {
  map->count = 0;
  if ((info.flags & kMultibootInfoMemoryMap) == 0) {
    return false;
  }
  UINT32 offset = 0;
  while (offset + sizeof(MultibootMemoryEntry) <= info.mmapLength) {
    const auto* entry = reinterpret_cast<const MultibootMemoryEntry*>(info.mmapAddr + offset);
    if (map->count == MemoryMap::kCapacity) {
      return false;
    }
    if (entry->length != 0) {
      map->ranges[map->count++] = {entry->baseAddr, entry->length,
                                   entry->type == kMultibootMemoryAvailable};
    }
    offset += entry->size + 4;
  }
  return map->count > 0;
}

void PrintMemoryMap(const MemoryMap& map) {
  for (UINT32 i = 0; i < map.count; ++i) {
    const MemoryRange& r = map.ranges[i];
    Print("memory 0x%llX 0x%llX %s\n", r.start, r.length, r.usable ? "system" : "reserved");
  }
}

}  // namespace q35
