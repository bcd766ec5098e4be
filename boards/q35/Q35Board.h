// The q35 board: QEMU's q35 machine, whose ICH9 south bridge has no GPIO block and whose
// LPC bus carries no Super I/O chip. Its hook set differs from the module's own in two
// hook points and keeps the default everywhere else:
//
//   HookProgramGpio  handles the step with EFI_SUCCESS and touches no port;
//   HookBoardInit    opens the LPC decode of COM1 (0x3F8) and nothing else.
//
//   PlatformPeimEntryWithHooks(FileHandle, PeiServices, &mQ35BoardHooks);
#pragma once

#include "module/interface/Hooks.h"

extern const PLATFORM_HOOKS mQ35BoardHooks;

// The q35 image's entry point: the module's entry sequence with the q35 hook set.
extern "C" EFI_STATUS EFIAPI PlatformPeimEntryQ35(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices);
