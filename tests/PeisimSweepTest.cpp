// peisim sweep: the plan over many memory sizes. The figures the default plan gives at the
// sizes where a cache PPI with a pair a request runs out, the summary, threads that change
// nothing, and the command line's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "PeisimProcess.h"
#include "sim/Scenario.h"
#include "sim/Sweep.h"

namespace {

using Json = nlohmann::json;
// The constant is 64 bits wide, so a product such as 3080 * kMiB, which is 0xC080'0000 and more
// than an int holds, is computed without overflow.
constexpr uint64_t kMiB = 0x10'0000;

// Searches in order and returns a pointer into the caller's vector, so the vector must outlive it
// and not be resized meanwhile. Where several points share a low size, the first one wins; a size
// that is not in the plan gives null.
const sim::SweepPoint* At(const std::vector<sim::SweepPoint>& points, uint64_t low) {
  for (const sim::SweepPoint& p : points) {
    if (p.low == low) return &p;
  }
  return nullptr;
}

// Json::parse throws on a line that is not JSON, an empty one included, so stray output fails the
// test that calls this. A final newline adds no element, and the size of the result is the number
// of lines written.
std::vector<Json> Lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST(PeisimSweep, TheDefaultPlanFrom16MiBTo4GiB) {
  std::vector<sim::SweepPoint> points =
      sim::RunSweep(sim::DefaultScenario(), sim::DefaultBoardHookSet(),
                    sim::ParseSweepRange("16M:4G:8M", "--low"), std::nullopt, 1);
  // Both ends count: (4096 - 16) / 8 + 1 = 511 sizes.
  ASSERT_EQ(points.size(), 511u);
  struct Figure {
    uint64_t low;
    uint32_t above, distinct, pairs;
  };
  // The flash window twice, write-back from 0, the trim in one request a set bit.
  for (const Figure& f : {
           // In each row the requests above 1 MiB are one more than the distinct ones, because one
           // request comes twice. At 520 MiB the 9 requests outnumber the 8 pairs while the 8
           // distinct ones still fit; at 1032 MiB the 9 distinct ones no longer do.
           Figure{520 * kMiB,  9,  8,  3},
           Figure{1032 * kMiB, 10, 9,  3},
           Figure{3080 * kMiB, 11, 10, 4},
           Figure{2040 * kMiB, 4,  3,  3},
  }) {
    const sim::SweepPoint* p = At(points, f.low);
    // Stops the test here, since the lines below read through the pointer.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->requestsAbove1MiB, f.above) << f.low;
    EXPECT_EQ(p->distinctAbove1MiB, f.distinct) << f.low;
    EXPECT_EQ(p->pairsUsed, f.pairs) << f.low;
    EXPECT_EQ(p->refused, 0u);
  }

  std::ostringstream out;
  sim::WriteSweepLines(out, points);
  std::vector<Json> lines = Lines(out.str());
  // One line a size, then the summary: 511 + 1.
  ASSERT_EQ(lines.size(), 512u);
  // Index 63 is 520 MiB, or 0x20800000: (520 - 16) / 8 = 63.
  EXPECT_EQ(lines[63], (Json{
                           {"low",                 "0x20800000"},
                           {"high",                "0x0"       },
                           {"requests",            13          },
                           {"requests_above_1mib", 9           },
                           {"distinct_above_1mib", 8           },
                           {"pairs_used",          3           },
                           {"pairs_available",     8           },
                           {"all_set",             true        },
                           {"refused",             0           }
  }));
  const Json& summary = lines.back()["summary"];
  EXPECT_EQ(summary["sizes"], 511);
  EXPECT_EQ(summary["all_set"], true);
  // The maximum over all 511 sizes, so it may exceed the 3 and 4 pairs of the rows above; it stays
  // under the 8 available.
  EXPECT_EQ(summary["most_pairs_used"], 7);
  EXPECT_EQ(summary["one_pair_per_request_fails_from"]["low"], "0x20800000");
  EXPECT_EQ(summary["duplicates_merged_fails_from"]["low"], "0x40800000");
  EXPECT_TRUE(summary["first_refused"].is_null());
}

TEST(PeisimSweep, FewerPairsAndMemoryAbove4GiBShowRefusals) {
  sim::Scenario scenario = sim::ParseScenario(R"({"cpu": {"variable_mtrrs": 4}})");
  std::vector<sim::SweepPoint> one = sim::RunSweep(scenario, sim::DefaultBoardHookSet(),
                                                   sim::ParseSweepRange("1G:3G:256M", "--low"),
                                                   sim::ParseSweepRange("0:8G:2G", "--high"), 1);
  std::vector<sim::SweepPoint> four = sim::RunSweep(scenario, sim::DefaultBoardHookSet(),
                                                    sim::ParseSweepRange("1G:3G:256M", "--low"),
                                                    sim::ParseSweepRange("0:8G:2G", "--high"), 4);
  // 1G to 3G by 256M is 9 sizes, 0 to 8G by 2G is 5, and every low size is paired with every high
  // one.
  ASSERT_EQ(one.size(), 9u * 5u);
  std::ostringstream a, b;
  sim::WriteSweepLines(a, one);
  sim::WriteSweepLines(b, four);
  // Comparing the written text covers the order of the points as well as their figures.
  EXPECT_EQ(a.str(), b.str()) << "threads change nothing";
  // A copy, not a reference: the vector that Lines returns is gone at the end of this statement.
  const Json summary = Lines(a.str()).back()["summary"];
  EXPECT_EQ(summary["all_set"], false);
  EXPECT_GT(summary["sizes_refused"], 0);
  EXPECT_FALSE(summary["first_refused"].is_null());
  EXPECT_EQ(one[0].high, 0u);
  // Points 0 to 8 have high size 0, so point 9 is the first with the next one, 2 GiB.
  EXPECT_EQ(one[9].high, 2 * 0x4000'0000ull) << "the size above 4 GiB is the outer loop";
}

TEST(PeisimSweep, RangesAreReadAsSizes) {
  sim::SweepRange r = sim::ParseSweepRange("0x1000000:4G:8M", "--low");
  EXPECT_EQ(r.from, 0x100'0000u);
  EXPECT_EQ(r.to, 0x1'0000'0000u);
  EXPECT_EQ(r.step, 8 * kMiB);
  EXPECT_EQ(r.Count(), 511u);
  // In turn: a part too few, a part too many, a step of 0, FROM above TO, no number, an unknown
  // suffix, an empty part, and a size past 64 bits, as 2000000000T is about 2.2e21 and 2^64 about
  // 1.8e19.
  for (const char* bad : {"16M:4G", "16M:4G:8M:1", "16M:4G:0", "4G:16M:8M", "x:1:1", "16Q:4G:8M",
                          ":4G:8M", "2000000000T:1:1"}) {
    EXPECT_THROW(sim::ParseSweepRange(bad, "--low"), sim::SweepError) << bad;
  }
}

struct RefusedCommand {
  std::vector<std::string> args;
  std::string input;
  const char* error;
};

TEST(PeisimSweep, TheCommandRefusesWithOneLine) {
  // A step of one byte from 16M to 4G asks for over four billion sizes, far past the limit of
  // 1000000. The rows with "-" pass their scenario as the command's input.
  const RefusedCommand kCases[] = {
      {{"sweep", "--low", "16M:4G"},                "",                "peisim: --low: expected FROM:TO:STEP, got \"16M:4G\"\n"},
      {{"sweep", "--low", "0:4G:8M"},               "",                "peisim: --low: the top of memory below 4 GiB"          },
      {{"sweep", "--low", "16M:8G:8M"},             "",                "peisim: --low: the top of memory below 4 GiB"          },
      {{"sweep", "--low", "16M:4G:1"},              "",                "peisim: more than 1000000 sizes"                       },
      {{"sweep", "-", "--low", "16M:32M:8M"},       R"({"hobs": ""})", "peisim: scenario: hobs:"                               },
      {{"sweep", "-", "--low", "16M:32M:8M"},       R"({"cpu": 1})",   "scenario: cpu: expected"                               },
      {{"sweep", "--low", "16M:32M:8M", "-j", "0"}, "",                "peisim: --jobs: expected 1 to 256"                     },
      {{"sweep"},                                   "",                "peisim: --low is required"                             },
  };
  for (const RefusedCommand& c : kCases) {
    test::ProcessResult r = test::RunPeisim(c.args, c.input);
    EXPECT_EQ(r.exitStatus, 2) << c.error;
    // rfind from position 0 tests for a prefix: the message may go on after the expected text but
    // has to open with it.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(PeisimSweep, TheCommandWritesLinesAndThePlot) {
  test::ScratchDir dir;
  std::string svg = dir.File("pairs.svg");
  test::ProcessResult r = test::RunPeisim({"sweep", "--low", "16M:64M:16M", "--svg", svg});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::vector<Json> lines = Lines(r.out);
  // Sizes 16, 32, 48 and 64 MiB, then the summary.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back()["summary"]["sizes"], 4);
  std::string plot = test::ReadWhole(svg);
  EXPECT_NE(plot.find("VCNT 8"), std::string::npos);
  // The closing tag shows that the plot was written to its end.
  EXPECT_NE(plot.find("</svg>"), std::string::npos);
}

}  // namespace
