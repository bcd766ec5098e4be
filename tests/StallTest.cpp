// The stall service against the PM timer: the readings it takes, in order, for a timer
// that advances by a set step per read and for scripted readings.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "BoardFixture.h"
#include "module/interface/PpiLists.h"

namespace {

class StallTest : public test::BoardTest {
 protected:
  void SetUp() override {
    // The PM block at 0x400 with ACPI decode on, as the chipset set-up leaves it.
    board.pci.Write(sim::kLpcBridge, 0x40, 4, 0x400);
    board.pci.Write(sim::kLpcBridge, 0x44, 1, board.pci.Read(sim::kLpcBridge, 0x44, 1) | 0x80);
  }

  EFI_STATUS Stall(UINTN microseconds) {
    return mStallPpi.Stall(Services(), &mStallPpi, microseconds);
  }

  // The PM_TMR readings in order; anything else the stall did fails the test.
  std::vector<uint32_t> TimerReadings() const {
    std::vector<uint32_t> readings;
    for (const sim::Event& e : board.trace.Events()) {
      bool timerRead = e.op == sim::Op::IoRead && e.width == 32 && e.via == sim::Via::CpuIo &&
                       e.address == 0x408 && !e.unclaimed;
      if (!timerRead) {
        ADD_FAILURE() << "not a PM_TMR read through CpuIo: " << sim::FormatEvent(board.trace, e);
        continue;
      }
      readings.push_back(static_cast<uint32_t>(e.value));
    }
    return readings;
  }
};

struct StallCase {
  const char* name;
  uint32_t start;
  uint32_t step;  // per read, also after the script
  std::vector<uint32_t> script;
  UINTN microseconds;
  std::vector<uint32_t> readings;  // every 32-bit value read, in order
};

// Names the case in test listings.
void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

// The readings of the two waits that see a repeated reading before their wrap.
const std::vector<uint32_t> kThroughTheWrapFrom0x800000 = {
    0x80'0000, 0x80'0000, 0x80'0001, 0x90'0000, 0xA0'0000, 0xB0'0000, 0xC0'0000,
    0xD0'0000, 0xE0'0000, 0xF0'0000, 0x00'0000, 0x10'0000, 0x20'0000, 0x30'0000,
    0x40'0000, 0x50'0000, 0x60'0000, 0x70'0000, 0x80'0000, 0x90'0000};
const std::vector<uint32_t> kThroughTheWrapFrom0xFFFF00 = {
    0xFF'FF00, 0xFF'FF00, 0x00'FF00, 0x01'FF00, 0x02'FF00, 0x03'FF00, 0x04'FF00, 0x05'FF00};

// The step after a script is chosen so that a wait that misses its rule ends soon with
// extra reads instead of hanging.
const StallCase kStallCases[] = {
    {"ZeroReadsNothing",               100,       1,         {},                                    0, {}                                                               },
    {"OneMicrosecondFromHundred",      100,       1,         {},                                    1, {100, 101, 102, 103, 104}                                        },
    {"StartTwoBelowTheWrap",           0xFF'FFFE, 1,         {},                                    1, {0xFF'FFFE, 0xFF'FFFF, 0, 1, 2}                                  },
    {"WrapPastTheTargetEndsTheWait",
     0,                                           0xFF'FFF8, // a wait that missed the wrap would end on 0xFFFFFC next
     {0xFF'FFF1, 0xFF'FFF9, 0x00'0004},
     3,                                                                                                {0xFF'FFF1, 0xFF'FFF9, 0x00'0004}                                },
 // One wrap to see, target 0x800061: the repeated 0x800000 is no wrap, the step to 0 is.
    {"RepeatedReadingIsNotAWrap",
     0,                                           0x10'0000,
     {0x80'0000, 0x80'0000, 0x80'0001, 0x90'0000},
     4'686'400,                                                                                        kThroughTheWrapFrom0x800000                                      },
 // 100 ms from 0xFFFF00: one wrap, target 0x057571, reached on 0x05FF00.
    {"RepeatedReadingBelowTheWrap",
     0,                                           0x1'0000,
     {0xFF'FF00, 0xFF'FF00},
     100'000,                                                                                          kThroughTheWrapFrom0xFFFF00                                      },
    {"HighBitsIgnoredWhileCountingUp",
     0,                                           0x10'0000,
     {0xFF00'0064, 0x0100'0065, 0x8000'0066, 0x7F00'0067, 0xAA00'0068},
     1,                                                                                                {0xFF00'0064, 0x0100'0065, 0x8000'0066, 0x7F00'0067, 0xAA00'0068}},
    {"HighBitsIgnoredAcrossTheWrap",
     0,                                           0x10'0000,
     {0x00FF'FFFE, 0x01FF'FFFF, 0x0200'0000, 0x0300'0001, 0x0400'0002},
     1,                                                                                                {0x00FF'FFFE, 0x01FF'FFFF, 0x0200'0000, 0x0300'0001, 0x0400'0002}},
};

class StallReadings : public StallTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StallReadings, ReadsTheTimerExactlyAsTheWaitNeeds) {
  const StallCase& c = GetParam();
  board.pm.timerStart = c.start;
  board.pm.timerStep = c.step;
  board.pm.timerScript = c.script;

  EXPECT_EQ(Stall(c.microseconds), EFI_SUCCESS);
  EXPECT_EQ(TimerReadings(), c.readings);
}

INSTANTIATE_TEST_SUITE_P(Stall, StallReadings, ::testing::ValuesIn(kStallCases),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

// Waits of about 12 s and more, against a timer that moves 0x100000 counts per read.
struct LongStallCase {
  const char* name;
  uint32_t start;
  UINTN microseconds;
  size_t reads;
  uint32_t lastReading;
};

// Names the case in test listings.
void PrintTo(const LongStallCase& c, std::ostream* os) {
  *os << c.name;
}

const LongStallCase kLongStallCases[] = {
  // 42,949,671 counts from 0xFFFFFF: three wraps, then up to 0x8F5C27.
    {"LongestSinglePiece",      0xFF'FFFF, 11'997'115, 42, 0x8F'FFFF},
 // The longest piece as above, then 1 us from 0x9FFFFF: two more reads.
    {"JustOverTheLongestPiece", 0xFF'FFFF, 11'997'116, 44, 0xAF'FFFF},
 // The longest piece from 0 ends on 0x900000; 2,885 us more from 0xA00000 need one read.
    {"TwelveSeconds",           0,         12'000'000, 44, 0xB0'0000},
};

class LongStall : public StallTest, public ::testing::WithParamInterface<LongStallCase> {};

TEST_P(LongStall, WaitsInPiecesOfAtMostTheLongestOne) {
  const LongStallCase& c = GetParam();
  board.pm.timerStart = c.start;
  board.pm.timerStep = 0x10'0000;

  EXPECT_EQ(Stall(c.microseconds), EFI_SUCCESS);
  std::vector<uint32_t> readings = TimerReadings();
  EXPECT_EQ(readings.size(), c.reads);
  if (!readings.empty()) {
    EXPECT_EQ(readings.back(), c.lastReading);
  }
}

INSTANTIATE_TEST_SUITE_P(Stall, LongStall, ::testing::ValuesIn(kLongStallCases),
                         [](const ::testing::TestParamInfo<LongStallCase>& info) {
                           return std::string(info.param.name);
                         });

// However long the request, the counter has advanced at least 3.58 counts per
// microsecond asked for by the last reading.
TEST_F(StallTest, LongRequestsAreNeverCutShort) {
  constexpr uint32_t kStep = 0x10'0000;
  // Every reading ends in 0xFFFFF, so the top count 0xFFFFFF comes round once a wrap and
  // a wait that lost its wrap test still ends.
  board.pm.timerStart = 0x0F'FFFF;
  board.pm.timerStep = kStep;
  for (UINTN microseconds : {11'997'116u, 12'000'000u, 100'000'000u, 0xFFFF'FFFFu}) {
    SCOPED_TRACE(microseconds);
    board.trace.Clear();

    EXPECT_EQ(Stall(microseconds), EFI_SUCCESS);
    ASSERT_FALSE(board.trace.Truncated());
    uint64_t reads = TimerReadings().size();
    ASSERT_GT(reads, 0u);
    uint64_t elapsedCounts = (reads - 1) * kStep;
    EXPECT_GE(elapsedCounts, uint64_t{microseconds} * 358 / 100);
  }
}

// A timer read faster than it counts returns each count several times in a row. Whatever
// the start and the length, the counter has advanced at least 3.58 counts per microsecond
// asked for by the last reading.
struct SlowTimerCase {
  const char* name;
  uint32_t start;
  uint32_t readsPerCount;
};

// Names the case in test listings.
void PrintTo(const SlowTimerCase& c, std::ostream* os) {
  *os << c.name;
}

const SlowTimerCase kSlowTimerCases[] = {
    {"FromZeroTwiceEach",         0,         2},
    {"FromTheMiddleTwiceEach",    0x80'0000, 2},
    {"JustBelowTheWrapTwiceEach", 0xFF'FF00, 2},
    {"AtTheTopThreeTimesEach",    0xFF'FFFF, 3},
};

class SlowTimer : public StallTest,
                  public ::testing::WithParamInterface<std::tuple<SlowTimerCase, UINTN>> {};

TEST_P(SlowTimer, EqualReadingsNeverEndTheWaitEarly) {
  constexpr uint32_t kCountsPerStep = 0x4'0000;
  const auto& [c, microseconds] = GetParam();
  const uint64_t ticks = uint64_t{microseconds} * 358 / 100;
  // Four laps of the counter, more than the longest wait needs, each count repeated.
  std::vector<uint32_t> script;
  for (uint32_t n = 0; n < 4 * 0x100'0000 / kCountsPerStep; ++n) {
    script.insert(script.end(), c.readsPerCount, (c.start + n * kCountsPerStep) & 0xFF'FFFF);
  }
  board.pm.timerScript = script;
  board.pm.timerStep = kCountsPerStep;

  EXPECT_EQ(Stall(microseconds), EFI_SUCCESS);
  std::vector<uint32_t> readings = TimerReadings();
  ASSERT_GE(readings.size(), 2u);
  ASSERT_LT(readings.size(), script.size());
  uint64_t elapsedCounts = 0;
  uint64_t elapsedBeforeLast = 0;
  for (size_t i = 1; i < readings.size(); ++i) {
    elapsedBeforeLast = elapsedCounts;
    elapsedCounts += (readings[i] - readings[i - 1]) & 0xFF'FFFF;
  }
  EXPECT_GE(elapsedCounts, ticks);
  // Nor does it go on longer than it must: the reading before the last was short of it.
  EXPECT_LE(elapsedBeforeLast, ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Stall, SlowTimer,
    ::testing::Combine(::testing::ValuesIn(kSlowTimerCases),
                       ::testing::Values(UINTN{1}, UINTN{1'000}, UINTN{100'000}, UINTN{4'686'400},
                                         UINTN{6'000'000}, UINTN{11'997'115})),
    [](const ::testing::TestParamInfo<std::tuple<SlowTimerCase, UINTN>>& info) {
      return std::string(std::get<0>(info.param).name) + "For" +
             std::to_string(std::get<1>(info.param)) + "us";
    });

}  // namespace
