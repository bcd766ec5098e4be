// peisim diff: where two traces part, how they line up again, and what the command prints
// and returns.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PeisimProcess.h"
#include "sim/Trace.h"
#include "sim/TraceDiff.h"

namespace {

using Json = nlohmann::json;

Json Write(int port, int value) {
  return {
      {"op",    "io.write"     },
      {"width", 8              },
      {"port",  sim::Hex(port) },
      {"value", sim::Hex(value)},
      {"via",   "cpu"          }
  };
}

Json Call(const char* name) {
  return {
      {"op",   "call"        },
      {"name", name          },
      {"args", Json::object()}
  };
}

// Ten distinct accesses after a call: a trace where any shift shows.
Json Base() {
  Json trace = Json::array({Call("HookBoardInit")});
  for (int i = 0; i < 10; ++i) trace.push_back(Write(0x2E, i));
  return trace;
}

sim::DiffSide Side(const Json& trace) {
  return sim::ParseDiffSide(Json{
      {"trace", trace}
  }.dump());
}

struct DiffCase {
  const char* name;
  Json b;                                    // A is Base()
  std::vector<sim::Divergence> divergences;  // a, b, aCount, bCount
};

void PrintTo(const DiffCase& c, std::ostream* os) {
  *os << c.name;
}

Json With(std::function<void(Json&)> change) {
  Json trace = Base();
  change(trace);
  return trace;
}

const std::vector<DiffCase>& Cases() {
  static const std::vector<DiffCase> cases = {
      {"Same",             Base(),                                                         {}             },
      {"ViaOnOneSideOnly", With([](Json& t) { t[3].erase("via"); }),                       {}             },
      {"ValueChanged",     With([](Json& t) { t[4]["value"] = "0x77"; }),                  {{4, 4, 1, 1}} },
      {"ViaChanged",       With([](Json& t) { t[4]["via"] = "cpuio"; }),                   {{4, 4, 1, 1}} },
      {"OnlyInB",          With([](Json& t) { t.insert(t.begin() + 5, Write(0x80, 1)); }), {{5, 5, 0, 1}} },
      {"OnlyInA",          With([](Json& t) { t.erase(t.begin() + 5); }),                  {{5, 5, 1, 0}} },
      {"TwoPlaces",
       With([](Json& t) {
         t[2]["value"] = "0x77";
         t.erase(t.begin() + 8);
       }),
       {{2, 2, 1, 1}, {8, 8, 1, 0}}                                                                       },
      {"TailMissing",      With([](Json& t) { t.erase(t.begin() + 9, t.end()); }),         {{9, 9, 2, 0}} },
      {"NothingInCommon",  Json::array({Write(0x61, 1), Write(0x61, 2)}),                  {{0, 0, 11, 2}}},
  };
  return cases;
}

class TraceDiffCases : public ::testing::TestWithParam<DiffCase> {};

TEST_P(TraceDiffCases, FindsTheDivergences) {
  sim::TraceDiff diff = sim::DiffTraces(Side(Base()), Side(GetParam().b));
  ASSERT_EQ(diff.divergences.size(), GetParam().divergences.size());
  for (size_t k = 0; k < diff.divergences.size(); ++k) {
    const sim::Divergence& got = diff.divergences[k];
    const sim::Divergence& want = GetParam().divergences[k];
    EXPECT_EQ(got.a, want.a) << k;
    EXPECT_EQ(got.b, want.b) << k;
    EXPECT_EQ(got.aCount, want.aCount) << k;
    EXPECT_EQ(got.bCount, want.bCount) << k;
  }
  EXPECT_FALSE(diff.more);
}

INSTANTIATE_TEST_SUITE_P(Diff, TraceDiffCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DiffCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TraceDiffTest, StopsAfterTheFirstDivergencesAndSaysThereAreMore) {
  Json a = Json::array();
  for (int i = 0; i < 40; ++i) a.push_back(Write(0x2E, i));
  Json b = a;
  // A change every fifth event: each one a divergence of its own.
  for (int i = 0; i < 40; i += 5) b[i]["value"] = "0xFF";
  sim::TraceDiff diff = sim::DiffTraces(Side(a), Side(b), 3);
  ASSERT_EQ(diff.divergences.size(), 3u);
  EXPECT_EQ(diff.divergences[2].a, 10u);
  EXPECT_TRUE(diff.more);
}

TEST(PeisimDiffCli, ShowsTheChangedAccessReadably) {
  test::ScratchDir dir;
  std::string a = dir.File("a.json");
  std::string b = dir.File("b.json");
  test::ProcessResult report = test::RunPeisim({"run", "--json"});
  ASSERT_EQ(report.exitStatus, 0);
  test::WriteWhole(a, report.out);
  test::WriteWhole(b, report.out);
  test::ProcessResult same = test::RunPeisim({"diff", a, b});
  EXPECT_EQ(same.exitStatus, 0);
  EXPECT_NE(same.out.find("The traces agree."), std::string::npos) << same.out;

  // A build that writes 0x55 where the other wrote 0x87 to the Super I/O index port.
  Json changed = Json::parse(report.out);
  size_t index = 0;
  while (
      !(changed["trace"][index]["op"] == "io.write" && changed["trace"][index]["port"] == "0x2E")) {
    ++index;
  }
  changed["trace"][index]["value"] = "0x55";
  test::WriteWhole(b, changed.dump());
  test::ProcessResult differ = test::RunPeisim({"diff", a, b});
  EXPECT_EQ(differ.exitStatus, 1);
  std::string at = "[" + std::to_string(index) + "] ";
  EXPECT_NE(differ.out.find("  A  " + at + "io.write w8 0x2E = 0x87 via cpu"), std::string::npos)
      << differ.out;
  EXPECT_NE(differ.out.find("  B  " + at + "io.write w8 0x2E = 0x55 via cpu"), std::string::npos)
      << differ.out;
  EXPECT_NE(differ.out.find("after call HookBoardInit"), std::string::npos) << differ.out;

  test::WriteWhole(b, "{\"trace\": 3}");
  test::ProcessResult bad = test::RunPeisim({"diff", a, b});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.err, "diff: " + b + ": trace: expected a list of events, got 3\n");
  EXPECT_EQ(test::RunPeisim({"diff", a}).exitStatus, 2);
}

}  // namespace
