#include "BootState.h"

#include "../interface/Guids.h"
#include "../interface/PpiLists.h"
#include "../platform/PeiServicesHelpers.h"
#include "WakeDetection.h"

EFI_STATUS PublishBootState(const EFI_PEI_SERVICES** PeiServices,
                            const EFI_PEI_READ_ONLY_VARIABLE_PPI* VariablePpi,
                            const PLATFORM_HOOKS* Hooks) {
  // Without the consumer there is nobody to tell: the boot mode stays as it is too.
  const auto* consumer = static_cast<const BOOT_STATE_CONSUMER_PPI*>(
      LocatePpiOrNull(PeiServices, &gBootStateConsumerPpiGuid));
  if (consumer == nullptr) {
    return EFI_LOAD_ERROR;
  }

  // Zeroed first, so that stored data shorter than the buffer counts by its own bytes only.
  UINT32 data = 0;
  UINT32 attributes = 0;
  UINTN dataSize = sizeof(data);
  EFI_STATUS status = VariablePpi->GetVariable(
      PeiServices, mBootStateVariableName, &gBootStateVariableGuid, &attributes, &dataSize, &data);

  // Any nonzero byte of a value that was handed out (warnings included) sets the flag.
  UINT32 bootStateFlag = (!EFI_ERROR(status) && data != 0) ? 1 : 0;

  // The boot mode is settled here, whatever the variable gave.
  UpdateBootMode(PeiServices);

  // The board may replace the flag; what it answers does not change the next step.
  EFI_STATUS hookStatus = EFI_SUCCESS;
  Hooks->HookBootState(PeiServices, &bootStateFlag, &hookStatus);

  return consumer->SetFlag(consumer, &gBootStateFlagGuid, bootStateFlag, 0);
}
