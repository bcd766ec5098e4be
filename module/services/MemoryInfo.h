// The platform memory-information service.
#pragma once

#include "../platform/PublishedPpis.h"

UINT32 EFIAPI GetFixedValue();
UINT32 EFIAPI GetTopOfLowUsableMemory(const EFI_PEI_SERVICES** PeiServices);
