// The stall service: busy-waits a number of microseconds on the ACPI PM timer.
#pragma once

#include "../platform/PublishedPpis.h"

EFI_STATUS EFIAPI PlatformStall(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_STALL_PPI* This,
                                UINTN Microseconds);
