// The module's entry point and the worker that runs the entry sequence with a given
// board hook set.
#pragma once

#include "../interface/Hooks.h"

extern "C" EFI_STATUS EFIAPI PlatformPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES** PeiServices);

EFI_STATUS PlatformPeimEntryWithHooks(EFI_PEI_FILE_HANDLE FileHandle,
                                      const EFI_PEI_SERVICES** PeiServices,
                                      const PLATFORM_HOOKS* Hooks);
