#include "SouthBridge.h"

EFI_STATUS InitChipsetEarly(const EFI_PEI_SERVICES** /*PeiServices*/) {
  return EFI_SUCCESS;
}
