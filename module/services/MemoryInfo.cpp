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

  // The buffer stays 0 when the read fails: no usable memory rather than a stack value.
  // The host bridge is bus, device and function 0: in the PciCfg address form the
  // register alone.
  UINT16 value = 0;
  pciCfg->Read(PeiServices, pciCfg, EfiPeiPciCfgWidthUint16, TOLUD, &value);
  return (UINT32{value} & TOLUD_MASK) << kTopOfLowUsableMemoryShift;
}
