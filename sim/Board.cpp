/*
 * Stands in for the hardware when the module runs on the host. A memory or port primitive finds
 * the board in scope on its thread, the board asks the device registry who claims the address,
 * records the access with the answer in the trace, and then checks the run's bounds. The
 * constructor lays out the claims; windows that can move are located through callbacks that read
 * the current PCI or Super I/O state. A BoardScope must be alive on the calling thread before any
 * primitive runs.
 */
#include "Board.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/platform/HardwarePrimitives.h"
#include "module/platform/RegisterMap.h"
#include "sim/foundation/UnexpectedCall.h"

namespace sim {
namespace {

// The program's own: no look-up through the dynamic linker on every access.
__attribute__((tls_model("initial-exec"))) thread_local Board* gCurrentBoard = nullptr;

// Where the LPC bridge places its windows now.
std::optional<uint32_t> RootComplexWindow(const void* board) {
  // The registry hands back the untyped pointer given with the claim, so the claim must pass the
  // type that its callback casts to: the board for these three, the chip for SuperIoWindow. An
  // empty result means that the window is closed.
  return static_cast<const Board*>(board)->RootComplexBase();
}
std::optional<uint32_t> PmWindow(const void* board) {
  return static_cast<const Board*>(board)->PmIoBase();
}
std::optional<uint32_t> GpioWindow(const void* board) {
  return static_cast<const Board*>(board)->GpioIoBase();
}
std::optional<uint32_t> SuperIoWindow(const void* chip) {
  return static_cast<const SuperIoChip*>(chip)->Window();
}

}  // namespace

// Throws on every path. The timer and the RAM are tested first because they have messages of their
// own; if neither is over its limit, the event count is what remains.
void Board::StopAtBound() const {
  if (pm.timerReads > bounds.timerReads) {
    throw RunStopped("stopped: the run read the PM timer more than " +
                     std::to_string(bounds.timerReads) +
                     " times, the most a run may (raise pm_timer.step for longer stalls)");
  }
  if (ram.PageCount() > bounds.ramPages) {
    // Pages are 4 KiB, so a bound of 25600 pages is reported as 100 MiB.
    throw RunStopped("stopped: the run wrote to more than " + std::to_string(bounds.ramPages) +
                     " pages of simulated RAM (" + std::to_string(bounds.ramPages * 4 / 1024) +
                     " MiB), the most a run may");
  }
  throw RunStopped("stopped: the run made more than " + std::to_string(bounds.events) +
                   " accesses and calls, the most a run may");
}

Board::Board() {
  // The devices hold pointers to this board's bounds and flag, so the board must stay at one
  // address for as long as they are in use.
  pm.bounds = &bounds;
  pm.boundCrossed = &boundCrossed_;
  ram.bounds = &bounds;
  ram.boundCrossed = &boundCrossed_;
  trace.FollowBound(&bounds.events, &boundCrossed_);
  // What the LPC bridge's windows are decoded from.
  pci.WatchForDecoders(kLpcBridge, RCBA, 4);
  // The PM and GPIO windows keep base and enable in separate registers, so both are watched; RCBA
  // carries its enable in the same register as the base.
  pci.WatchForDecoders(kLpcBridge, PMBASE, 2);
  pci.WatchForDecoders(kLpcBridge, ACPI_CNTL, 1);
  pci.WatchForDecoders(kLpcBridge, GPIOBASE, 2);
  pci.WatchForDecoders(kLpcBridge, GPIO_CNTL, 1);
  // The claims, in the order they are asked.
  // Bus 0 of the MMCONFIG window reaches its configuration space without a second look-up:
  // the offset in the window is the configuration-space address.
  devices.Claim({Space::Memory, kMmconfigBase, MmconfigWindow::kBusSize, kBytes124}, pci);
  // This claim also covers bus 0, but the one above is asked first, so in effect it serves the
  // other buses.
  devices.Claim({Space::Memory, kMmconfigBase, kMmconfigSize, kBytes124}, mmconfig);
  devices.ClaimPlaced({Space::Memory, 0, ChipsetRegisterBlock::kSize, kBytes124, true}, rcrb,
                      RootComplexWindow, this, pci.DecodeGeneration());
  // Last in memory space, so that RAM gets only what the windows before it did not take. Claimed
  // earlier, it could hide a window placed inside its range.
  devices.Claim({Space::Memory, 0, static_cast<uint32_t>(Ram::kLimit), kBytes124, true}, ram);

  devices.ClaimPlaced({Space::Io, 0, PmBlock::kSize, kBytes124}, pm, PmWindow, this,
                      pci.DecodeGeneration());
  devices.ClaimPlaced({Space::Io, 0, GpioBlock::kSize, kBytes4}, gpio, GpioWindow, this,
                      pci.DecodeGeneration());
  // Only a 4-byte access at 0xCF8 reaches the address register. The reset control register is the
  // byte at 0xCF9, inside those same four ports, so the width decides which device answers.
  devices.Claim({Space::Io, CONFIG_ADDRESS, 1, kBytes4}, configPorts.address);
  devices.Claim({Space::Io, RST_CNT, 1, kBytes1}, resetControl);
  devices.Claim({Space::Io, CONFIG_DATA, 4, kBytes124}, configPorts.data);
  for (SuperIoChip* chip : {&superIo2E, &superIo4E}) {
    // The chip itself is the context here, not the board, since each chip reports its own window.
    devices.ClaimPlaced({Space::Io, 0, 2, kBytes1}, *chip, SuperIoWindow, chip, chip->Generation());
  }

  devices.Claim({Space::PciConfig, 0, PciConfigSpace::kBusSize, kBytes124}, pci);
  devices.Claim({Space::Msr, MsrFile::kFirst, MsrFile::kLast - MsrFile::kFirst + 1, kBytes8}, msrs);

  // Written straight to the configuration space, not through the board's access path, so the board
  // adds no access to the trace for it.
  pci.Write(kHostBridge, TOLUD, 2, kToludAtPowerOn);
}

// Clears only the pointer of the thread that destroys the board. A later primitive on that thread
// then stops with a message instead of using a dead object.
Board::~Board() {
  if (gCurrentBoard == this) {
    gCurrentBoard = nullptr;
  }
}

// Returns the board to its power-on state for another run. The bounds are left as the caller set
// them; only the flag that one was crossed is cleared.
void Board::Reset() {
  trace.Clear();
  faultInjector.Reset();
  foundation.Reset();
  otherPpis.Reset();
  pci.Reset();
  rcrb.Reset();
  pm.Reset();
  gpio.Reset();
  configPorts.Reset();
  resetControl.Reset();
  superIo2E.Reset();
  superIo4E.Reset();
  ram.Reset();
  msrs.Reset();
  invdCount = 0;
  boundCrossed_ = false;
  hookScript = nullptr;
  // Ends any playback, so that the next run talks to the devices again.
  PlayBack(nullptr);
  // Has to follow pci.Reset(), so that the power-on value is what remains, as in a newly built
  // board.
  pci.Write(kHostBridge, TOLUD, 2, kToludAtPowerOn);
}

// Puts a recording in front of the devices, or with null gives them back their claims. Only the
// pointer is kept, so the recording must outlive its use here.
void Board::PlayBack(Replay* recording) {
  replay_ = recording;
  if (recording != nullptr) {
    recording->ClaimEverything(devices);
  } else {
    devices.ClaimEverything(nullptr);
  }
}

void Board::InstallOtherModulePpis(bool variable, bool consumer, bool cache) {
  if (variable) foundation.InstallForeign(otherPpis.VariablePpiList());
  if (consumer) foundation.InstallForeign(otherPpis.ConsumerPpiList());
  if (cache) foundation.InstallForeign(otherPpis.CachePpiList());
}

// An RCBA of 0xFED1C001 has the enable set and gives base 0xFED1C000. With the enable clear the
// result is empty, not 0, because 0 would be a real address.
std::optional<uint32_t> Board::RootComplexBase() const {
  uint32_t rcba = pci.Read(kLpcBridge, RCBA, 4);
  if ((rcba & RCBA_EN) == 0) {
    return std::nullopt;
  }
  return rcba & RCBA_BASE_MASK;
}

// The enable is in ACPI_CNTL and the base in PMBASE, whose low bit is not part of the address:
// 0x0401 gives 0x400.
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

// Each access is dispatched, then recorded with what the devices answered.
uint32_t Board::MmioRead(uint32_t address, int bytes) {
  DeviceRegistry::Reply reply = devices.Ask(Space::Memory, address, bytes);
  trace.AddAccess(Op::MmioRead, bytes, address, reply.value, Via::None, reply.answered);
  // Checked after the access is recorded, so that the trace of a stopped run includes the access
  // that crossed the limit.
  CheckBounds();
  return static_cast<uint32_t>(reply.value);
}

void Board::MmioWrite(uint32_t address, int bytes, uint32_t value) {
  bool claimed = devices.Write(Space::Memory, address, bytes, value);
  trace.AddAccess(Op::MmioWrite, bytes, address, value, Via::None, claimed);
  CheckBounds();
}

uint32_t Board::IoRead(uint64_t port, int bytes, Via via) {
  DeviceRegistry::Reply reply = devices.Ask(Space::Io, port, bytes, via);
  trace.AddAccess(Op::IoRead, bytes, port, reply.value, via, reply.answered);
  CheckBounds();
  return static_cast<uint32_t>(reply.value);
}

void Board::IoWrite(uint64_t port, int bytes, uint32_t value, Via via) {
  bool claimed = devices.Write(Space::Io, port, bytes, value, via);
  trace.AddAccess(Op::IoWrite, bytes, port, value, via, claimed);
  CheckBounds();
}

// Always 8 bytes wide. Unlike memory and port accesses it does not check the bounds itself, which
// leaves a crossed limit to the next access that does.
void Board::WriteMsr(uint32_t index, uint64_t value) {
  bool claimed = devices.Write(Space::Msr, index, 8, value);
  trace.AddAccess(Op::MsrWrite, 8, index, value, Via::None, claimed);
}

// No device is asked: the instruction has no address, so it is only recorded and counted.
void Board::Invd() {
  Event event;
  event.op = Op::Invd;
  trace.Add(event);
  ++invdCount;
}

// Remembers the board that was in scope, so scopes can nest; they must end in the reverse order.
// The trace for unexpected calls changes along with the board.
BoardScope::BoardScope(Board& board) : previous_(gCurrentBoard) {
  gCurrentBoard = &board;
  SetUnexpectedCallTrace(&board.trace);
}
BoardScope::~BoardScope() {
  gCurrentBoard = previous_;
  SetUnexpectedCallTrace(previous_ == nullptr ? nullptr : &previous_->trace);
}

// Aborts instead of throwing, because a primitive without a board is a mistake in the calling
// program and not an outcome of the simulated run.
Board& CurrentBoard() {
  if (gCurrentBoard == nullptr) {
    std::fprintf(stderr, "sim: a hardware primitive ran with no board in scope\n");
    std::abort();
  }
  return *gCurrentBoard;
}

}  // namespace sim

