/*
 * Binds the q35 hook table to the shared entry sequence, whose status goes back to the caller
 * unchanged.
 */
#include "boards/q35/Q35Board.h"
#include "module/core/EntrySequence.h"

extern "C" EFI_STATUS EFIAPI PlatformPeimEntryQ35(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices) {
  return PlatformPeimEntryWithHooks(FileHandle, PeiServices, &mQ35BoardHooks);
}
