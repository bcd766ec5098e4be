// The ACPI power-management block at PMBASE: PM1a status (write one to clear), PM1a
// enable, PM1a control, and the 24-bit PM timer.
//
// The timer returns the scripted 32-bit readings first, then goes on from the last
// scripted reading by `timerStep` counts per read, wrapping at 24 bits. Without a script
// the first read returns `timerStart`. A script set after some reads is still returned
// from its first entry on.
//
//   board.pm.timerScript = {0xFFFFF1, 0xFFFFF9, 0x000004};  // then 0x000005, 0x000006, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/platform/RegisterMap.h"
#include "sim/RunBounds.h"
#include "sim/devices/Device.h"

namespace sim {

class PmBlock : public Device {
 public:
  static constexpr uint32_t kSize = PM_BLOCK_SIZE;
  static constexpr uint32_t kTimerMask = TMR_VAL;

  uint16_t pm1aStatus = 0;
  uint16_t pm1aEnable = 0;
  uint16_t pm1aControl = 0;

  uint32_t timerStart = 0;
  uint32_t timerStep = 1;
  std::vector<uint32_t> timerScript;
  uint64_t timerReads = 0;
  // The run's bounds, when the block is a board's: a read past `timerReads` sets
  // *boundCrossed.
  const RunBounds* bounds = nullptr;
  bool* boundCrossed = nullptr;

  // False when the block has no register there for that width.
  bool Read(const Access& access, uint64_t* value) override;
  bool Write(const Access& access, uint64_t value) override;

  // The registers and the timer as at power-on, no script.
  void Reset();

 private:
  uint32_t NextTimerReading();
  uint32_t timerCount_ = 0;
  bool timerStarted_ = false;
  size_t scriptUsed_ = 0;
};

}  // namespace sim
