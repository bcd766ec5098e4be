/*
 * Works out memory types from a copy of the MTRR values alone, keeping no state between calls.
 * MemoryTypeAt decides one address: disabled MTRRs first, then the fixed ranges, then the variable
 * pairs, then the default type. EffectiveRanges walks the address space from boundary to boundary,
 * asks MemoryTypeAt once at each stop and merges equal neighbours.
 */
#include "MtrrEvaluator.h"

namespace mtrr {
namespace {

uint64_t AddressMask(const MtrrState& state) {
  return (uint64_t{1} << state.physicalAddressBits) - 1;
}

uint8_t Valid(uint64_t type) {
  return IsMemoryType(static_cast<uint32_t>(type)) ? static_cast<uint8_t>(type) : kUndefinedType;
}

uint32_t PairCount(const MtrrState& state) {
  return state.variableCount < kMaxVariablePairs ? state.variableCount : kMaxVariablePairs;
}

// The bytes of the address space that pair n matches: base and mask as the processor
// compares them.
uint64_t PairMask(const MtrrState& state, uint32_t n) {
  return state.pairs[n].physMask & kPageMask & AddressMask(state);
}
uint64_t PairBase(const MtrrState& state, uint32_t n) {
  return state.pairs[n].physBase & kPageMask & AddressMask(state);
}
bool PairValid(const MtrrState& state, uint32_t n) {
  return (state.pairs[n].physMask & kPhysMaskValid) != 0;
}

bool FixedRangesDecide(const MtrrState& state, uint64_t address) {
  return address < kOneMiB && (state.defType & kDefTypeFixedEnable) != 0;
}

}  // namespace

uint8_t MemoryTypeAt(const MtrrState& state, uint64_t address) {
  if ((state.defType & kDefTypeEnable) == 0) {
    return kUncacheable;
  }
  if (FixedRangesDecide(state, address)) {
    // Searched from the highest base down, so the first register starting at or below the address
    // is the one that holds it.
    for (uint32_t reg = kFixedRangeCount; reg-- > 0;) {
      const FixedRangeRegister& r = kFixedRangeRegisters[reg];
      if (address >= r.base) {
        uint64_t unit = (address - r.base) / r.unitSize;
        return Valid((state.fixed[reg] >> (8 * unit)) & 0xFF);
      }
    }
  }
  // The types of every pair that matches, one bit a type (bit 7: undefined).
  uint32_t seen = 0;
  for (uint32_t n = 0; n < PairCount(state); ++n) {
    // Only address bits set in the mask are compared, so a mask with gaps matches several separate
    // blocks.
    if (PairValid(state, n) && ((address ^ PairBase(state, n)) & PairMask(state, n)) == 0) {
      uint8_t type = Valid(state.pairs[n].physBase & kPhysBaseTypeMask);
      seen |= 1u << (type == kUndefinedType ? 7 : type);
    }
  }
  if (seen == 0) {
    return Valid(state.defType & kDefTypeTypeMask);
  }
  if ((seen & (1u << kUncacheable)) != 0) {
    return kUncacheable;
  }
  // Exact equality matters: a third type beside WT and WB makes the mix undefined.
  if (seen == ((1u << kWriteThrough) | (1u << kWriteBack))) {
    return kWriteThrough;
  }
  // One bit set means all matching pairs agree: two WB pairs leave 0x40, whose bit index 6 is the
  // type.
  if ((seen & (seen - 1)) == 0 && seen != (1u << 7)) {
    return static_cast<uint8_t>(__builtin_ctz(seen));
  }
  return kUndefinedType;
}

uint32_t EffectiveRanges(const MtrrState& state, EffectiveRange* out, uint32_t capacity) {
  uint64_t top = AddressMask(state) + 1;
  uint32_t count = 0;
  uint8_t lastType = 0;
  uint64_t address = 0;
  while (address < top) {
    // The next address where any register's coverage starts or stops.
    uint64_t next = top;
    if (FixedRangesDecide(state, address)) {
      for (const FixedRangeRegister& r : kFixedRangeRegisters) {
        if (address >= r.base) {
          // The end of the unit holding the address: 0x84000 in the 16 KiB units from 0x80000
          // gives 0x88000. Later registers overwrite earlier results, so the table must ascend.
          next = r.base + ((address - r.base) / r.unitSize + 1) * r.unitSize;
        }
      }
    }
    for (uint32_t n = 0; n < PairCount(state); ++n) {
      if (!PairValid(state, n)) {
        continue;
      }
      // Adding the bit at `top` keeps an all-zero mask from giving size 0; that pair then spans
      // the whole space.
      uint64_t mask = PairMask(state, n) | top;  // the lowest set bit gives the block size
      uint64_t start = PairBase(state, n) & mask;
      uint64_t end = start + (mask & (~mask + 1));
      if (start > address && start < next) {
        next = start;
      }
      if (end > address && end < next) {
        next = end;
      }
    }
    uint8_t type = MemoryTypeAt(state, address);
    if (count > 0 && type == lastType) {
      // A range that did not fit was never stored, so it must not be extended; counting still goes
      // on.
      if (count <= capacity) {
        out[count - 1].length += next - address;
      }
    } else {
      if (count < capacity) {
        out[count] = {address, next - address, type};
      }
      ++count;
      lastType = type;
    }
    address = next;
  }
  return count;
}

}  // namespace mtrr
