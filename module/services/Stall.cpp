#include "Stall.h"

EFI_STATUS EFIAPI PlatformStall(const EFI_PEI_SERVICES** /*PeiServices*/,
                                const EFI_PEI_STALL_PPI* /*This*/, UINTN /*Microseconds*/) {
  return EFI_SUCCESS;
}
