// Registration of a notify list one descriptor at a time, each offered to the board's
// HookRegisterNotify first.
#pragma once

#include "../interface/Hooks.h"

// Answers in the hook protocol: 0 when every descriptor up to the list's end was dealt
// with, HOOK_NOT_HANDLED when the caller must register the list itself (a null list, a
// hook that handled a descriptor with a nonzero status, a copy that could not be made or
// registered).
// Sets *Status to EFI_SUCCESS first.
EFI_STATUS RegisterNotifyListWithHooks(const EFI_PEI_SERVICES** PeiServices,
                                       const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList,
                                       EFI_STATUS* Status, const PLATFORM_HOOKS* Hooks);

// Registers a one-entry pool copy of a notify descriptor. EFI_OUT_OF_RESOURCES when the
// pool gave no memory (nothing is registered then); otherwise what NotifyPpi answered.
EFI_STATUS RegisterNotifyCopy(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                              EFI_PEIM_NOTIFY_ENTRY_POINT Notify);
