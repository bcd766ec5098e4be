// Every GUID the module publishes, consumes or names.
#pragma once

#include "../platform/PiTypes.h"

extern const EFI_GUID gEfiPeiStallPpiGuid;
extern const EFI_GUID gEfiPeiResetPpiGuid;
extern const EFI_GUID gBaseMemoryTestPpiGuid;
extern const EFI_GUID gPlatformMemoryInfoPpiGuid;
extern const EFI_GUID gEfiPeiMasterBootModePpiGuid;
extern const EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid;
// If this PPI cannot be located, the entry sequence returns EFI_LOAD_ERROR and skips its remaining
// steps.
extern const EFI_GUID gEfiPeiReadOnlyVariablePpiGuid;
// Without this PPI the memory callback makes no cache requests but still writes the fixed MTRRs.
extern const EFI_GUID gCachePpiGuid;
extern const EFI_GUID gBootStateConsumerPpiGuid;
extern const EFI_GUID gBootStateVariableGuid;
extern const EFI_GUID gBootStateFlagGuid;
