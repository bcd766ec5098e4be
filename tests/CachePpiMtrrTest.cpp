// The simulated cache PPI programs MTRRs through the programmer: the report's "mtrrs" are
// the registers after the callback (the cache PPI's values, then the module's own
// fixed-range writes over them), "mtrr_effective" is evaluated from them, and the "cpu"
// scenario keys give VCNT, the address width and the fixed ranges at power-on. A request
// that the processor cannot hold is refused in the trace; an injected fault still decides.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"

namespace {

using Json = nlohmann::json;

struct MtrrRun {
  sim::Board board;
  sim::BoardScope scope{board};
  Json report;

  explicit MtrrRun(const std::string& scenario) {
    sim::ScenarioRun run(board, sim::ParseScenario(scenario));
    sim::RunResult result = run.Run();
    report = Json::parse(sim::ReportSummary(board, result).dump());
  }

  // The status of every SetCache call, in order.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> statuses;
    for (const Json& r : report["cache_requests"]) statuses.push_back(r["status"]);
    return statuses;
  }
};

constexpr const char* kOk = "0x0";
constexpr const char* kOutOfResources = "0x80000009";
constexpr const char* kUnsupported = "0x80000003";

TEST(CachePpiMtrrs, TheDefaultRunEndsWithTheCachePpisPairsAndTheModulesFixedRanges) {
  MtrrRun run(sim::DefaultScenarioJson());
  const Json& m = run.report["mtrrs"];
  EXPECT_EQ(m["default_type"], "UC");
  EXPECT_EQ(m["enabled"], true);
  EXPECT_EQ(m["fixed_enabled"], true);
  EXPECT_EQ(m["pairs_used"], 5);
  EXPECT_EQ(m["pairs_available"], 8);
  EXPECT_EQ(m["variable"][0], (Json{
                                  {"msr",  "0x200"      },
                                  {"base", "0x0"        },
                                  {"mask", "0xF80000000"},
                                  {"size", "0x80000000" },
                                  {"type", "WB"         }
  }));
  EXPECT_EQ(m["variable"][1]["base"], "0x7F800000");
  EXPECT_EQ(m["variable"][1]["type"], "UC");
  // The cache PPI gave 0xC0000 to 0xFFFFF the type of the later write-back request; the
  // module's own writes come after it.
  EXPECT_EQ(run.board.otherPpis.CachePpiMtrrs().fixed[3], 0x0606'0606'0606'0606u);
  EXPECT_EQ(m["fixed"]["0x268"], "0x505050505050505");
  EXPECT_EQ(m["registers"]["0x268"], "0x505050505050505");
  EXPECT_EQ(m["registers"]["0x2FF"], "0xC00");
  EXPECT_EQ(m["registers"]["0x201"], "0xF80000800");
  EXPECT_EQ(m["registers"]["0x20F"], "0x0");
  // None of the cache PPI's values is a write of the module's.
  EXPECT_EQ(run.report["msr_writes"].size(), 10u);

  std::vector<Json> expected = {
      {{"base", "0x0"},         {"length", "0xA0000"},     {"type", "WB"}},
      {{"base", "0xA0000"},     {"length", "0x20000"},     {"type", "UC"}},
      {{"base", "0xC0000"},     {"length", "0x40000"},     {"type", "WP"}},
      {{"base", "0x100000"},    {"length", "0x7F700000"},  {"type", "WB"}},
      {{"base", "0x7F800000"},  {"length", "0x80600000"},  {"type", "UC"}},
      {{"base", "0xFFE00000"},  {"length", "0x200000"},    {"type", "WP"}},
      {{"base", "0x100000000"}, {"length", "0x180000000"}, {"type", "WB"}},
      {{"base", "0x280000000"}, {"length", "0xD80000000"}, {"type", "UC"}},
  };
  EXPECT_EQ(run.report["mtrr_effective"], Json(expected));
}

TEST(CachePpiMtrrs, FewerPairsRefuseWhatNoLongerFits) {
  // Two pairs: the flash window, then 2 GiB write-back; the trim below 2 GiB and the
  // memory above 4 GiB would need more.
  MtrrRun run(R"({"cpu": {"variable_mtrrs": 2}})");
  EXPECT_EQ(run.Statuses(),
            (std::vector<std::string>{kOk, kOk, kOk, kOk, kOk, kOk, kOk, kOutOfResources,
                                      kOutOfResources, kOutOfResources}));
  EXPECT_EQ(run.report["mtrrs"]["pairs_used"], 2);
  EXPECT_EQ(run.report["callback_status"], "0x0") << "the module ignores the statuses";
}

TEST(CachePpiMtrrs, TheAddressWidthBoundsMemoryAbove4GiB) {
  const char* kMemory = R"("memory": [{"start": "0x100000", "length": "0x3FF00000"},
                                      {"start": "0x100000000", "length": "0x1000000000"}])";
  MtrrRun narrow(std::string("{") + kMemory + "}");
  EXPECT_EQ(narrow.Statuses().back(), kUnsupported) << "64 GiB above 4 GiB ends past 36 bits";
  MtrrRun wide(std::string("{") + kMemory + R"(, "cpu": {"physical_address_bits": 40}})");
  for (const std::string& status : wide.Statuses()) EXPECT_EQ(status, kOk);
  EXPECT_EQ(wide.report["mtrrs"]["physical_address_bits"], 40);
  EXPECT_EQ(wide.report["mtrrs"]["variable"][0]["mask"], "0xFFC0000000");  // 1 GiB in 40 bits
}

