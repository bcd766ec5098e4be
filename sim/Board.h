// The simulated board: the PEI Foundation, the other modules' PPIs and the hardware,
// with one trace that records every access and call before it is dispatched.
//
//   sim::Board board;                 // a cold board: nothing decoded but MMCONFIG
//   sim::BoardScope scope(board);     // the module's primitives reach this board
//   board.InstallOtherModulePpis();
//   EFI_STATUS status = PlatformPeimEntry(nullptr, board.PeiServices());
//
// Address map: the MMCONFIG window at 0xE0000000 (bus 0 only; 256 MiB), the chipset
// register block where register 0xF0 of 0:31.0 points while its bit 0 is set, RAM below
// 0xE0000000. Ports: the PM block at PMBASE once ACPI decode is on, the GPIO block at
// GPIOBASE once GPIO decode is on, CF8/CFC, the reset control at 0xCF9, Super I/O chips
// at 0x2E and 0x4E. Any other access is recorded as unclaimed and reads all ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/Replay.h"
#include "sim/Trace.h"
#include "sim/devices/ChipsetRegisterBlock.h"
#include "sim/devices/GpioBlock.h"
#include "sim/devices/PciConfigSpace.h"
#include "sim/devices/PmBlock.h"
#include "sim/devices/Ram.h"
#include "sim/devices/SuperIoChip.h"
#include "sim/foundation/Foundation.h"
#include "sim/foundation/OtherModulePpis.h"

namespace sim {

struct HookScript;

class Board {
 public:
  static constexpr uint32_t kMmconfigBase = 0xE000'0000;
  static constexpr uint32_t kMmconfigSize = 0x1000'0000;
  static constexpr uint16_t kResetControlPort = 0xCF9;

  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  const EFI_PEI_SERVICES** PeiServices() { return foundation.PeiServices(); }
  // Installs the read-only variable, boot-state consumer and cache PPIs.
  void InstallOtherModulePpis(bool variable = true, bool consumer = true, bool cache = true);

  // Accesses as the primitives and CpuIo make them: recorded, then dispatched.
  uint32_t MmioRead(uint32_t address, int bytes);
  void MmioWrite(uint32_t address, int bytes, uint32_t value);
  uint32_t IoRead(uint64_t port, int bytes, Via via);
  void IoWrite(uint64_t port, int bytes, uint32_t value, Via via);
  void WriteMsr(uint32_t index, uint64_t value);
  void Invd();

  // What the LPC bridge decodes now.
  std::optional<uint32_t> RootComplexBase() const;
  std::optional<uint16_t> PmIoBase() const;
  std::optional<uint16_t> GpioIoBase() const;

  Trace trace;
  Foundation foundation{*this};
  OtherModulePpis otherPpis{*this};
  PciConfigSpace pci;
  ChipsetRegisterBlock rcrb;
  PmBlock pm;
  GpioBlock gpio;
  SuperIoChip superIo2E{0x2E, 0x87};
  SuperIoChip superIo4E{0x4E, 0x77};
  Ram ram;
  uint32_t cf8 = 0;
  std::vector<uint8_t> resetControlWrites;
  bool resetRequested = false;
  std::map<uint32_t, uint64_t> msrs;
  int invdCount = 0;
  HookScript* hookScript = nullptr;  // scripted hook answers; null: the module's defaults
  // A recording that answers every read and checks every access; the models still see
  // each access, and answer reads only when there is none (or after a divergence).
  Replay* replay = nullptr;

 private:
  // The device answer for an access, false when no device claims it.
  bool DispatchMmioRead(uint32_t address, int bytes, uint32_t* value);
  bool DispatchMmioWrite(uint32_t address, int bytes, uint32_t value);
  bool DispatchIoRead(uint16_t port, int bytes, uint32_t* value);
  bool DispatchIoWrite(uint16_t port, int bytes, uint32_t value);
  bool ConfigDataAccess(uint16_t port, int bytes, PciFunction* fn, uint32_t* reg) const;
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
