// The board init hook: LPC decode ranges and the two Super I/O devices.
#pragma once

#include "../platform/PiTypes.h"

EFI_STATUS EFIAPI HookBoardInit(EFI_PEI_FILE_HANDLE FileHandle,
                                const EFI_PEI_SERVICES** PeiServices, EFI_STATUS* HookStatus);
