// Thin wrappers over LocatePpi and AllocatePool that hand back a pointer, null when the
// service found or gave nothing. Their statuses are deliberately not looked at.
//
//   auto* cache = static_cast<const CACHE_PPI*>(LocatePpiOrNull(PeiServices, &gCachePpiGuid));
#pragma once

#include "PeiServices.h"

const VOID* LocatePpiOrNull(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid);
VOID* AllocatePoolOrNull(const EFI_PEI_SERVICES** PeiServices, UINTN Size);
