/*
 * Turns the output parameters of three PEI services into return values: each function hands the
 * service the address of a local variable and returns what was left there, or a fallback.
 */
#include "PeiServicesHelpers.h"

const VOID* LocatePpiOrNull(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid) {
  // Starts as null so that a call that writes nothing yields null.
  VOID* ppi = nullptr;
  (*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, &ppi);
  return ppi;
}

VOID* AllocatePoolOrNull(const EFI_PEI_SERVICES** PeiServices, UINTN Size) {
  VOID* buffer = nullptr;
  (*PeiServices)->AllocatePool(PeiServices, Size, &buffer);
  return buffer;
}

EFI_BOOT_MODE GetBootModeOrFullConfiguration(const EFI_PEI_SERVICES** PeiServices) {
  // Written by a call that succeeds; not looked at after one that fails.
  EFI_BOOT_MODE bootMode;
  EFI_STATUS status = (*PeiServices)->GetBootMode(PeiServices, &bootMode);
  return EFI_ERROR(status) ? BOOT_WITH_FULL_CONFIGURATION : bootMode;
}
