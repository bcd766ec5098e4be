/*
 * Fills the hook table that PlatformPeimEntry passes on, so that a run without a board's own table
 * falls through to the built-in steps.
 */
#include "../chipset/BoardInit.h"
#include "../interface/Hooks.h"

constexpr PLATFORM_HOOKS mPlatformDefaultHooks = {
    .HookModuleEntry = PlatformHookStub,
    .HookInstallStallPpi = PlatformHookStub,
    .HookProgramGpio = PlatformHookStub,
    .HookBootState = PlatformHookStub,
    .HookInstallPlatformPpis = PlatformHookStub,
    .HookRegisterNotify = PlatformHookStub,
    .HookAfterChipsetControl = PlatformHookStub,
    .HookBoardInit = HookBoardInit,
};
