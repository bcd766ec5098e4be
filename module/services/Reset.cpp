#include "Reset.h"

#include "../interface/PpiLists.h"
#include "../platform/RegisterMap.h"

namespace {

// A hard reset with a full power cycle, started at once.
constexpr UINT8 kFullReset = FULL_RST | RST_CPU | SYS_RST;

}  // namespace

constexpr EFI_PEI_RESET_PPI mResetPpi = {.ResetSystem = PlatformResetSystem};

EFI_STATUS EFIAPI PlatformResetSystem(const EFI_PEI_SERVICES** PeiServices) {
  const EFI_PEI_CPU_IO_PPI* cpuIo = (*PeiServices)->CpuIo;
  cpuIo->IoWrite8(PeiServices, cpuIo, RST_CNT, kFullReset);

  // Still running: the board did not reset.
  return EFI_DEVICE_ERROR;
}
