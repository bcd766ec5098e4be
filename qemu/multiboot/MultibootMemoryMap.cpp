/*
 * Copies the loader's non-empty memory map entries, in their order, into a fixed-capacity table.
 */
#include "Multiboot.h"

namespace q35 {

bool ReadMemoryMap(const MultibootInfo& info, MemoryMap* map) {
  map->count = 0;
  if ((info.flags & kMultibootInfoMemoryMap) == 0) {
    return false;
  }
  UINT32 offset = 0;
  while (offset + sizeof(MultibootMemoryEntry) <= info.mmapLength) {
    const auto* entry = reinterpret_cast<const MultibootMemoryEntry*>(info.mmapAddr + offset);
    // Tested before the length, so a full table fails on any further entry, even an empty one.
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

}  // namespace q35
