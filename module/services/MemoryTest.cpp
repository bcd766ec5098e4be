#include "MemoryTest.h"

EFI_STATUS EFIAPI PlatformBaseMemoryTest(const EFI_PEI_SERVICES** /*PeiServices*/,
                                         const BASE_MEMORY_TEST_PPI* /*This*/,
                                         EFI_PHYSICAL_ADDRESS /*BeginAddress*/,
                                         UINT64 /*MemoryLength*/, UINT32 /*Operation*/,
                                         EFI_PHYSICAL_ADDRESS* /*ErrorAddress*/) {
  return EFI_SUCCESS;
}
