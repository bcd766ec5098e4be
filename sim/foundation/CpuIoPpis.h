// The CpuIo and PciCfg PPIs that the simulated services table carries. CpuIo reaches
// the board's ports (recorded as going through CpuIo); PciCfg reads bus 0's
// configuration space.
#pragma once

#include "module/platform/PeiServices.h"

namespace sim {

extern const EFI_PEI_CPU_IO_PPI kSimCpuIoPpi;
extern const EFI_PEI_PCI_CFG2_PPI kSimPciCfgPpi;

}  // namespace sim
