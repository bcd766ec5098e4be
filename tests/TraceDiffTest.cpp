// peisim diff: where two traces part, how they line up again, and what the command prints
// and returns.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "PeisimProcess.h"
#include "sim/Trace.h"
#include "sim/TraceDiff.h"

namespace {

using Json = nlohmann::json;

// Builds the JSON of one 8-bit port write, in the form ParseDiffSide reads from a report. Port and
// value are hex strings without padding, so Write(0x2E, 3) holds "0x2E" and "0x3"; a test that
// edits an event must put in a string, not a number.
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
  // The call takes index 0, so the write of value i sits at index i + 1 and the trace has 11
  // events. The expected indices and counts in the tests below rest on this layout: t[4] is the
  // write of 3.
  Json trace = Json::array({Call("HookBoardInit")});
  for (int i = 0; i < 10; ++i) trace.push_back(Write(0x2E, i));
  return trace;
}

// Wraps the bare event list in an object under "trace" and hands it over as text, so the tests go
// through the same parser that reads a report.
sim::DiffSide Side(const Json& trace) {
  return sim::ParseDiffSide(Json{
      {"trace", trace}
  }.dump());
}

struct DiffCase {
  const char* name;
  Json b;                                    // A is Base()
  // The first two numbers are the indices at which the traces part; the last two say how many
  // events there lack a partner on the other side. A count of 0 means that side has nothing in
  // that place.
  std::vector<sim::Divergence> divergences;  // a, b, aCount, bCount
};

void PrintTo(const DiffCase& c, std::ostream* os) {
  *os << c.name;
}

// Applies the change to a fresh Base(), so no case sees another case's edit.
Json With(std::function<void(Json&)> change) {
  Json trace = Base();
  change(trace);
  return trace;
}

