// Where the cold boot keeps the RAM pattern that the S3 wake must find intact: plain
// arithmetic on the boot's memory map, shared by every ROM that sleeps and tested on the
// host.
//
//   UINT32 base = PatternPlace(map, kPatternBytes, {kPeiMemoryBase, kPeiMemoryLength});
//   if (base == 0) { /* no RAM holds it: the wake checks no pattern */ }
#pragma once

#include "module/platform/PiTypes.h"
#include "qemu/harness/MemoryMap.h"

namespace q35 {

// At 512 MiB where the RAM reaches that far, else as high in the RAM as it fits, never
// below 32 MiB; on a 1 MiB boundary.
constexpr UINT32 kPatternBase = 0x2000'0000;
constexpr UINT32 kLowestPatternBase = 0x200'0000;
constexpr UINT32 kPatternBytes = 0x100'0000;  // 16 MiB at most

// RAM that someone else writes between the cold boot's pattern and the wake's check (the
// PEI core's permanent memory, which the core fills again on the wake).
struct KeptOut {
  UINT64 base;
  UINT64 length;
};

// Where `bytes` of pattern go in `map`'s RAM, clear of `keptOut`, or 0 when no place fits.
UINT32 PatternPlace(const MemoryMap& map, UINT32 bytes, KeptOut keptOut = {0, 0});

}  // namespace q35
