// The harness's own PCI configuration access through mechanism #1 (ports 0xCF8/0xCFC),
// independent of the memory-mapped window that the module uses, and the q35 host
// bridge's PCIEXBAR that places that window.
//
//   UINT32 rcba = PciRead32({0, 31, 0}, 0xF0);
//   MovePcieWindow(0xE000'0000);
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

struct PciFunction {
  UINT8 bus;
  UINT8 device;
  UINT8 function;
};

constexpr PciFunction kHostBridge = {0, 0, 0};
constexpr PciFunction kLpcBridge = {0, 31, 0};

UINT8 PciRead8(PciFunction fn, UINT32 reg);
UINT16 PciRead16(PciFunction fn, UINT32 reg);
UINT32 PciRead32(PciFunction fn, UINT32 reg);
void PciWrite8(PciFunction fn, UINT32 reg, UINT8 value);
void PciWrite16(PciFunction fn, UINT32 reg, UINT16 value);
void PciWrite32(PciFunction fn, UINT32 reg, UINT32 value);

// The 64-bit PCIEXBAR (0:0.0 register 0x60): base, size field and enable bit.
UINT64 ReadPciExBar();
// Disables the window, then enables it at `base` with 256 MiB (buses 0 to 255).
void MovePcieWindow(UINT32 base);

}  // namespace q35
