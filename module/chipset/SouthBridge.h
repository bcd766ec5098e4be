// The south bridge's fixed early programming: chipset register block, GPIO and ACPI
// I/O bases, then the board's chipset settings.
#pragma once

#include "../platform/PeiServices.h"

EFI_STATUS InitChipsetEarly(const EFI_PEI_SERVICES** PeiServices);
