/*
 * Implements the two PPIs by direct hardware access. The CpuIo functions turn the 64-bit address
 * into a port number and issue one IN or OUT of the matching width. The PciCfg functions first
 * split the address with Decode, then check the alignment and pass the access to the PciConfig
 * helpers. The members that have no implementation here hold UnexpectedCall.
 */
#include "CpuIoPpis.h"

#include "Foundation.h"
#include "PciConfig.h"
#include "module/platform/HardwarePrimitives.h"

namespace q35 {

// Shared with the rest of the harness: whoever sets it decides what happens before a reset, and it
// stays in force until changed.
void (*gBeforeResetControlWrite)(UINT8 value) = nullptr;

namespace {

constexpr UINT16 kResetControlPort = 0xCF9;

// Ports are 16 bits wide, so higher address bits are dropped: 0x10CF9 becomes 0xCF9.
UINT16 Port(UINT64 address) {
  return static_cast<UINT16>(address);
}

UINT8 EFIAPI CpuIoRead8(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64 Address) {
  return IoRead8(Port(Address));
}
UINT16 EFIAPI CpuIoRead16(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64 Address) {
  return IoRead16(Port(Address));
}
UINT32 EFIAPI CpuIoRead32(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64 Address) {
  return IoRead32(Port(Address));
}
// The hook has to come before the OUT, since a write that resets the machine never returns here.
// Only this byte-wide function calls it; the 16-bit and 32-bit writes go straight to the port.
VOID EFIAPI CpuIoWrite8(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64 Address,
                        UINT8 Data) {
  if (Port(Address) == kResetControlPort && gBeforeResetControlWrite != nullptr) {
    gBeforeResetControlWrite(Data);
  }
  IoWrite8(Port(Address), Data);
}
VOID EFIAPI CpuIoWrite16(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64 Address,
                         UINT16 Data) {
  IoWrite16(Port(Address), Data);
}
VOID EFIAPI CpuIoWrite32(const EFI_PEI_SERVICES**, const EFI_PEI_CPU_IO_PPI*, UINT64 Address,
                         UINT32 Data) {
  IoWrite32(Port(Address), Data);
}

// Splits a PI configuration address; false for what mechanism #1 cannot reach.
bool Decode(UINT64 address, PciFunction* fn, UINT32* reg) {
  // A nonzero upper half replaces the register in the low byte. For example 0x001F00F0 gives bus
  // 0, device 31, function 0, register 0xF0, while an upper half of 0x44 selects register 0x44
  // whatever the low byte says.
  UINT32 extended = static_cast<UINT32>(address >> 32);
  *reg = extended != 0 ? extended : static_cast<UINT32>(address & 0xFF);
  *fn = {static_cast<UINT8>(address >> 24), static_cast<UINT8>(address >> 16),
         static_cast<UINT8>(address >> 8)};
  // Mechanism #1 has 8 bits for the register, 5 for the device and 3 for the function. Larger
  // values are refused here because they would otherwise spill into neighbouring fields or be cut
  // off.
  return *reg < 0x100 && fn->device < 32 && fn->function < 8;
}

// Buffer must have room for the chosen width. It is written only on success, so after
// EFI_INVALID_PARAMETER the caller's old contents remain.
EFI_STATUS EFIAPI PciCfgRead(const EFI_PEI_SERVICES**, const EFI_PEI_PCI_CFG2_PPI*,
                             EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID* Buffer) {
  PciFunction fn;
  UINT32 reg;
  // The null test comes first, and fn and reg are used only after Decode has accepted the address.
  if (Buffer == nullptr || !Decode(Address, &fn, &reg)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Width) {
    case EfiPeiPciCfgWidthUint8:
      *static_cast<UINT8*>(Buffer) = PciRead8(fn, reg);
      return EFI_SUCCESS;
    case EfiPeiPciCfgWidthUint16:
      // A word at an odd offset can straddle two dwords, such as one at register 3, and one
      // configuration address selects a single dword.
      if ((reg & 1) != 0) return EFI_INVALID_PARAMETER;
      *static_cast<UINT16*>(Buffer) = PciRead16(fn, reg);
      return EFI_SUCCESS;
    case EfiPeiPciCfgWidthUint32:
      if ((reg & 3) != 0) return EFI_INVALID_PARAMETER;
      *static_cast<UINT32*>(Buffer) = PciRead32(fn, reg);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Applies the same address, width and alignment rules as PciCfgRead, so a refused request never
// reaches configuration space. EFI_SUCCESS means that the write was issued; the register is not
// read back.
EFI_STATUS EFIAPI PciCfgWrite(const EFI_PEI_SERVICES**, const EFI_PEI_PCI_CFG2_PPI*,
                              EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID* Buffer) {
  PciFunction fn;
  UINT32 reg;
  if (Buffer == nullptr || !Decode(Address, &fn, &reg)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Width) {
    case EfiPeiPciCfgWidthUint8:
      PciWrite8(fn, reg, *static_cast<const UINT8*>(Buffer));
      return EFI_SUCCESS;
    case EfiPeiPciCfgWidthUint16:
      if ((reg & 1) != 0) return EFI_INVALID_PARAMETER;
      PciWrite16(fn, reg, *static_cast<const UINT16*>(Buffer));
      return EFI_SUCCESS;
    case EfiPeiPciCfgWidthUint32:
      if ((reg & 3) != 0) return EFI_INVALID_PARAMETER;
      PciWrite32(fn, reg, *static_cast<const UINT32*>(Buffer));
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

}  // namespace

// The slots without an implementation are filled so that a call through one arrives at
// UnexpectedCall and not at a null pointer. Only port accesses of 8, 16 and 32 bits are carried
// out.
const EFI_PEI_CPU_IO_PPI kCpuIoPpi = {
    .Mem = {reinterpret_cast<const VOID*>(UnexpectedCall),
            reinterpret_cast<const VOID*>(UnexpectedCall)},
    .Io = {reinterpret_cast<const VOID*>(UnexpectedCall),
            reinterpret_cast<const VOID*>(UnexpectedCall)},
    .IoRead8 = CpuIoRead8,
    .IoRead16 = CpuIoRead16,
    .IoRead32 = CpuIoRead32,
    .IoRead64 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .IoWrite8 = CpuIoWrite8,
    .IoWrite16 = CpuIoWrite16,
    .IoWrite32 = CpuIoWrite32,
    .IoWrite64 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemRead8 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemRead16 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemRead32 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemRead64 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemWrite8 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemWrite16 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemWrite32 = reinterpret_cast<const VOID*>(UnexpectedCall),
    .MemWrite64 = reinterpret_cast<const VOID*>(UnexpectedCall),
};

// Modify is not carried out, so a caller changes single bits with a Read followed by a Write.
const EFI_PEI_PCI_CFG2_PPI kPciCfgPpi = {
    .Read = PciCfgRead,
    .Write = PciCfgWrite,
    .Modify = reinterpret_cast<const VOID*>(UnexpectedCall),
    .Segment = 0,
};

}  // namespace q35
