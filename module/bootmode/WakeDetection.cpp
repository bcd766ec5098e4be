#include "WakeDetection.h"

#include "../interface/PpiLists.h"
#include "../platform/HardwarePrimitives.h"
#include "../platform/PeiServicesHelpers.h"
#include "../platform/RegisterMap.h"

namespace {

constexpr UINT16 SLEEP_TYPE_S3 = 0x1400;
constexpr UINT16 SLEEP_TYPE_S4 = 0x1800;
constexpr UINT16 SLEEP_TYPE_S5 = 0x1C00;

// Three bytes a row: every boot mode here fits in one.
struct __attribute__((packed)) WAKE_BOOT_MODE {
  UINT16 SleepType;
  UINT8 BootMode;
};

// Sleep types that set a boot mode of their own; any other keeps the one delivered.
constexpr WAKE_BOOT_MODE mWakeBootModes[] = {
    {SLEEP_TYPE_S3, BOOT_ON_S3_RESUME},
    {SLEEP_TYPE_S4, BOOT_ON_S4_RESUME},
    {SLEEP_TYPE_S5, BOOT_ON_S5_RESUME},
};

EFI_BOOT_MODE BootModeAfterWake(UINT16 SleepType, EFI_BOOT_MODE BootMode) {
  for (const WAKE_BOOT_MODE& row : mWakeBootModes) {
    if (row.SleepType == SleepType) {
      return row.BootMode;
    }
  }
  return BootMode;
}

}  // namespace

BOOLEAN IsWakeFromSleep(const EFI_PEI_SERVICES** PeiServices, UINT16* SleepType) {
  const EFI_PEI_CPU_IO_PPI* cpuIo = (*PeiServices)->CpuIo;

  // Both PM1a registers (through CpuIo) are read up front, whatever the tests below decide.
  UINT16 pm1aStatus = cpuIo->IoRead16(PeiServices, cpuIo, PmBase + PM1_STS);
  UINT16 pm1aControl = cpuIo->IoRead16(PeiServices, cpuIo, PmBase + PM1_CNT);

  // No wake latched: a cold boot or a reset.
  if ((pm1aStatus & WAK_STS) == 0) {
    return FALSE;
  }

  // A supply failure during sleep lost the sleeping context.
  if ((MmioRead8(PciExpressAddress(LPC_BRIDGE, GEN_PMCON_3)) & PWR_FLR) != 0) {
    return FALSE;
  }

  // Take the sleep type and clear it in the hardware, every other control bit as read
  // (SCI_EN included), for every sleep type.
  *SleepType = pm1aControl & SLP_TYP;
  cpuIo->IoWrite16(PeiServices, cpuIo, PmBase + PM1_CNT,
                   pm1aControl & static_cast<UINT16>(~SLP_TYP));

  if (*SleepType != SLEEP_TYPE_S3) {
    return TRUE;
  }

  // An S3 wake counts only if memory kept its contents: no forced power-off (from the
  // status value already read) and no power-good failure.
  if ((pm1aStatus & PWRBTNOR_STS) != 0) {
    return FALSE;
  }
  if ((MmioRead8(PciExpressAddress(LPC_BRIDGE, GEN_PMCON_2)) & PWROK_FLR) != 0) {
    return FALSE;
  }
  return TRUE;
}

VOID UpdateBootMode(const EFI_PEI_SERVICES** PeiServices) {
  const EFI_PEI_SERVICES* services = *PeiServices;

  // A Foundation that delivers no boot mode leaves a full-configuration boot to work from,
  // whatever it wrote while failing.
  EFI_BOOT_MODE bootMode = GetBootModeOrFullConfiguration(PeiServices);

  // A wake from S3, S4 or S5 replaces the boot mode; other sleep types keep it.
  UINT16 sleepType = 0;
  if (IsWakeFromSleep(PeiServices, &sleepType)) {
    bootMode = BootModeAfterWake(sleepType, bootMode);
  }

  // Set on every run, also when unchanged.
  EFI_STATUS status = services->SetBootMode(PeiServices, bootMode);

  // The resume path follows only once the Foundation has taken the S3 boot mode exactly.
  if (bootMode == BOOT_ON_S3_RESUME && status == EFI_SUCCESS) {
    services->InstallPpi(PeiServices, mMasterBootModePpiList);
  }
}
