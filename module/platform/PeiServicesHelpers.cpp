#include "PeiServicesHelpers.h"

const VOID* LocatePpiOrNull(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid) {
  VOID* ppi = nullptr;
  (*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, &ppi);
  return ppi;
}

VOID* AllocatePoolOrNull(const EFI_PEI_SERVICES** PeiServices, UINTN Size) {
  VOID* buffer = nullptr;
  (*PeiServices)->AllocatePool(PeiServices, Size, &buffer);
  return buffer;
}
