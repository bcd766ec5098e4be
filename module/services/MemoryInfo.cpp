#include "MemoryInfo.h"

namespace {

constexpr UINT32 kFixedValue = 0x4000;

// Register 0xB0 of the host bridge (0:0.0) in the PciCfg address form. Its bits 4-15 are
// bits 20-31 of the top of low usable memory; bits 0-3 hold something else.
constexpr UINT64 kTopOfLowUsableMemoryRegister = 0xB0;
constexpr UINT32 kTopOfLowUsableMemoryMask = 0xFFF0;
constexpr UINT32 kTopOfLowUsableMemoryShift = 16;

}  // namespace

UINT32 EFIAPI GetFixedValue() {
  return kFixedValue;
}

UINT32 EFIAPI GetTopOfLowUsableMemory(const EFI_PEI_SERVICES** PeiServices) {
  const EFI_PEI_PCI_CFG2_PPI* pciCfg = (*PeiServices)->PciCfg;

  // The buffer stays 0 when the read fails: no usable memory rather than a stack value.
  UINT16 value = 0;
  pciCfg->Read(PeiServices, pciCfg, EfiPeiPciCfgWidthUint16, kTopOfLowUsableMemoryRegister, &value);
  return (UINT32{value} & kTopOfLowUsableMemoryMask) << kTopOfLowUsableMemoryShift;
}