TEST(CachePpiMtrrs, AnInjectedFaultDecidesTheStatus) {
  // The 8th request (the trim below 2 GiB) with a warning is programmed all the same; the
  // 9th with an error is not.
  MtrrRun run(R"({"faults": [{"service": "SetCache", "nth": 8, "status": "0x4"},
                         {"service": "SetCache", "nth": 9, "status": "0x80000007"}]})");
  std::vector<std::string> statuses = run.Statuses();
  EXPECT_EQ(statuses[7], "0x4");
  EXPECT_EQ(statuses[8], "0x80000007");
  EXPECT_EQ(run.report["mtrrs"]["variable"][1]["type"], "UC");
  EXPECT_EQ(run.report["mtrrs"]["pairs_used"], 4) << "the 4 GiB above 4 GiB was never programmed";
}

TEST(CachePpiMtrrs, FixedRangesAtPowerOnStayWhereNothingWritesThem) {
  MtrrRun run(R"({"cpu": {"fixed_mtrrs": {"0x259": "0x0004010600050100"}}})");
  EXPECT_EQ(run.report["mtrrs"]["fixed"]["0x259"], "0x4010600050100");
  const Json& effective = run.report["mtrr_effective"];
  EXPECT_EQ(effective[1], (Json{
                              {"base",   "0xA0000"},
                              {"length", "0x4000" },
                              {"type",   "UC"     }
  }));
  EXPECT_EQ(effective[2], (Json{
                              {"base",   "0xA4000"},
                              {"length", "0x4000" },
                              {"type",   "WC"     }
  }));
}

struct BadKey {
  const char* scenario;
  const char* error;
};
const BadKey kBadKeys[] = {
    {R"({"cpu": {"variable_mtrrs": 33}})",          "cpu.variable_mtrrs: at most 32 pairs, got 33"},
    {R"({"cpu": {"physical_address_bits": 31}})",   "cpu.physical_address_bits: expected 32 to 52"},
    {R"({"cpu": {"physical_address_bits": 53}})",   "cpu.physical_address_bits: expected 32 to 52"},
    {R"({"cpu": {"fixed_mtrrs": {"0x251": 0}}})",   "cpu.fixed_mtrrs: \"0x251\" is not a fixed"   },
    {R"({"cpu": {"fixed_mtrrs": {"0x259": "x"}}})", "cpu.fixed_mtrrs.0x259: expected an integer"  },
    {R"({"cpu": {"vcnt": 8}})",                     "cpu.vcnt: unknown key"                       },
};

TEST(CachePpiMtrrs, UnusableCpuKeysAreNamed) {
  for (const BadKey& bad : kBadKeys) {
    try {
      sim::ParseScenario(bad.scenario);
      ADD_FAILURE() << bad.scenario << " was accepted";
    } catch (const sim::ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(bad.error, 0), 0u) << e.what();
    }
  }
}

}  // namespace
