// The simulated board: the PEI Foundation, the other modules' PPIs and the hardware,
// with one trace that records every access and call in the order they are made.
//
//   sim::Board board;                 // a cold board: nothing decoded but MMCONFIG
//   sim::BoardScope scope(board);     // the module's primitives reach this board
//   board.InstallOtherModulePpis();
//   EFI_STATUS status = PlatformPeimEntry(nullptr, board.PeiServices());
//   board.Reset();                    // cold again, for the next boot
//
// Every access goes through one registry of devices (sim/devices/DeviceRegistry.h), in
// this order. Memory: the MMCONFIG window at 0xE0000000 (bus 0 only; 256 MiB), the
// chipset register block where RCBA points while its enable bit is set, RAM below
// 0xE0000000. Ports: the PM block at PMBASE once ACPI decode is on, the GPIO block at
// GPIOBASE once GPIO decode is on, CONFIG_ADDRESS and CONFIG_DATA, the reset control at
// RST_CNT, Super I/O chips at 0x2E and 0x4E. MSRs: the fixed-range MTRRs. Any other
// access, or one at a width its device refuses, is recorded as unclaimed and reads all
// ones.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/Replay.h"
#include "sim/RunBounds.h"
#include "sim/Trace.h"
#include "sim/devices/ChipsetRegisterBlock.h"
#include "sim/devices/ConfigPorts.h"
#include "sim/devices/DeviceRegistry.h"
#include "sim/devices/GpioBlock.h"
#include "sim/devices/MmconfigWindow.h"
#include "sim/devices/MsrFile.h"
#include "sim/devices/PciConfigSpace.h"
#include "sim/devices/PmBlock.h"
#include "sim/devices/Ram.h"
#include "sim/devices/ResetControl.h"
#include "sim/devices/SuperIoChip.h"
#include "sim/foundation/Bus.h"
#include "sim/foundation/FaultInjector.h"
#include "sim/foundation/Foundation.h"
#include "sim/foundation/OtherModulePpis.h"

namespace sim {

struct HookScript;

class Board final : public Bus {
 public:
  static constexpr uint32_t kMmconfigBase = MmconfigWindow::kBase;
  static constexpr uint32_t kMmconfigSize = MmconfigWindow::kSize;

  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  // The board as at power-on again, as a new one would be, keeping its storage.
  void Reset();

  const EFI_PEI_SERVICES** PeiServices() { return foundation.PeiServices(); }
  // Installs the read-only variable, boot-state consumer and cache PPIs.
  void InstallOtherModulePpis(bool variable = true, bool consumer = true, bool cache = true);

  // Accesses as the primitives and CpuIo make them: recorded, then dispatched.
  uint32_t MmioRead(uint32_t address, int bytes);
  void MmioWrite(uint32_t address, int bytes, uint32_t value);
  uint32_t IoRead(uint64_t port, int bytes, Via via) override;
  void IoWrite(uint64_t port, int bytes, uint32_t value, Via via) override;
  void WriteMsr(uint32_t index, uint64_t value);
  void Invd();

  // What the LPC bridge decodes now.
  std::optional<uint32_t> RootComplexBase() const;
  std::optional<uint16_t> PmIoBase() const;
  std::optional<uint16_t> GpioIoBase() const;

  Trace trace;
  FaultInjector faultInjector;
  DeviceRegistry devices;
  Foundation foundation{trace, faultInjector, *this};
  OtherModulePpis otherPpis{trace, faultInjector};

 private:
  // What the LPC bridge's decode registers and the Super I/O chips' places count their
  // changes in: the registry follows one generation for every window of the board.
  uint32_t decodeGeneration_ = 0;

 public:
  PciConfigSpace pci{decodeGeneration_};
  MmconfigWindow mmconfig;
  ChipsetRegisterBlock rcrb;
  PmBlock pm;
  GpioBlock gpio;
  ConfigPorts configPorts{devices};
  ResetControl resetControl;
  SuperIoChip superIo2E{0x2E, 0x87, decodeGeneration_};
  SuperIoChip superIo4E{0x4E, 0x77, decodeGeneration_};
  Ram ram;
  MsrFile msrs;
  int invdCount = 0;
  HookScript* hookScript = nullptr;  // scripted hook answers; null: the module's defaults

  // A recording that answers every read and checks every access, as the one device that
  // claims everything; the models still see each access, and answer reads only when there
  // is none (or after a divergence). Null: the models alone, as after Reset().
  void PlayBack(Replay* recording);
  const Replay* Replaying() const { return replay_; }
  Replay* Replaying() { return replay_; }

  RunBounds bounds;  // what the run may cost; crossing one throws RunStopped

 private:
  // After every access: stops the run with RunStopped once it has crossed a bound. The
  // trace, the PM block and the RAM compare their counts where they grow and raise this one
  // flag; the check on every access is then one compare, and the message is built only
  // when it fires.
  void CheckBounds() const {
    if (boundCrossed_) {
      StopAtBound();
    }
  }
  [[noreturn, gnu::cold, gnu::noinline]] void StopAtBound() const;

  Replay* replay_ = nullptr;
  bool boundCrossed_ = false;
};

// Makes `board` the one that the module's hardware primitives reach, for its lifetime.
class BoardScope {
 public:
  explicit BoardScope(Board& board);
  ~BoardScope();
  BoardScope(const BoardScope&) = delete;
  BoardScope& operator=(const BoardScope&) = delete;

 private:
  Board* previous_;
};

Board& CurrentBoard();

}  // namespace sim
