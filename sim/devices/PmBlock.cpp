#include "PmBlock.h"

namespace sim {

uint32_t PmBlock::NextTimerReading() {
  uint32_t reading;
  if (scriptUsed_ < timerScript.size()) {
    // A scripted reading is returned as it stands, bits 24-31 included; the count goes on
    // from its low 24 bits.
    reading = timerScript[scriptUsed_++];
    timerCount_ = reading & kTimerMask;
  } else if (!timerStarted_) {
    timerCount_ = timerStart & kTimerMask;
    reading = timerCount_;
  } else {
    timerCount_ = (timerCount_ + timerStep) & kTimerMask;
    reading = timerCount_;
  }
  timerStarted_ = true;
  ++timerReads;
  return reading;
}

bool PmBlock::Read(uint32_t offset, int bytes, uint32_t* value) {
  if (offset == kPm1aStatus && bytes == 2) {
    *value = pm1aStatus;
  } else if (offset == kPm1aEnable && bytes == 2) {
    *value = pm1aEnable;
  } else if (offset == kPm1aControl && bytes == 2) {
    *value = pm1aControl;
  } else if (offset == kPmTimer && bytes == 4) {
    *value = NextTimerReading();
  } else {
    return false;
  }
  return true;
}

bool PmBlock::Write(uint32_t offset, int bytes, uint32_t value) {
  if (offset == kPm1aStatus && bytes == 2) {
    pm1aStatus &= static_cast<uint16_t>(~value);  // write one to clear
  } else if (offset == kPm1aEnable && bytes == 2) {
    pm1aEnable = static_cast<uint16_t>(value);
  } else if (offset == kPm1aControl && bytes == 2) {
    pm1aControl = static_cast<uint16_t>(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace sim
