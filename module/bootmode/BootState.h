// Reads the "BootState" variable, runs the boot-mode update, and hands the flag derived
// from the variable to the boot-state consumer PPI.
#pragma once

#include "../interface/Hooks.h"
#include "../platform/ConsumedPpis.h"

EFI_STATUS PublishBootState(const EFI_PEI_SERVICES** PeiServices,
                            const EFI_PEI_READ_ONLY_VARIABLE_PPI* VariablePpi,
                            const PLATFORM_HOOKS* Hooks);
