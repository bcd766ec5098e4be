// The groups of steps and checks that the runs' main lines take, in their order. Each
// prints its own lines.
#pragma once

#include "MemoryMap.h"
#include "PeImage.h"

namespace q35 {

// Before the entry: the processor can run the checks, the PCI Express window decodes at
// 0xE0000000, and the memory controller holds the top of low usable memory as
// memory-sizing firmware would leave it.
void CheckProcessor();
void PlacePcieWindow();
void ProgramTopOfLowMemory(const MemoryMap& map);

// Calls the entry on gCallStack with the file handle and the services table.
void RunEntry(const LoadedImage& image, UINT32 fileHandle);

// What the emulated chipset holds before the entry, for the registers whose expected
// value after it depends on what was there.
struct ChipsetBefore {
  UINT8 lpcA4;
  UINT32 rcrb3410;
  UINT8 rcrb31FF[4];  // the bytes 0x31FF to 0x3202
};

// The checks hold for every board; the registers that the board's own hooks program are
// logged (`end lpc ...`, `end fw_cfg dma ...`) for the driver to judge against peisim.
void PrepareChipset(ChipsetBefore* before);
void CheckChipset(const ChipsetBefore& before);

// Everything up to the entry that both runs do alike: the HPET for the stall checks, the
// top of low memory, the chipset and cache sentinels, a HOB list from the memory map in
// `hobBuffer`, and the Foundation on it in full-configuration mode, as the module finds it
// on every boot. Ends the run when the HPET or the HOB list cannot be had. Returns what the
// chipset held before the entry.
ChipsetBefore PrepareForEntry(const MemoryMap& map, UINT8* hobBuffer, UINT32 hobBufferSize);

struct ExpectedPpi {
  const EFI_GUID* guid;
  const char* name;
};

// What one boot of the module must leave with the Foundation: the boot mode it sets and
// the PPIs it installs, in order.
struct BootExpectation {
  const char* boot;  // as the log names it: "cold", "s3 resume"
  EFI_BOOT_MODE bootMode;
  const char* bootModeName;
  const ExpectedPpi* ppis;
  UINT32 ppiCount;
};
extern const BootExpectation kColdBoot;
extern const BootExpectation kS3Resume;

// The PPIs, the notification, the flag and the boot mode the entry leaves behind.
void CheckEntryResults(const LoadedImage& image, const BootExpectation& boot);
// "BootState" read once and its flag, 1, handed to the consumer PPI.
void CheckBootStateFlag();

// The sentinel in IA32_MTRR_FIX16K_A0000 before the callback; the MTRRs and the
// requests after it.
void PrepareCacheChecks();
void CheckCacheResults();
// The requests and the MTRRs alone, for a callback that another Foundation ran; the
// requests alone, where other firmware may program the MTRRs after the callback.
void CheckCachePlan();
void CheckCacheRequests();

// Stall, memory test, memory information, each located as another module would. The
// extensive memory test covers `extensiveBytes` (at most the quick test's 256 MiB).
// 2 MiB: small enough that peisim can replay the same call from a recording.
constexpr UINT64 kExtensiveTestBytes = 0x20'0000;
void CheckServices(const MemoryMap& map, const LoadedImage& image,
                   UINT64 extensiveBytes = kExtensiveTestBytes);
// Last: resets through the module when every check passed, else ends the run through
// isa-debug-exit. Never returns.
[[noreturn]] void CheckReset();

}  // namespace q35
