#include "MemoryInfo.h"

#include "../interface/PpiLists.h"
#include "../platform/RegisterMap.h"

namespace {

constexpr UINT32 kFixedValue = 0x4000;

// TOLUD's bits 4-15 are bits 20-31 of the top of low usable memory.
constexpr UINT32 kTopOfLowUsableMemoryShift = 16;

}  // namespace

constexpr PLATFORM_MEMORY_INFO_PPI mPlatformMemoryInfoPpi = {
    .GetFixedValue = GetFixedValue,
    .GetTopOfLowUsableMemory = GetTopOfLowUsableMemory,
};

UINT32 EFIAPI GetFixedValue() {
  return kFixedValue;
}

UINT32 EFIAPI GetTopOfLowUsableMemory(const EFI_PEI_SERVICES** PeiServices) {
  const EFI_PEI_PCI_CFG2_PPI* pciCfg = (*PeiServices)->PciCfg;

  // A failed read gives no usable memory, whatever the buffer holds. The host bridge is
  // bus, device and function 0: in the PciCfg address form the register alone.
  UINT16 value;
  if (EFI_ERROR(pciCfg->Read(PeiServices, pciCfg, EfiPeiPciCfgWidthUint16, TOLUD, &value))) {
    return 0;
  }
  return (UINT32{value} & TOLUD_MASK) << kTopOfLowUsableMemoryShift;
}