const std::vector<DiffCase>& Cases() {
  // An event without "via" matches one that has it, but two different "via" values diverge.
  // Inserting at index 5 of B leaves A with nothing there, hence {5, 5, 0, 1}. Erasing from index
  // 9 on leaves B with 9 of the 11 events, so A has two left over: {9, 9, 2, 0}.
  static const std::vector<DiffCase> cases = {
      {"Same",             Base(),                                                         {}             },
      {"ViaOnOneSideOnly", With([](Json& t) { t[3].erase("via"); }),                       {}             },
      {"ValueChanged",     With([](Json& t) { t[4]["value"] = "0x77"; }),                  {{4, 4, 1, 1}} },
      {"ViaChanged",       With([](Json& t) { t[4]["via"] = "cpuio"; }),                   {{4, 4, 1, 1}} },
      {"OnlyInB",          With([](Json& t) { t.insert(t.begin() + 5, Write(0x80, 1)); }), {{5, 5, 0, 1}} },
      {"OnlyInA",          With([](Json& t) { t.erase(t.begin() + 5); }),                  {{5, 5, 1, 0}} },
      {"TwoPlaces",
       With([](Json& t) {
         // The changed value swaps one event for one and so shifts nothing, which is why the later
         // removal is still found at index 8 on both sides.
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
  // The loop indexes both lists with k, so a wrong length has to end the test here.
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

// Eight of the 40 events change, at 0, 5, 10 and so on up to 35, but the limit passed to
// DiffTraces is 3. The third divergence therefore starts at index 10, and the flag must report
// that five were left out. 0xFF is no value of the original trace, so a changed event has no
// partner elsewhere.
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
  // One report is written to both files, so the first diff has nothing to find. B is then
  // overwritten in turn with an edited and a malformed report, while A stays as the reference.
  test::ProcessResult report = test::RunPeisim({"run", "--json"});
  ASSERT_EQ(report.exitStatus, 0);
  test::WriteWhole(a, report.out);
  test::WriteWhole(b, report.out);
  test::ProcessResult same = test::RunPeisim({"diff", a, b});
  EXPECT_EQ(same.exitStatus, 0);
  EXPECT_NE(same.out.find("The traces agree."), std::string::npos) << same.out;

  // A build that writes 0x55 where the other wrote 0x87 to the Super I/O index port.
  Json changed = Json::parse(report.out);
  // Finds the first write to port 0x2E. Its index is also the number the report prints in
  // brackets, and the expected A line needs its original value to be 0x87.
  size_t index = 0;
  while (
      !(changed["trace"][index]["op"] == "io.write" && changed["trace"][index]["port"] == "0x2E")) {
    ++index;
  }
  changed["trace"][index]["value"] = "0x55";
  test::WriteWhole(b, changed.dump());
  test::ProcessResult differ = test::RunPeisim({"diff", a, b});
  // The exit status tells the outcomes apart: 0 for agreement, 1 for a difference, 2 for input or
  // arguments the command cannot use.
  EXPECT_EQ(differ.exitStatus, 1);
  // The changed write in --trace's form, with its register.
  std::string at = "[" + std::to_string(index) + "] ";
  EXPECT_NE(differ.out.find("  - A" + at + "io w8 cpu 0x2E = 0x87  ; Super I/O 0x2E INDEX <- 0x87"),
            std::string::npos)
      << differ.out;
  EXPECT_NE(differ.out.find("  + B" + at + "io w8 cpu 0x2E = 0x55  ; Super I/O 0x2E INDEX <- 0x55"),
            std::string::npos)
      << differ.out;
  EXPECT_NE(differ.out.find("Hunk 1: 1 event of A in place of 1 of B"), std::string::npos)
      << differ.out;
  EXPECT_NE(differ.out.find("after call HookBoardInit"), std::string::npos) << differ.out;

  // Valid JSON of the wrong shape: the message has to name the file, the key and the value found.
  // The call with a single file after it ends in the same status 2.
  test::WriteWhole(b, "{\"trace\": 3}");
  test::ProcessResult bad = test::RunPeisim({"diff", a, b});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.err, "diff: " + b + ": trace: expected a list of events, got 3\n");
  EXPECT_EQ(test::RunPeisim({"diff", a}).exitStatus, 2);
}

// ---------------------------------------------------------------------------------------
// What a hunk shows

std::string Written(const Json& a, const Json& b, const sim::DiffOptions& options = {},
                    const Json& hardwareA = nullptr, const Json& hardwareB = nullptr) {
  auto side = [](const Json& trace, const Json& hardware) {
    Json report = {
        {"trace", trace}
    };
    // A null hardware leaves the key out altogether, which is how a test gets a report whose final
    // state cannot be compared.
    if (!hardware.is_null()) report["hardware"] = hardware;
    return sim::ParseDiffSide(report.dump());
  };
  sim::DiffSide left = side(a, hardwareA);
  sim::DiffSide right = side(b, hardwareB);
  // The limit on divergences acts here, before anything is printed. With all set it has to be
  // lifted in this call as well as in the options, or later hunks would never reach the writer.
  sim::TraceDiff diff =
      sim::DiffTraces(left, right, options.all ? SIZE_MAX : sim::kDiffDivergencesShown);
  std::ostringstream out;
  sim::WriteTraceDiff(out, "a.json", "b.json", left, right, diff, options);
  return out.str();
}

// Counts matches, moving on one character after each start. Patterns that begin with a newline
// count only at the start of a line, so an index quoted inside a line is not taken for an event.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two writes changed around one that is not: the hunk counts two changed events on each
// side and shows the one between as agreeing.
TEST(DiffReportTest, HunkCountsOnlyTheChangedEvents) {
  // Events 3 and 5 change and event 4, the write of 0x3, does not. A single agreeing event must
  // not split the hunk, and it is printed without a sign under A's index.
  Json b = Base();
  b[3]["value"] = "0x77";
  b[5]["value"] = "0x78";
  std::string out = Written(Base(), b);
  EXPECT_NE(out.find("Hunk 1: 2 events of A in place of 2 of B"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "\n  - A["), 2u) << out;
  EXPECT_EQ(Count(out, "\n  + B["), 2u) << out;
  EXPECT_NE(out.find("\n    A[4] io w8 cpu 0x2E = 0x3\n"), std::string::npos) << out;
}

TEST(DiffReportTest, ContextShowsTheAgreeingEventsAroundAHunk) {
  Json b = Base();
  // With a context of 2 around index 6, events 4, 5, 7 and 8 are shown, which makes four unsigned
  // lines; event 3 is already too far away.
  b[6]["value"] = "0x77";
  std::string none = Written(Base(), b);
  std::string two = Written(Base(), b, {.all = false, .context = 2});
  EXPECT_EQ(Count(none, "\n    A["), 0u) << none;
  EXPECT_EQ(Count(two, "\n    A["), 4u) << two;
  EXPECT_NE(two.find("    A[4] "), std::string::npos) << two;
  EXPECT_NE(two.find("    A[8] "), std::string::npos) << two;
  EXPECT_EQ(two.find("    A[3] "), std::string::npos) << two;
}

// A long divergence is cut at six events a side unless --all; so is the list of hunks.
TEST(DiffReportTest, AllShowsEveryEventAndEveryHunk) {
  Json a = Json::array({Call("HookBoardInit")});
  Json b = Json::array({Call("HookBoardInit")});
  for (int i = 0; i < 20; ++i) a.push_back(Write(0x80, i));
  // The first write of each round differs by 8 and the three after it agree, which keeps the
  // rounds in separate hunks. The 20 extra writes of A run straight into round 0's changed write.
  // In full, A therefore shows 20 + 10 removed events, and the hunks reach number 10.
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 4; ++i) {
      a.push_back(Write(0x4E, round * 16 + i));
      b.push_back(Write(0x4E, round * 16 + i + (i == 0 ? 8 : 0)));
    }
  }
  std::string cut = Written(a, b);
  std::string all = Written(a, b, {.all = true, .context = 0});
  EXPECT_NE(cut.find("(--all shows them)"), std::string::npos) << cut;
  EXPECT_NE(cut.find("and more divergences after these"), std::string::npos) << cut;
  EXPECT_EQ(Count(all, "(--all shows them)"), 0u) << all;
  EXPECT_EQ(Count(all, "\n  - A["), 20u + 10u) << all;
  EXPECT_NE(all.find("Hunk 10:"), std::string::npos) << all;
}

// The hardware at the end, register by register with its bits, where the runs differ.
TEST(DiffReportTest, FinalStateNamesTheRegistersThatDiffer) {
  Json hardware = {
      {"lpc", {{"0x80", "0x10"}, {"0x82", "0x3C03"}}}
  };
  Json other = hardware;
  // 0x3C03 and 0x2C01 differ in bits 1 and 12, so exactly COMB and CNF1 drop out of B's list of
  // names. Both traces are Base(), which leaves the registers as the only difference.
  other["lpc"]["0x82"] = "0x2C01";
  std::string same = Written(Base(), Base(), {}, hardware, hardware);
  EXPECT_NE(same.find("The hardware at the end agrees: 2 registers agree"), std::string::npos)
      << same;
  std::string differ = Written(Base(), Base(), {}, hardware, other);
  EXPECT_NE(differ.find("  0:31.0 LPC_EN\n    A 0x3C03 (COMA COMB KBC MC CNF1 CNF2)\n"
                        "    B 0x2C01 (COMA KBC MC CNF2)\n"),
            std::string::npos)
      << differ;
  EXPECT_EQ(differ.find("LPC_IO_DEC"), std::string::npos) << "an agreeing register is not listed";
  EXPECT_NE(Written(Base(), Base()).find("not compared"), std::string::npos);
}

// The module's own board against the last registered board on one scenario: every access
// shown names its register, and a run that differs only in its final state still exits 1.
TEST(PeisimDiffCli, NamesEveryRegisterItShowsAndComparesTheEnd) {
  std::string boards = PLATFORM_BOARD_NAMES;
  // Without a comma the search for the last name would yield the module's own board again, and the
  // diff would compare it with itself.
  if (boards.find(',') == std::string::npos) {
    GTEST_SKIP() << "only the module's own board is registered";
  }
  std::string other = boards.substr(boards.rfind(',') + 1);
  test::ScratchDir dir;
  std::string a = dir.File("default.json");
  std::string b = dir.File("other.json");
  test::WriteWhole(a, test::RunPeisim({"run", "--json"}).out);
  test::WriteWhole(b, test::RunPeisim({"run", "--json", "--board", other}).out);
  test::ProcessResult diff = test::RunPeisim({"diff", "--all", a, b});
  ASSERT_EQ(diff.exitStatus, 1) << diff.err;
  std::istringstream lines(diff.out);
  std::string line;
  size_t accesses = 0;
  while (std::getline(lines, line)) {
    // Hardware accesses are known by the word after the bracketed index; calls and headings carry
    // no register and are passed over.
    bool access =
        line.find("] io ") != std::string::npos || line.find("] mmio ") != std::string::npos;
    if (!access) continue;
    ++accesses;
    EXPECT_NE(line.find("  ; "), std::string::npos) << "no register named: " << line;
  }
  // Without a minimum the loop above would also pass on a report that shows no accesses.
  EXPECT_GT(accesses, 20u);
  EXPECT_NE(diff.out.find("Hardware at the end\n  "), std::string::npos) << diff.out;

  // A second run of the default board has to give the same trace as a.json, so the edited register
  // is the only difference. The command must then say that the traces agree and still return 1.
  Json report = Json::parse(test::RunPeisim({"run", "--json"}).out);
  report["hardware"]["lpc"]["0x82"] = "0x0";
  test::WriteWhole(b, report.dump());
  test::ProcessResult endOnly = test::RunPeisim({"diff", a, b});
  EXPECT_EQ(endOnly.exitStatus, 1);
  EXPECT_NE(endOnly.out.find("The traces agree."), std::string::npos) << endOnly.out;
  EXPECT_NE(endOnly.out.find("0:31.0 LPC_EN"), std::string::npos) << endOnly.out;
  EXPECT_EQ(test::RunPeisim({"diff", "--context", "x", a, b}).exitStatus, 2);
}

}  // namespace