// The module's hardware primitives on the host: every access goes to the board in scope.
// Each is one access path of its own width, the board's and the registry's code inlined
// into it (`flatten`), so that the width is a constant there.
[[gnu::flatten]] UINT8 MmioRead8(UINT32 Address) {
  return static_cast<UINT8>(sim::CurrentBoard().MmioRead(Address, 1));
}
[[gnu::flatten]] UINT16 MmioRead16(UINT32 Address) {
  return static_cast<UINT16>(sim::CurrentBoard().MmioRead(Address, 2));
}
[[gnu::flatten]] UINT32 MmioRead32(UINT32 Address) {
  return sim::CurrentBoard().MmioRead(Address, 4);
}
// The value is unsigned and widens with zeros, so a byte of 0x80 is recorded as 0x80.
[[gnu::flatten]] VOID MmioWrite8(UINT32 Address, UINT8 Value) {
  sim::CurrentBoard().MmioWrite(Address, 1, Value);
}
[[gnu::flatten]] VOID MmioWrite16(UINT32 Address, UINT16 Value) {
  sim::CurrentBoard().MmioWrite(Address, 2, Value);
}
[[gnu::flatten]] VOID MmioWrite32(UINT32 Address, UINT32 Value) {
  sim::CurrentBoard().MmioWrite(Address, 4, Value);
}

