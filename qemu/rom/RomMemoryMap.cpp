/*
 * Builds the ROM run's memory map from the e820 entries that fw_cfg hands over and lays the
 * board's own holes beside them. Every range goes in through one sorted insertion, so a single
 * pass over neighbours at the end is enough to find an overlap. When a check fails, its line is
 * printed and the caller gets false, on which the boot ends the run.
 */
#include "RomMemoryMap.h"

#include "FwCfg.h"
#include "qemu/harness/Checks.h"

namespace q35 {
namespace {

constexpr UINT32 kE820Ram = 1;

// Read as a raw array straight from the file, so the layout must be exact: where 64-bit fields
// align to 8 bytes, an unpacked struct would grow to 24.
struct __attribute__((packed)) E820Entry {
  UINT64 address;
  UINT64 length;
  UINT32 type;
};
static_assert(sizeof(E820Entry) == 20);

struct Hole {
  UINT64 start;
  UINT64 length;
};

constexpr Hole kLegacyHole = {0xA'0000, 0x6'0000};
constexpr Hole kPcieWindow = {0xE000'0000, 0x1000'0000};
constexpr Hole kChipsetBlock = {0xFED1'C000, 0x4000};

// Inserts one range by start address. An empty range succeeds without taking a slot; a full table
// returns false and stays as it was.
bool Add(MemoryMap* map, UINT64 start, UINT64 length, bool usable) {
  if (length == 0) {
    return true;
  }
  if (map->count == MemoryMap::kCapacity) {
    return false;
  }
  // Kept in order of start address.
  UINT32 at = map->count;
  // Larger starts move up one slot. With ranges at 0, 1 MiB and 4 GiB, adding 0xA0000 shifts the
  // last two and lands at index 1.
  while (at > 0 && map->ranges[at - 1].start > start) {
    map->ranges[at] = map->ranges[at - 1];
    --at;
  }
  map->ranges[at] = {start, length, usable};
  ++map->count;
  return true;
}

// Adds RAM, less whatever part of it the hole takes.
bool AddRam(MemoryMap* map, UINT64 start, UINT64 length, const Hole& hole) {
  UINT64 end = start + length;
  UINT64 holeEnd = hole.start + hole.length;
  if (end <= hole.start || start >= holeEnd) {
    return Add(map, start, length, true);
  }
  // RAM from 0 to 2 GiB with the legacy hole becomes 0 to 0xA0000 and 0x100000 to 2 GiB. RAM
  // wholly inside the hole adds nothing and still succeeds.
  bool ok = true;
  if (start < hole.start) {
    ok &= Add(map, start, hole.start - start, true);
  }
  if (end > holeEnd) {
    ok &= Add(map, holeEnd, end - holeEnd, true);
  }
  return ok;
}

}  // namespace

bool ReadRomMemoryMap(UINT32 romBase, UINT32 romSize, MemoryMap* map) {
  map->count = 0;
  if (!Check(FwCfgPresent(), "fw_cfg: the device answers at port 0x510 with its signature")) {
    return false;
  }
  FwCfgFile file = {};
  bool found = FwCfgFind("etc/e820", &file);
  if (!Check(found && file.size != 0 && file.size % sizeof(E820Entry) == 0 &&
                 file.size <= 32 * sizeof(E820Entry),
             "fw_cfg: etc/e820 of %u bytes, whole 20-byte entries", file.size)) {
    return false;
  }
  // The size check above bounds the read: at most 640 bytes go into this fixed array.
  E820Entry entries[32];
  FwCfgRead(file, entries, file.size);
  UINT32 count = file.size / sizeof(E820Entry);
  bool ok = true;
  for (UINT32 i = 0; i < count; ++i) {
    const E820Entry& e = entries[i];
    ok &= e.type == kE820Ram ? AddRam(map, e.address, e.length, kLegacyHole)
                             : Add(map, e.address, e.length, false);
  }
  ok &= Add(map, kLegacyHole.start, kLegacyHole.length, false);
  ok &= Add(map, kPcieWindow.start, kPcieWindow.length, false);
  ok &= Add(map, kChipsetBlock.start, kChipsetBlock.length, false);
  ok &= Add(map, romBase, romSize, false);
  // The windows must not overlap the RAM QEMU reports (it places RAM below them).
  for (UINT32 i = 0; ok && i + 1 < map->count; ++i) {
    // Touching ranges pass, such as RAM ending at 0xA0000 where the legacy hole starts.
    ok = map->ranges[i].start + map->ranges[i].length <= map->ranges[i + 1].start;
  }
  return Check(ok,
               "memory map: %u ranges from %u etc/e820 entries and the board's holes, in "
               "order, none overlapping",
               map->count, count);
}

}  // namespace q35
