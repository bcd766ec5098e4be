#include "Reset.h"

namespace {

// The reset control register: bit 1 asks for a hard reset, bit 3 for a full power
// cycle, and setting bit 2 starts it.
constexpr UINT64 kResetControlPort = 0xCF9;
constexpr UINT8 kFullReset = 0x0E;

}  // namespace

EFI_STATUS EFIAPI PlatformResetSystem(const EFI_PEI_SERVICES** PeiServices) {
  const EFI_PEI_CPU_IO_PPI* cpuIo = (*PeiServices)->CpuIo;
  cpuIo->IoWrite8(PeiServices, cpuIo, kResetControlPort, kFullReset);

  // Still running: the board did not reset.
  return EFI_DEVICE_ERROR;
}
