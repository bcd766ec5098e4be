// Shared checks of the MTRR tests: a processor's registers as they stand at power-on, and
// the programmed state held against the map its requests describe through the evaluator.
//
//   mtrr::Programmer programmer;
//   programmer.Start(test::PowerOnMtrrs(8, 36));
//   programmer.ResetCache();
//   programmer.SetCache(0x0, 0x8000'0000, mtrr::kWriteBack);
//   EXPECT_TRUE(test::StateMatchesMap(programmer, test::PowerOnMtrrs(8, 36)));
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "mtrr/MtrrEvaluator.h"
#include "mtrr/MtrrProgrammer.h"
#include "sim/foundation/OtherModulePpis.h"

namespace test {

inline mtrr::MtrrState PowerOnMtrrs(uint32_t variableCount, uint32_t physicalAddressBits) {
  mtrr::MtrrState state = {};
  state.variableCount = variableCount;
  state.physicalAddressBits = physicalAddressBits;
  return state;
}

// One random request sequence for a processor of 1 to 12 pairs and 36 address bits: 1 to 12
// requests, mostly aligned powers of two at several scales, some arbitrary page ranges,
// some within the first MiB. `cpu` is the processor it starts on: those pairs, 36 bits, and
// every fixed-range register holding a mix of types, so that unclaimed units show.
struct RandomSequence {
  uint32_t variableCount;
  std::vector<sim::CacheRequest> requests;
  mtrr::MtrrState cpu;
};

inline RandomSequence NextRandomSequence(std::mt19937_64& random) {
  constexpr uint32_t kTypes[] = {mtrr::kUncacheable, mtrr::kWriteCombining, mtrr::kWriteThrough,
                                 mtrr::kWriteProtected, mtrr::kWriteBack};
  RandomSequence sequence;
  sequence.variableCount = 1 + random() % 12;
  sequence.requests.resize(1 + random() % 12);
  for (sim::CacheRequest& r : sequence.requests) {
    uint32_t shape = random() % 4;
    uint32_t scale = shape == 3 ? 12 + random() % 8 : 12 + random() % 24;
    uint64_t length = uint64_t{1} << scale;
    uint64_t base = (random() % (uint64_t{1} << (36 - scale))) << scale;
    if (shape == 1) {
      length = ((random() % (uint64_t{1} << 24)) + 1) << 12;
      base = (random() % (uint64_t{1} << 22)) << 12;
    }
    r = {base, length, kTypes[random() % 5]};
  }
  sequence.cpu = PowerOnMtrrs(sequence.variableCount, 36);
  for (uint64_t& value : sequence.cpu.fixed) value = 0x0004'0106'0005'0100;
  return sequence;
}

// The evaluator's view above 1 MiB equals the map (UC where the map has nothing); below
// 1 MiB every claimed unit reads the map's type and every other unit its value in
// `before`; every valid mask is contiguous; no more pairs than VCNT. `spoilt`, when given,
// is checked in place of the programmer's registers.
inline ::testing::AssertionResult StateMatchesMap(const mtrr::Programmer& programmer,
                                                  const mtrr::MtrrState& before,
                                                  const mtrr::MtrrState* spoilt = nullptr) {
  const mtrr::MtrrState& state = spoilt != nullptr ? *spoilt : programmer.State();
  uint64_t top = uint64_t{1} << state.physicalAddressBits;
  for (uint32_t n = 0; n < state.variableCount; ++n) {
    uint64_t mask = state.pairs[n].physMask;
    if ((mask & mtrr::kPhysMaskValid) != 0) {
      uint64_t block = ~(mask & mtrr::kPageMask) & (top - 1);
      if ((block & (block + 1)) != 0) {
        return ::testing::AssertionFailure() << "pair " << n << " has a split mask";
      }
    }
  }
  if (mtrr::PairsUsed(state) > state.variableCount) {
    return ::testing::AssertionFailure() << "more pairs than VCNT";
  }

  struct Piece {
    uint64_t base, end;
    uint8_t type;
    bool operator==(const Piece&) const = default;
  };
  auto add = [](std::vector<Piece>& v, uint64_t base, uint64_t end, uint8_t type) {
    if (base >= end) return;
    if (!v.empty() && v.back().end == base && v.back().type == type) {
      v.back().end = end;
    } else {
      v.push_back({base, end, type});
    }
  };
  std::vector<Piece> expected;
  uint64_t at = mtrr::kOneMiB;
  for (uint32_t i = 0; i < programmer.MapCount(); ++i) {
    const mtrr::MapRange& r = programmer.Map()[i];
    if (r.end <= at) continue;
    uint64_t base = r.base < at ? at : r.base;
    add(expected, at, base, mtrr::kUncacheable);
    add(expected, base, r.end, r.type);
    at = r.end;
  }
  add(expected, at, top, mtrr::kUncacheable);

  std::vector<mtrr::EffectiveRange> ranges(mtrr::EffectiveRanges(state, nullptr, 0));
  mtrr::EffectiveRanges(state, ranges.data(), static_cast<uint32_t>(ranges.size()));
  std::vector<Piece> actual;
  for (const mtrr::EffectiveRange& r : ranges) {
    uint64_t end = r.base + r.length;
    if (end > mtrr::kOneMiB) {
      add(actual, r.base < mtrr::kOneMiB ? mtrr::kOneMiB : r.base, end, r.type);
    }
  }
  if (actual != expected) {
    std::ostringstream text;
    text << std::hex << "above 1 MiB the registers give";
    for (const Piece& p : actual) text << " [0x" << p.base << ", 0x" << p.end << ") " << +p.type;
    text << "; the map is";
    for (const Piece& p : expected) text << " [0x" << p.base << ", 0x" << p.end << ") " << +p.type;
    return ::testing::AssertionFailure() << text.str();
  }

  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    const mtrr::FixedRangeRegister& r = mtrr::kFixedRangeRegisters[reg];
    for (uint32_t unit = 0; unit < mtrr::kUnitsPerFixedRange; ++unit) {
      uint64_t base = r.base + unit * r.unitSize;
      uint8_t type = mtrr::MemoryTypeAt(state, base);
      uint8_t want = static_cast<uint8_t>((before.fixed[reg] >> (8 * unit)) & 0xFF);
      if (programmer.Claimed(reg, unit)) {
        want = mtrr::kUndefinedType;
        for (uint32_t i = 0; i < programmer.MapCount(); ++i) {
          if (programmer.Map()[i].base <= base && base < programmer.Map()[i].end) {
            want = programmer.Map()[i].type;
          }
        }
      }
      if (type != want) {
        return ::testing::AssertionFailure() << std::hex << "the unit at 0x" << base << " reads "
                                             << +type << ", expected " << +want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test
