#include "Board.h"

#include <cstdio>
#include <cstdlib>

#include "module/platform/HardwarePrimitives.h"
#include "module/platform/RegisterMap.h"

namespace sim {
namespace {

thread_local Board* gCurrentBoard = nullptr;

constexpr uint32_t AllOnes(int bytes) {
  return bytes == 4 ? 0xFFFF'FFFFu : (1u << (8 * bytes)) - 1;
}

Event Access(Op op, int bytes, uint64_t address, uint64_t value, Via via = Via::None) {
  Event event;
  event.op = op;
  event.width = static_cast<uint8_t>(8 * bytes);
  event.address = address;
  event.value = value;
  event.via = via;
  return event;
}

}  // namespace

Board::Board() {
  pci.Write(kHostBridge, TOLUD, 2, 0x7F01);
}
Board::~Board() {
  if (gCurrentBoard == this) {
    gCurrentBoard = nullptr;
  }
}

void Board::InstallOtherModulePpis(bool variable, bool consumer, bool cache) {
  if (variable) foundation.InstallForeign(otherPpis.VariablePpiList());
  if (consumer) foundation.InstallForeign(otherPpis.ConsumerPpiList());
  if (cache) foundation.InstallForeign(otherPpis.CachePpiList());
}

std::optional<uint32_t> Board::RootComplexBase() const {
  uint32_t rcba = pci.Read(kLpcBridge, RCBA, 4);
  if ((rcba & RCBA_EN) == 0) {
    return std::nullopt;
  }
  return rcba & RCBA_BASE_MASK;
}

std::optional<uint16_t> Board::PmIoBase() const {
  if ((pci.Read(kLpcBridge, ACPI_CNTL, 1) & ACPI_EN) == 0) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(pci.Read(kLpcBridge, PMBASE, 2) & PMBASE_MASK);
}

std::optional<uint16_t> Board::GpioIoBase() const {
  if ((pci.Read(kLpcBridge, GPIO_CNTL, 1) & GPIO_EN) == 0) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(pci.Read(kLpcBridge, GPIOBASE, 2) & GPIOBASE_MASK);
}

bool Board::DispatchMmioRead(uint32_t address, int bytes, uint32_t* value) {
  if (address >= kMmconfigBase && address - kMmconfigBase < kMmconfigSize) {
    uint32_t offset = address - kMmconfigBase;
    uint32_t bus = offset >> 20;
    PciFunction fn = {static_cast<uint8_t>((offset >> 15) & 31),
                      static_cast<uint8_t>((offset >> 12) & 7)};
    *value = bus == 0 ? pci.Read(fn, offset & 0xFFF, bytes) : AllOnes(bytes);
    return true;
  }
  if (auto base = RootComplexBase();
      base && address >= *base && address - *base + bytes <= ChipsetRegisterBlock::kSize) {
    *value = rcrb.Read(address - *base, bytes);
    return true;
  }
  if (Ram::Claims(address, bytes)) {
    *value = ram.Read(address, bytes);
    return true;
  }
  return false;
}

bool Board::DispatchMmioWrite(uint32_t address, int bytes, uint32_t value) {
  if (address >= kMmconfigBase && address - kMmconfigBase < kMmconfigSize) {
    uint32_t offset = address - kMmconfigBase;
    PciFunction fn = {static_cast<uint8_t>((offset >> 15) & 31),
                      static_cast<uint8_t>((offset >> 12) & 7)};
    if ((offset >> 20) == 0) {
      pci.Write(fn, offset & 0xFFF, bytes, value);
    }
    return true;
  }
  if (auto base = RootComplexBase();
      base && address >= *base && address - *base + bytes <= ChipsetRegisterBlock::kSize) {
    rcrb.Write(address - *base, bytes, value);
    return true;
  }
  if (Ram::Claims(address, bytes)) {
    ram.Write(address, bytes, value);
    return true;
  }
  return false;
}

uint32_t Board::MmioRead(uint32_t address, int bytes) {
  long index = trace.Add(Access(Op::MmioRead, bytes, address, 0));
  uint32_t value = AllOnes(bytes);
  bool claimed = DispatchMmioRead(address, bytes, &value);
  if (replay != nullptr) {
    value = replay->Read(Op::MmioRead, address, bytes, value, Via::None);
  }
  if (Event* e = trace.At(index)) {
    e->value = value;
    e->unclaimed = !claimed;
  }
  return value;
}

void Board::MmioWrite(uint32_t address, int bytes, uint32_t value) {
  long index = trace.Add(Access(Op::MmioWrite, bytes, address, value));
  bool claimed = DispatchMmioWrite(address, bytes, value);
  if (replay != nullptr) {
    replay->Write(Op::MmioWrite, address, bytes, value, Via::None);
  }
  if (Event* e = trace.At(index)) e->unclaimed = !claimed;
}

// CF8/CFC mechanism #1: the data port's byte lane picks the byte within the dword that
// CF8 selected.
bool Board::ConfigDataAccess(uint16_t port, int bytes, PciFunction* fn, uint32_t* reg) const {
  if (port < 0xCFC || port + bytes > 0xD00 || (cf8 & 0x8000'0000) == 0) {
    return false;
  }
  if (((cf8 >> 16) & 0xFF) != 0) {
    return false;  // only bus 0 is modelled
  }
  *fn = {static_cast<uint8_t>((cf8 >> 11) & 31), static_cast<uint8_t>((cf8 >> 8) & 7)};
  *reg = (cf8 & 0xFC) + (port - 0xCFC);
  return true;
}

bool Board::DispatchIoRead(uint16_t port, int bytes, uint32_t* value) {
  if (auto base = PmIoBase();
      base && port >= *base && static_cast<uint32_t>(port - *base) < PmBlock::kSize) {
    return pm.Read(port - *base, bytes, value);
  }
  if (auto base = GpioIoBase();
      base && port >= *base && static_cast<uint32_t>(port - *base) < GpioBlock::kSize) {
    return gpio.Read(port - *base, bytes, value);
  }
  if (port == 0xCF8 && bytes == 4) {
    *value = cf8;
    return true;
  }
  PciFunction fn;
  uint32_t reg;
  if (port >= 0xCFC && port <= 0xCFF) {
    *value = ConfigDataAccess(port, bytes, &fn, &reg) ? pci.Read(fn, reg, bytes) : AllOnes(bytes);
    return true;
  }
  for (SuperIoChip* chip : {&superIo2E, &superIo4E}) {
    if (bytes == 1 && port == chip->DataPort()) {
      *value = chip->ReadData();
      return true;
    }
  }
  return false;
}

bool Board::DispatchIoWrite(uint16_t port, int bytes, uint32_t value) {
  if (auto base = PmIoBase();
      base && port >= *base && static_cast<uint32_t>(port - *base) < PmBlock::kSize) {
    return pm.Write(port - *base, bytes, value);
  }
  if (auto base = GpioIoBase();
      base && port >= *base && static_cast<uint32_t>(port - *base) < GpioBlock::kSize) {
    return gpio.Write(port, port - *base, bytes, value);
  }
  if (port == 0xCF8 && bytes == 4) {
    cf8 = value;
    return true;
  }
  if (port == kResetControlPort && bytes == 1) {
    resetControlWrites.push_back(static_cast<uint8_t>(value));
    // Bit 2 starts the reset that bits 1 and 3 choose.
    if ((value & 0x04) != 0) {
      resetRequested = true;
    }
    return true;
  }
  PciFunction fn;
  uint32_t reg;
  if (port >= 0xCFC && port <= 0xCFF) {
    if (ConfigDataAccess(port, bytes, &fn, &reg)) {
      pci.Write(fn, reg, bytes, value);
    }
    return true;
  }
  for (SuperIoChip* chip : {&superIo2E, &superIo4E}) {
    if (bytes == 1 && port == chip->IndexPort()) {
      chip->WriteIndex(static_cast<uint8_t>(value));
      return true;
    }
    if (bytes == 1 && port == chip->DataPort()) {
      chip->WriteData(static_cast<uint8_t>(value));
      return true;
    }
  }
  return false;
}

uint32_t Board::IoRead(uint64_t port, int bytes, Via via) {
  long index = trace.Add(Access(Op::IoRead, bytes, port, 0, via));
  uint32_t value = AllOnes(bytes);
  bool claimed = port <= 0xFFFF && DispatchIoRead(static_cast<uint16_t>(port), bytes, &value);
  if (!claimed) {
    value = AllOnes(bytes);
  }
  if (replay != nullptr) {
    value = replay->Read(Op::IoRead, port, bytes, value, via);
  }
  if (Event* e = trace.At(index)) {
    e->value = value;
    e->unclaimed = !claimed;
  }
  return value;
}

void Board::IoWrite(uint64_t port, int bytes, uint32_t value, Via via) {
  long index = trace.Add(Access(Op::IoWrite, bytes, port, value, via));
  bool claimed = port <= 0xFFFF && DispatchIoWrite(static_cast<uint16_t>(port), bytes, value);
  if (replay != nullptr) {
    replay->Write(Op::IoWrite, port, bytes, value, via);
  }
  if (Event* e = trace.At(index)) e->unclaimed = !claimed;
}

void Board::WriteMsr(uint32_t index, uint64_t value) {
  trace.Add(Access(Op::MsrWrite, 8, index, value));
  msrs[index] = value;
}

void Board::Invd() {
  Event event;
  event.op = Op::Invd;
  trace.Add(std::move(event));
  ++invdCount;
}

BoardScope::BoardScope(Board& board) : previous_(gCurrentBoard) {
  gCurrentBoard = &board;
}
BoardScope::~BoardScope() {
  gCurrentBoard = previous_;
}

Board& CurrentBoard() {
  if (gCurrentBoard == nullptr) {
    std::fprintf(stderr, "sim: a hardware primitive ran with no board in scope\n");
    std::abort();
  }
  return *gCurrentBoard;
}

}  // namespace sim

// The module's hardware primitives on the host: every access goes to the board in scope.
UINT8 MmioRead8(UINT32 Address) {
  return static_cast<UINT8>(sim::CurrentBoard().MmioRead(Address, 1));
}
UINT16 MmioRead16(UINT32 Address) {
  return static_cast<UINT16>(sim::CurrentBoard().MmioRead(Address, 2));
}
UINT32 MmioRead32(UINT32 Address) {
  return sim::CurrentBoard().MmioRead(Address, 4);
}
VOID MmioWrite8(UINT32 Address, UINT8 Value) {
  sim::CurrentBoard().MmioWrite(Address, 1, Value);
}
VOID MmioWrite16(UINT32 Address, UINT16 Value) {
  sim::CurrentBoard().MmioWrite(Address, 2, Value);
}
VOID MmioWrite32(UINT32 Address, UINT32 Value) {
  sim::CurrentBoard().MmioWrite(Address, 4, Value);
}

UINT8 IoRead8(UINT16 Port) {
  return static_cast<UINT8>(sim::CurrentBoard().IoRead(Port, 1, sim::Via::Cpu));
}
UINT16 IoRead16(UINT16 Port) {
  return static_cast<UINT16>(sim::CurrentBoard().IoRead(Port, 2, sim::Via::Cpu));
}
UINT32 IoRead32(UINT16 Port) {
  return sim::CurrentBoard().IoRead(Port, 4, sim::Via::Cpu);
}
VOID IoWrite8(UINT16 Port, UINT8 Value) {
  sim::CurrentBoard().IoWrite(Port, 1, Value, sim::Via::Cpu);
}
VOID IoWrite16(UINT16 Port, UINT16 Value) {
  sim::CurrentBoard().IoWrite(Port, 2, Value, sim::Via::Cpu);
}
VOID IoWrite32(UINT16 Port, UINT32 Value) {
  sim::CurrentBoard().IoWrite(Port, 4, Value, sim::Via::Cpu);
}

VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  sim::CurrentBoard().WriteMsr(Index, Value);
}
VOID AsmInvd() {
  sim::CurrentBoard().Invd();
}
