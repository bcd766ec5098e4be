// Board hook points: every step that a board may do differently is offered to a hook
// first. A hook returns 0 when it handled its step, writing the step's status through
// its HookStatus pointer, or HOOK_NOT_HANDLED when it declines and leaves the step to
// its caller.
//
// A board's hook set is one constant table; the module's own set declines everywhere
// except for the board init body:
//
//   constexpr PLATFORM_HOOKS kMyBoard = {.HookModuleEntry = PlatformHookStub, ...};
//   PlatformPeimEntryWithHooks(FileHandle, PeiServices, &kMyBoard);
#pragma once

#include "../platform/PiTypes.h"

constexpr EFI_STATUS HOOK_NOT_HANDLED = 0x5031'0001;

using HOOK_MODULE_ENTRY = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle,
                                              const EFI_PEI_SERVICES** PeiServices,
                                              EFI_STATUS* HookStatus);
using HOOK_INSTALL_PPI_LIST = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR* PpiList,
                                                  EFI_STATUS* HookStatus);
using HOOK_PROGRAM_GPIO = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                              EFI_STATUS* HookStatus);
using HOOK_BOOT_STATE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                            UINT32* BootStateFlag, EFI_STATUS* HookStatus);
using HOOK_REGISTER_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                 const EFI_GUID* Guid,
                                                 EFI_PEIM_NOTIFY_ENTRY_POINT Notify,
                                                 EFI_STATUS* HookStatus);
using HOOK_AFTER_CHIPSET_CONTROL = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                       UINT32 Phase, EFI_STATUS* HookStatus);
using HOOK_BOARD_INIT = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle,
                                            const EFI_PEI_SERVICES** PeiServices,
                                            EFI_STATUS* HookStatus);

// One member per hook point, in the order a run meets them.
struct PLATFORM_HOOKS {
  HOOK_MODULE_ENTRY HookModuleEntry;
  HOOK_INSTALL_PPI_LIST HookInstallStallPpi;
  HOOK_PROGRAM_GPIO HookProgramGpio;
  HOOK_BOOT_STATE HookBootState;
  HOOK_INSTALL_PPI_LIST HookInstallPlatformPpis;
  HOOK_REGISTER_NOTIFY HookRegisterNotify;
  HOOK_AFTER_CHIPSET_CONTROL HookAfterChipsetControl;
  HOOK_BOARD_INIT HookBoardInit;
};

// The body of every default hook point but HookBoardInit: it reads none of its
// arguments, writes through none of its pointers and declines.
template <typename... Arguments>
EFI_STATUS EFIAPI PlatformHookStub(Arguments...) {
  return HOOK_NOT_HANDLED;
}

extern const PLATFORM_HOOKS mPlatformDefaultHooks;
