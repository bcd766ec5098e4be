// Where the south bridge's blocks answer: the memory-mapped PCI configuration space,
// the chipset register block found through the LPC bridge, and the two I/O bases.
//
//   MmioWrite8(PciExpressAddress(0, 30, 0, 0x1B), 0x20);
//   UINT32 control = MmioRead32(RootComplexBase() + 0x3410);
#pragma once

#include "../platform/HardwarePrimitives.h"

constexpr UINT32 PcieConfigBase = 0xE000'0000;
constexpr UINT16 PmBase = 0x400;
constexpr UINT16 GpioBase = 0x500;

constexpr UINT32 PciExpressAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return PcieConfigBase + (Bus << 20) + (Device << 15) + (Function << 12) + Register;
}

// Register 0xF0 of the LPC bridge (0:31.0) holds the chipset register block's base
// with its enable bit in bit 0.
constexpr UINT32 LpcRootComplexBaseRegister = PciExpressAddress(0, 31, 0, 0xF0);

// The block's base as the LPC bridge decodes it now: read afresh before every block
// access, never kept.
inline UINT32 RootComplexBase() {
  return MmioRead32(LpcRootComplexBaseRegister) & ~UINT32{1};
}
