// The two PPIs the services table carries: CpuIo, whose port operations are the
// processor's own IN and OUT instructions, and PciCfg, which reaches configuration space
// through ports 0xCF8/0xCFC from addresses in the PI form (register in bits 0-7,
// function 8-15, device 16-23, bus 24-31, an extended register in bits 32-63).
#pragma once

#include "module/platform/PeiServices.h"

namespace q35 {

extern const EFI_PEI_CPU_IO_PPI kCpuIoPpi;
extern const EFI_PEI_PCI_CFG2_PPI kPciCfgPpi;

// Called by CpuIo just before a byte goes to the reset control port 0xCF9, while the
// caller's stack is still as deep as the reset gets it; null: nothing is called.
extern void (*gBeforeResetControlWrite)(UINT8 value);

}  // namespace q35
