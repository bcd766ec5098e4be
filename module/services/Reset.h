// The reset service: a full reset through the reset control port.
#pragma once

#include "../platform/PublishedPpis.h"

EFI_STATUS EFIAPI PlatformResetSystem(const EFI_PEI_SERVICES** PeiServices);
