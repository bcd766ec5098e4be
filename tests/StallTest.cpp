// The stall service against the PM timer: the readings it takes, in order, for a timer
// that advances by a set step per read and for scripted readings.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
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
    {"RepeatedReadingCountsAsAWrap",
     0,                                           0x10'0000,
     {0x80'0000, 0x80'0000, 0x80'0001, 0x90'0000},
     4'686'400,                                                                                        {0x80'0000, 0x80'0000, 0x80'0001, 0x90'0000}                     },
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

}  // namespace
