#include "WakeDetection.h"

BOOLEAN IsWakeFromSleep(const EFI_PEI_SERVICES** /*PeiServices*/, UINT16* /*SleepType*/) {
  return FALSE;
}

VOID UpdateBootMode(const EFI_PEI_SERVICES** /*PeiServices*/) {}
