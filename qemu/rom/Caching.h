// Caching before the module runs, as this board's early firmware sets it: the processor
// comes out of reset with CR0.CD and CR0.NW set and the MTRRs disabled, so every access
// is uncached. The low RAM becomes write-back and the ROM write-protected through the
// MTRR programmer (the fewest variable pairs, the first 640 KiB in the fixed ranges),
// everything else stays uncached (the default type), and CR0 lets the caches work. Under TCG
// nothing changes; under KVM code fetched uncached from the ROM makes the memory test take minutes.
#pragma once

#include "qemu/harness/MemoryMap.h"

namespace q35 {

// Prints the pairs it set; false (with a FAIL line) when the programmer refused a request:
// the low RAM and the ROM need more variable MTRRs than the processor has.
bool EnableCaching(const MemoryMap& map, UINT32 romBase, UINT32 romSize);

}  // namespace q35
