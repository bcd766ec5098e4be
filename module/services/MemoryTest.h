// The base memory test service: writes a pattern over a range and checks it back.
#pragma once

#include "../platform/PublishedPpis.h"

EFI_STATUS EFIAPI PlatformBaseMemoryTest(const EFI_PEI_SERVICES** PeiServices,
                                         const BASE_MEMORY_TEST_PPI* This,
                                         EFI_PHYSICAL_ADDRESS BeginAddress, UINT64 MemoryLength,
                                         UINT32 Operation, EFI_PHYSICAL_ADDRESS* ErrorAddress);
