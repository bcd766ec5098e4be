#include "NotifyRegistration.h"

#include "../platform/PeiServicesHelpers.h"

EFI_STATUS RegisterNotifyListWithHooks(const EFI_PEI_SERVICES** PeiServices,
                                       const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList,
                                       EFI_STATUS* Status, const PLATFORM_HOOKS* Hooks) {
  *Status = EFI_SUCCESS;
  if (NotifyList == nullptr) {
    return HOOK_NOT_HANDLED;
  }

  for (const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor = NotifyList;; ++descriptor) {
    // The hook sees the GUID and the callback, never the flags.
    EFI_STATUS hookResult =
        Hooks->HookRegisterNotify(PeiServices, descriptor->Guid, descriptor->Notify, Status);
    if (hookResult == HOOK_NOT_HANDLED) {
      // A copy that could not be made or registered would lose the notification: let the
      // caller register the list.
      if (EFI_ERROR(RegisterNotifyCopy(PeiServices, descriptor->Guid, descriptor->Notify))) {
        return HOOK_NOT_HANDLED;
      }
    } else if (*Status != EFI_SUCCESS) {
      return HOOK_NOT_HANDLED;
    }

    if ((descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return 0;
    }
  }
}

EFI_STATUS RegisterNotifyCopy(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                              EFI_PEIM_NOTIFY_ENTRY_POINT Notify) {
  auto* copy = static_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(
      AllocatePoolOrNull(PeiServices, sizeof(EFI_PEI_NOTIFY_DESCRIPTOR)));
  if (copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The copy is a complete one-entry list of its own, always of the callback type.
  copy->Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  copy->Guid = Guid;
  copy->Notify = Notify;

  // The Foundation keeps the pointer. A refused registration is passed on, so that the
  // notification is not lost without anyone knowing.
  return (*PeiServices)->NotifyPpi(PeiServices, copy);
}
