/*
 * Implements the port and PCI configuration PPIs as plain functions behind two constant tables.
 * The tables hold no state: each function finds its Foundation through the services pointer and
 * goes from there to the board's Bus. A configuration read becomes a write of the address port and
 * a read of the data port, with its own trace event and fault check around them. The slots not
 * served here hold UnexpectedCall functions carrying the slot's name.
 */
#include "CpuIoPpis.h"

#include <cstring>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"
#include "sim/foundation/Foundation.h"
#include "sim/foundation/UnexpectedCall.h"

namespace sim {
namespace {

Bus& BusOf(const EFI_PEI_SERVICES** PeiServices) {
  return Foundation::From(PeiServices).GetBus();
}

// The port functions consult no fault injector, unlike PciCfgRead; Via::CpuIo is what marks their
// accesses.
UINT8 EFIAPI CpuIoRead8(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port) {
  return static_cast<UINT8>(BusOf(s).IoRead(port, 1, Via::CpuIo));
}
UINT16 EFIAPI CpuIoRead16(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port) {
  return static_cast<UINT16>(BusOf(s).IoRead(port, 2, Via::CpuIo));
}
UINT32 EFIAPI CpuIoRead32(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port) {
  return BusOf(s).IoRead(port, 4, Via::CpuIo);
}
VOID EFIAPI CpuIoWrite8(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port,
                        UINT8 value) {
  BusOf(s).IoWrite(port, 1, value, Via::CpuIo);
}
VOID EFIAPI CpuIoWrite16(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port,
                         UINT16 value) {
  BusOf(s).IoWrite(port, 2, value, Via::CpuIo);
}
VOID EFIAPI CpuIoWrite32(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port,
                         UINT32 value) {
  BusOf(s).IoWrite(port, 4, value, Via::CpuIo);
}

// Example: Address 0x001F0042 with a 16-bit width is bus 0, device 31, function 0, register 0x42.
// It writes the enable bit with 0xF840 to CONFIG_ADDRESS, then reads two bytes at CONFIG_DATA + 2.
EFI_STATUS EFIAPI PciCfgRead(const EFI_PEI_SERVICES** s, const EFI_PEI_PCI_CFG2_PPI*,
                             EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID* Buffer) {
  Foundation& foundation = Foundation::From(s);
  Trace& trace = foundation.GetTrace();
  Event event;
  event.op = Op::Call;
  event.call = CallName::PciCfgRead;
  event.hasStatus = true;
  event.args[0] = Width;
  event.args[1] = Address;
  // The index is kept because the port accesses below add events of their own.
  long index = trace.Add(event);

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = foundation.FaultDue(CallName::PciCfgRead, &status);
  uint32_t value = 0;
  // Checked after the call was counted, and it overrides the status of a due fault. Buffer stays
  // untouched. Past this check `bytes` is at most 4, the size of `value`.
  if (Width > EfiPeiPciCfgWidthUint32) {
    status = EFI_INVALID_PARAMETER;
  } else if (!(fault && EFI_ERROR(status))) {
    // The PI address form: bus << 24 | device << 16 | function << 8 | register.
    int bytes = 1 << Width;
    uint32_t bus = (Address >> 24) & 0xFF;
    uint32_t device = (Address >> 16) & 0xFF;
    uint32_t function = (Address >> 8) & 0xFF;
    uint32_t reg = Address & 0xFF;
    // The address port has 5 bits for the device and 3 for the function. A larger number would
    // spill into the next field: device 32 << 11 is 0x10000, which is bus 1.
    if (device < 32 && function < 8) {
      // As a Foundation on this chipset reads it: CONFIG_ADDRESS selects the dword, the data
      // port's byte lane the register within it. The accesses reach the board like any other.
      Bus& ports = foundation.GetBus();
      // Must come before the data read, which returns whatever dword was selected last.
      ports.IoWrite(
          CONFIG_ADDRESS, 4,
          CONFIG_ADDRESS_ENABLE | (bus << 16) | (device << 11) | (function << 8) | (reg & 0xFC),
          Via::Cpu);
      value = ports.IoRead(CONFIG_DATA + (reg & 3), bytes, Via::Cpu);
    } else {
      // Reads as an absent function would, with success and no port access.
      value = static_cast<uint32_t>(AllOnes(bytes));
    }
    std::memcpy(Buffer, &value, bytes);
  }
  // Runs on every path, so an after-work fault can replace the status once Buffer is written.
  foundation.FailAfterWork(CallName::PciCfgRead, &status);
  if (Event* e = trace.At(index)) {
    e->status = status;
    e->value = value;
  }
  return status;
}

template <MemberName Name>
const VOID* Unexpected() {
  // The cast fits the function into slots that the PPI types declare as untyped pointers.
  return reinterpret_cast<const VOID*>(UnexpectedCall<Name>);
}

}  // namespace

const EFI_PEI_CPU_IO_PPI kSimCpuIoPpi = {
    .Mem = {Unexpected<"EFI_PEI_CPU_IO_PPI.Mem.Read">(),
            Unexpected<"EFI_PEI_CPU_IO_PPI.Mem.Write">()                                            },
    .Io = {Unexpected<"EFI_PEI_CPU_IO_PPI.Io.Read">(),  Unexpected<"EFI_PEI_CPU_IO_PPI.Io.Write">()},
    .IoRead8 = CpuIoRead8,
    .IoRead16 = CpuIoRead16,
    .IoRead32 = CpuIoRead32,
    .IoRead64 = Unexpected<"EFI_PEI_CPU_IO_PPI.IoRead64">(),
    .IoWrite8 = CpuIoWrite8,
    .IoWrite16 = CpuIoWrite16,
    .IoWrite32 = CpuIoWrite32,
    .IoWrite64 = Unexpected<"EFI_PEI_CPU_IO_PPI.IoWrite64">(),
    .MemRead8 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemRead8">(),
    .MemRead16 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemRead16">(),
    .MemRead32 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemRead32">(),
    .MemRead64 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemRead64">(),
    .MemWrite8 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemWrite8">(),
    .MemWrite16 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemWrite16">(),
    .MemWrite32 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemWrite32">(),
    .MemWrite64 = Unexpected<"EFI_PEI_CPU_IO_PPI.MemWrite64">(),
};

const EFI_PEI_PCI_CFG2_PPI kSimPciCfgPpi = {
    .Read = PciCfgRead,
    .Write =
        UnexpectedTypedCall<"EFI_PEI_PCI_CFG2_PPI.Write", EFI_STATUS, const EFI_PEI_SERVICES**,
                            const EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH, UINT64, VOID*>,
    .Modify = Unexpected<"EFI_PEI_PCI_CFG2_PPI.Modify">(),
    .Segment = 0,
};

}  // namespace sim
