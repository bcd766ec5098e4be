// The memory type of any physical address from a set of MTRR values, by the processor's
// rules: with IA32_MTRR_DEF_TYPE.E clear everything is UC; below 1 MiB with FE set the
// fixed-range unit decides; elsewhere the variable pairs that match decide (UC over any
// type, WT over WB, one type alone is that type, any other mix is undefined) and the
// default type covers what no pair matches. Written apart from the programmer, so that
// each checks the other.
//
//   uint8_t type = mtrr::MemoryTypeAt(state, 0xFFF0'0000);   // kWriteProtected, ...
//   mtrr::EffectiveRange ranges[64];
//   uint32_t count = mtrr::EffectiveRanges(state, ranges, 64);  // 0 .. 2^MAXPHYADDR
#pragma once

#include "mtrr/MtrrRegisters.h"

namespace mtrr {

// An overlap the processor leaves undefined, or a reserved type encoding.
constexpr uint8_t kUndefinedType = 0xFF;

uint8_t MemoryTypeAt(const MtrrState& state, uint64_t address);

struct EffectiveRange {
  uint64_t base;
  uint64_t length;
  uint8_t type;
};

// The address space from 0 to 2^physicalAddressBits as ranges of one type each, in
// order, neighbours of one type merged. Writes at most `capacity` and returns how many
// there are. Each pair is taken as the one block its mask describes when the mask is
// contiguous (MemoryTypeAt holds for any mask).
uint32_t EffectiveRanges(const MtrrState& state, EffectiveRange* out, uint32_t capacity);

}  // namespace mtrr