// The port primitives pass Via::Cpu, which goes to the registry and into the trace to mark the
// access as the processor's own.
[[gnu::flatten]] UINT8 IoRead8(UINT16 Port) {
  return static_cast<UINT8>(sim::CurrentBoard().IoRead(Port, 1, sim::Via::Cpu));
}
[[gnu::flatten]] UINT16 IoRead16(UINT16 Port) {
  return static_cast<UINT16>(sim::CurrentBoard().IoRead(Port, 2, sim::Via::Cpu));
}
[[gnu::flatten]] UINT32 IoRead32(UINT16 Port) {
  return sim::CurrentBoard().IoRead(Port, 4, sim::Via::Cpu);
}
[[gnu::flatten]] VOID IoWrite8(UINT16 Port, UINT8 Value) {
  sim::CurrentBoard().IoWrite(Port, 1, Value, sim::Via::Cpu);
}
[[gnu::flatten]] VOID IoWrite16(UINT16 Port, UINT16 Value) {
  sim::CurrentBoard().IoWrite(Port, 2, Value, sim::Via::Cpu);
}
[[gnu::flatten]] VOID IoWrite32(UINT16 Port, UINT32 Value) {
  sim::CurrentBoard().IoWrite(Port, 4, Value, sim::Via::Cpu);
}

[[gnu::flatten]] VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  sim::CurrentBoard().WriteMsr(Index, Value);
}
VOID AsmInvd() {
  sim::CurrentBoard().Invd();
}
