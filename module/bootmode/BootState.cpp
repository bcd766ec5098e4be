#include "BootState.h"

EFI_STATUS PublishBootState(const EFI_PEI_SERVICES** /*PeiServices*/,
                            const EFI_PEI_READ_ONLY_VARIABLE_PPI* /*VariablePpi*/,
                            const PLATFORM_HOOKS* /*Hooks*/) {
  return EFI_SUCCESS;
}
