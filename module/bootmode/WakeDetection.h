// Wake detection from the ACPI PM1a registers, and the boot-mode update it drives.
#pragma once

#include "../platform/PeiServices.h"

// TRUE when this boot is a wake from sleep; SleepType then holds PM1a_CNT's SLP_TYP
// field masked in place (0x1400 for S3).
BOOLEAN IsWakeFromSleep(const EFI_PEI_SERVICES** PeiServices, UINT16* SleepType);

// Sets the boot mode from the wake state and, on an S3 resume, installs the master
// boot-mode PPI.
VOID UpdateBootMode(const EFI_PEI_SERVICES** PeiServices);
