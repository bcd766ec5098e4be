// Thin wrappers over LocatePpi and AllocatePool that hand back a pointer, null when the
// service found or gave nothing; their statuses are deliberately not looked at. And one
// over GetBootMode that hands back the boot mode it delivered, or a full-configuration
// boot when it reports an error (a warning still delivers).
//
//   auto* cache = static_cast<const CACHE_PPI*>(LocatePpiOrNull(PeiServices, &gCachePpiGuid));
//   if (GetBootModeOrFullConfiguration(PeiServices) == BOOT_ON_S3_RESUME) { ... }
#pragma once

#include "PeiServices.h"

const VOID* LocatePpiOrNull(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid);
VOID* AllocatePoolOrNull(const EFI_PEI_SERVICES** PeiServices, UINTN Size);

// The boot mode that GetBootMode delivers; BOOT_WITH_FULL_CONFIGURATION when it reports an
// error, whatever it wrote.
EFI_BOOT_MODE GetBootModeOrFullConfiguration(const EFI_PEI_SERVICES** PeiServices);
