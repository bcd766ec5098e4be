#include "MemoryInfo.h"

UINT32 EFIAPI GetFixedValue() {
  return 0;
}

UINT32 EFIAPI GetTopOfLowUsableMemory(const EFI_PEI_SERVICES** /*PeiServices*/) {
  return 0;
}
