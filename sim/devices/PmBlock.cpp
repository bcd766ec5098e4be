/*
 * Answers the PM1 registers by exact offset and width and refuses other combinations. Reading the
 * timer is what moves it: each read yields the next count, adds to timerReads and is checked
 * against the run's bound.
 */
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
    // With a step of 1, 0xFFFFFF is followed by 0.
    timerCount_ = (timerCount_ + timerStep) & kTimerMask;
    reading = timerCount_;
  }
  // Set after a scripted reading too, so that the count goes on from the script instead of
  // restarting at timerStart.
  timerStarted_ = true;
  ++timerReads;
  if (bounds != nullptr && timerReads > bounds->timerReads) {
    *boundCrossed = true;
  }
  return reading;
}

// The bounds pointers stay as they are; only the registers and the timer start over.
void PmBlock::Reset() {
  pm1aStatus = 0;
  pm1aEnable = 0;
  pm1aControl = 0;
  timerStart = 0;
  timerStep = 1;
  timerScript.clear();
  timerReads = 0;
  timerCount_ = 0;
  timerStarted_ = false;
  scriptUsed_ = 0;
}

bool PmBlock::Read(const Access& access, uint64_t* value) {
  uint64_t offset = access.offset;
  int bytes = access.bytes;
  if (offset == PM1_STS && bytes == 2) {
    *value = pm1aStatus;
  } else if (offset == PM1_EN && bytes == 2) {
    *value = pm1aEnable;
  } else if (offset == PM1_CNT && bytes == 2) {
    *value = pm1aControl;
  } else if (offset == PM1_TMR && bytes == 4) {
    *value = NextTimerReading();
  } else {
    return false;
  }
  return true;
}

bool PmBlock::Write(const Access& access, uint64_t value) {
  uint64_t offset = access.offset;
  int bytes = access.bytes;
  if (offset == PM1_STS && bytes == 2) {
    // With 0x0101 set, writing 0x0100 leaves 0x0001.
    pm1aStatus &= static_cast<uint16_t>(~value);  // write one to clear
  } else if (offset == PM1_EN && bytes == 2) {
    pm1aEnable = static_cast<uint16_t>(value);
  } else if (offset == PM1_CNT && bytes == 2) {
    pm1aControl = static_cast<uint16_t>(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace sim
