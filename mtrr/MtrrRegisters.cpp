/*
 * Turns a memory type encoding into its two-letter name and counts the variable pairs marked valid
 * in an MtrrState.
 */
#include "MtrrRegisters.h"

namespace mtrr {

const char* MemoryTypeName(uint32_t type) {
  switch (type) {
    case kUncacheable:
      return "UC";
    case kWriteCombining:
      return "WC";
    case kWriteThrough:
      return "WT";
    case kWriteProtected:
      return "WP";
    case kWriteBack:
      return "WB";
    default:
      return nullptr;
  }
}

uint32_t PairsUsed(const MtrrState& state) {
  uint32_t used = 0;
  // The second bound keeps the index inside the array: a variableCount of 40 still stops after
  // pairs[31].
  for (uint32_t i = 0; i < state.variableCount && i < kMaxVariablePairs; ++i) {
    used += (state.pairs[i].physMask & kPhysMaskValid) != 0;
  }
  return used;
}

}  // namespace mtrr
