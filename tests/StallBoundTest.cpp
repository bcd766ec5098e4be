// The q35 runs' verdict on the module's stall as timed on the HPET: runs that are really too
// short or too long fail however slow the host makes the timer reads, and a loaded host
// that slows the reads does not fail a stall that waited as asked.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "qemu/harness/StallBound.h"

namespace {

using q35::StallRun;

struct StallCase {
  const char* name;
  UINT64 askedNs;
  std::vector<StallRun> runs;  // the stall and the two timer reads after it
  bool neverShorter;
  bool withinBound;
};

void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const StallCase kStallCases[] = {
    // Measured: an idle host under TCG and under KVM, and the loaded host (five builds) on
    // which the stall was 1.02 % over net of the empty call alone.
    {"TcgIdle",               10'000'000,  {{10'004'000, 2'000}},                        true,  true },
    {"KvmIdle",               10'000'000,  {{10'113'070, 150'000}},                      true,  true },
    {"KvmLoadedHost",         10'000'000,  {{10'163'510, 190'000}},                      true,  true },
    {"HundredMillisecondsKvm",100'000'000, {{100'134'490, 150'000}},                     true,  true },
    {"BestRunCounts",         10'000'000,  {{10'600'000, 150'000}, {10'120'000, 150'000}}, true, true},
    {"ExactlyOnePercent",     10'000'000,  {{10'250'000, 150'000}},                      true,  true },
    // Too long: a wait a few percent long is not hidden by the reads, slow or not.
    {"TwoPercentLong",        10'000'000,  {{10'350'000, 150'000}},                      true,  false},
    {"LongOnALoadedHost",     10'000'000,  {{10'700'000, 400'000}},                      true,  false},
    {"EveryRunLong",          10'000'000,  {{10'400'000, 150'000}, {10'450'000, 160'000},
                                             {10'380'000, 150'000}},                     true,  false},
    {"HundredMillisecondsLong",100'000'000,{{102'000'000, 150'000}},                     true,  false},
    // Too short: one run is enough, and slow reads change nothing.
    {"Short",                 10'000'000,  {{9'990'000, 2'000}},                         false, true },
    {"OneShortRun",           10'000'000,  {{10'004'000, 2'000}, {9'000'000, 2'000}},    false, true },
    {"NoRuns",                10'000'000,  {},                                           false, false},
};
// clang-format on

class StallBoundTest : public testing::TestWithParam<StallCase> {};

TEST_P(StallBoundTest, JudgesTheRunLeastOverNetOfItsTimerReads) {
  const StallCase& c = GetParam();
  q35::StallVerdict v =
      q35::JudgeStall(c.askedNs, c.runs.data(), static_cast<UINT32>(c.runs.size()));
  EXPECT_EQ(v.neverShorter, c.neverShorter);
  EXPECT_EQ(v.bestOverMilliPercent <= q35::kStallBoundMilliPercent, c.withinBound)
      << "best run " << v.bestNetNs << " ns net, " << v.bestOverMilliPercent << " m%";
}

INSTANTIATE_TEST_SUITE_P(Runs, StallBoundTest, testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
