#include "BoardInit.h"

#include "../core/Hooks.h"

EFI_STATUS EFIAPI HookBoardInit(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                const EFI_PEI_SERVICES** /*PeiServices*/,
                                EFI_STATUS* /*HookStatus*/) {
  return HOOK_NOT_HANDLED;
}
