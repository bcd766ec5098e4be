#include "PciConfig.h"

#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

constexpr UINT16 kConfigAddressPort = 0xCF8;
constexpr UINT16 kConfigDataPort = 0xCFC;
constexpr UINT32 kPciExBarRegister = 0x60;
constexpr UINT32 kPciExBarEnable = 1u << 0;
constexpr UINT32 kPciExBarLength256MiB = 0u << 1;

// Selects the dword holding `reg`; the data access then uses the register's byte lane.
UINT16 Select(PciFunction fn, UINT32 reg) {
  IoWrite32(kConfigAddressPort, 0x8000'0000u | (UINT32{fn.bus} << 16) | (UINT32{fn.device} << 11) |
                                    (UINT32{fn.function} << 8) | (reg & 0xFC));
  return static_cast<UINT16>(kConfigDataPort + (reg & 3));
}

}  // namespace

UINT8 PciRead8(PciFunction fn, UINT32 reg) {
  return IoRead8(Select(fn, reg));
}
UINT16 PciRead16(PciFunction fn, UINT32 reg) {
  return IoRead16(Select(fn, reg));
}
UINT32 PciRead32(PciFunction fn, UINT32 reg) {
  return IoRead32(Select(fn, reg));
}
void PciWrite8(PciFunction fn, UINT32 reg, UINT8 value) {
  IoWrite8(Select(fn, reg), value);
}
void PciWrite16(PciFunction fn, UINT32 reg, UINT16 value) {
  IoWrite16(Select(fn, reg), value);
}
void PciWrite32(PciFunction fn, UINT32 reg, UINT32 value) {
  IoWrite32(Select(fn, reg), value);
}

UINT64 ReadPciExBar() {
  return (UINT64{PciRead32(kHostBridge, kPciExBarRegister + 4)} << 32) |
         PciRead32(kHostBridge, kPciExBarRegister);
}

void MovePcieWindow(UINT32 base) {
  // The bridge unmaps the old window when the enable bit goes, and maps the new one
  // when it comes back with the new base.
  PciWrite32(kHostBridge, kPciExBarRegister,
             PciRead32(kHostBridge, kPciExBarRegister) & ~kPciExBarEnable);
  PciWrite32(kHostBridge, kPciExBarRegister + 4, 0);
  PciWrite32(kHostBridge, kPciExBarRegister, base | kPciExBarLength256MiB);
  PciWrite32(kHostBridge, kPciExBarRegister, base | kPciExBarLength256MiB | kPciExBarEnable);
}

}  // namespace q35
