// The groups of checks that HarnessMain runs, in its order. Each prints its own lines.
#pragma once

#include "MemoryMap.h"
#include "PeImage.h"

namespace q35 {

// What the emulated chipset holds before the entry, for the registers whose expected
// value after it depends on what was there.
struct ChipsetBefore {
  UINT8 lpcA4;
  UINT32 rcrb3410;
  UINT8 rcrb31FF[4];  // the bytes 0x31FF to 0x3202
};

void PrepareChipset(ChipsetBefore* before);
void CheckChipset(const ChipsetBefore& before);

// The PPIs, the notification, the flag and the boot mode the entry leaves behind.
void CheckEntryResults(const LoadedImage& image);

// The sentinel in IA32_MTRR_FIX16K_A0000 before the callback; the MTRRs and the
// requests after it.
void PrepareCacheChecks();
void CheckCacheResults();

// Stall, memory test, memory information, each located as another module would.
void CheckServices(const MemoryMap& map, const LoadedImage& image);
// Last: resets through the module when every check passed, else ends the run through
// isa-debug-exit. Never returns.
[[noreturn]] void CheckReset();

}  // namespace q35
