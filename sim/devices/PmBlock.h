// The ACPI power-management block at PMBASE: PM1a status (write one to clear), PM1a
// enable, PM1a control, and the 24-bit PM timer.
//
// The timer returns the scripted 32-bit readings first, then goes on from the last
// reading (or from `start`) by `step` counts per read.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class PmBlock {
 public:
  static constexpr uint32_t kSize = 0x80;
  static constexpr uint32_t kPm1aStatus = 0x00;
  static constexpr uint32_t kPm1aEnable = 0x02;
  static constexpr uint32_t kPm1aControl = 0x04;
  static constexpr uint32_t kPmTimer = 0x08;

  uint16_t pm1aStatus = 0;
  uint16_t pm1aEnable = 0;
  uint16_t pm1aControl = 0;

  uint32_t timerStart = 0;
  uint32_t timerStep = 1;
  std::vector<uint32_t> timerScript;
  uint64_t timerReads = 0;

  // False when the block has no register there for that width.
  bool Read(uint32_t offset, int bytes, uint32_t* value);
  bool Write(uint32_t offset, int bytes, uint32_t value);

 private:
  uint32_t NextTimerReading();
  uint32_t timerCount_ = 0;
  bool timerStarted_ = false;
};

}  // namespace sim
