#include "CpuIoPpis.h"

#include <cstring>

#include "sim/Board.h"

namespace sim {
namespace {

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;

Board& BoardOf(const EFI_PEI_SERVICES** PeiServices) {
  return Foundation::From(PeiServices).GetBoard();
}

UINT8 EFIAPI CpuIoRead8(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port) {
  return static_cast<UINT8>(BoardOf(s).IoRead(port, 1, Via::CpuIo));
}
UINT16 EFIAPI CpuIoRead16(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port) {
  return static_cast<UINT16>(BoardOf(s).IoRead(port, 2, Via::CpuIo));
}
UINT32 EFIAPI CpuIoRead32(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port) {
  return BoardOf(s).IoRead(port, 4, Via::CpuIo);
}
VOID EFIAPI CpuIoWrite8(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port,
                        UINT8 value) {
  BoardOf(s).IoWrite(port, 1, value, Via::CpuIo);
}
VOID EFIAPI CpuIoWrite16(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port,
                         UINT16 value) {
  BoardOf(s).IoWrite(port, 2, value, Via::CpuIo);
}
VOID EFIAPI CpuIoWrite32(const EFI_PEI_SERVICES** s, const EFI_PEI_CPU_IO_PPI*, UINT64 port,
                         UINT32 value) {
  BoardOf(s).IoWrite(port, 4, value, Via::CpuIo);
}

EFI_STATUS EFIAPI PciCfgRead(const EFI_PEI_SERVICES** s, const EFI_PEI_PCI_CFG2_PPI*,
                             EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID* Buffer) {
  Board& board = BoardOf(s);
  Event event;
  event.op = Op::Call;
  event.call = CallName::PciCfgRead;
  event.hasStatus = true;
  event.args[0] = Width;
  event.args[1] = Address;
  long index = board.trace.Add(std::move(event));

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = board.foundation.FaultDue(CallName::PciCfgRead, &status);
  uint32_t value = 0;
  if (Width > EfiPeiPciCfgWidthUint32) {
    status = EFI_INVALID_PARAMETER;
  } else if (!(fault && EFI_ERROR(status))) {
    int bytes = 1 << Width;
    uint32_t bus = (Address >> 24) & 0xFF;
    uint32_t device = (Address >> 16) & 0xFF;
    uint32_t function = (Address >> 8) & 0xFF;
    uint32_t reg = Address & 0xFF;
    if (device < 32 && function < 8) {
      // As a Foundation on this chipset reads it: CF8 selects the dword, the data port's
      // byte lane the register within it. The accesses reach the board like any other.
      board.IoWrite(kConfigAddressPort, 4,
                    0x8000'0000u | (bus << 16) | (device << 11) | (function << 8) | (reg & 0xFC),
                    Via::Cpu);
      value = board.IoRead(kConfigDataPort + (reg & 3), bytes, Via::Cpu);
    } else {
      value = bytes == 4 ? 0xFFFF'FFFFu : (1u << (8 * bytes)) - 1;
    }
    std::memcpy(Buffer, &value, bytes);
  }
  if (Event* e = board.trace.At(index)) {
    e->status = status;
    e->value = value;
  }
  return status;
}

}  // namespace

const EFI_PEI_CPU_IO_PPI kSimCpuIoPpi = {
    .Mem = {nullptr, nullptr},
    .Io = {nullptr, nullptr},
    .IoRead8 = CpuIoRead8,
    .IoRead16 = CpuIoRead16,
    .IoRead32 = CpuIoRead32,
    .IoRead64 = nullptr,
    .IoWrite8 = CpuIoWrite8,
    .IoWrite16 = CpuIoWrite16,
    .IoWrite32 = CpuIoWrite32,
    .IoWrite64 = nullptr,
    .MemRead8 = nullptr,
    .MemRead16 = nullptr,
    .MemRead32 = nullptr,
    .MemRead64 = nullptr,
    .MemWrite8 = nullptr,
    .MemWrite16 = nullptr,
    .MemWrite32 = nullptr,
    .MemWrite64 = nullptr,
};

const EFI_PEI_PCI_CFG2_PPI kSimPciCfgPpi = {
    .Read = PciCfgRead,
    .Write = nullptr,
    .Modify = nullptr,
    .Segment = 0,
};

}  // namespace sim
