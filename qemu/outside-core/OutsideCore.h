// What our SEC learns before it hands off to the PEI core, for the companion PEIMs that the
// core dispatches later: the memory map, the chipset as it was before the module's entry,
// the module's image where it lies in flash, and which boot this is. It lives in our own
// RAM (the firmware's data at 1 MiB), which the core neither knows of nor moves.
//
//   gBoot.memoryMap     // the memory initialisation PEIM's resource descriptors
//   gBoot.s3Resume      // the end-of-PEI checks of a wake
#pragma once

#include "qemu/harness/HarnessSteps.h"
#include "qemu/harness/MemoryMap.h"
#include "qemu/harness/PeImage.h"

namespace q35 {

// Where the PEI core gets its temporary RAM (the heap in the lower half, the stack in
// the upper) and its permanent memory: away from our own data at 1 MiB, from the memory
// tests (16 MiB to 272 MiB); the pattern kept through S3 is placed clear of the permanent
// memory, which the core fills again on the wake.
constexpr UINT32 kTemporaryRamBase = 0x81'0000;
constexpr UINT32 kTemporaryRamSize = 0x1'0000;
constexpr UINT32 kPeiMemoryBase = 0x1400'0000;
constexpr UINT32 kPeiMemoryLength = 0x400'0000;

struct OutsideCoreBoot {
  MemoryMap memoryMap;
  ChipsetBefore chipsetBefore;
  bool s3Resume;
  UINT32 romBase;
  UINT32 romSize;
  LoadedImage moduleImage;
  const UINT8* moduleFile;  // the module's file header: its handle
  UINT32 wordCheckBytes;    // the memory test's and the pattern's word-by-word bytes
};

extern OutsideCoreBoot gBoot;

// The checks at the end of PEI (the DXE IPL PPI's entry): the module's results as the core
// and our PPIs saw them, the services, and the way out: to S3 after a cold boot, a reset
// through the module after the wake. Never returns.
[[noreturn]] void RunEndOfPeiChecks(const EFI_PEI_SERVICES** services);

}  // namespace q35
