#include "Reset.h"

EFI_STATUS EFIAPI PlatformResetSystem(const EFI_PEI_SERVICES** /*PeiServices*/) {
  return EFI_DEVICE_ERROR;
}
