// Every scenario key of the peisim contract reaches the board, and every report key and
// trace event carries what the contract names. Runs in process through the same scenario
// and report code that the command line uses.
#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "PeisimReportReading.h"
#include "module/platform/Hob.h"
#include "sim/Board.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"
#include "sim/foundation/HobBuilder.h"

namespace {

using Json = nlohmann::json;

// Feeds scenario text through parsing, a run on a simulated board and the JSON summary, then
// checks what the summary and the board's trace hold. A table of small scenarios, each with its
// own check function, drives one parameterised test; further tests hold the default scenario's
// report and trace to lists of keys they must carry. Scenarios meant to hit a run bound take
// another path, since a stopped run ends in an exception: helper functions catch it and return its
// message, which is matched against a second table. The board has to outlive the run, because the
// checks read its trace afterwards.
struct ScenarioReport {
  sim::Board board;
  // Must stay below board: members are built in order and destroyed in reverse, so the scope
  // starts on a finished board and ends before it.
  sim::BoardScope scope{board};
  Json report;

  // A scenario that is refused or stopped throws out of here, so a test never gets a half-filled
  // report. The run and its result are local; checks have the board and the report to go by.
  explicit ScenarioReport(const std::string& scenario) {
    sim::ScenarioRun run(board, sim::ParseScenario(scenario));
    sim::RunResult result = run.Run();
    // The summary is written to text and parsed again, so the checks see what a reader of the
    // printed report would see.
    report = Json::parse(sim::ReportSummary(board, result).dump());
  }

  // Matches the exact start address of a write. A wider write that begins lower and covers the
  // address does not count, and neither does one made after the trace reached its limit.
  bool Wrote(uint64_t address) const {
    for (const sim::Event& e : board.trace.Events()) {
      if (e.op == sim::Op::MmioWrite && e.address == address) return true;
    }
    return false;
  }
  // Returns the earliest match in trace order, or null when the trace has none, so test the result
  // before using it. The pointer refers to the board's trace and is good while this object lives.
  const sim::Event* FirstCall(sim::CallName name) const {
    for (const sim::Event& e : board.trace.Events()) {
      if (e.op == sim::Op::Call && e.call == name) return &e;
    }
    return nullptr;
  }
};

// Two uppercase digits a byte, high half first, with no prefix or separator: the bytes 0x03, 0x00
// become "0300". An empty vector gives an empty string.
std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A HOB list with one system-memory resource of 2 GiB less 1 MiB above 1 MiB.
std::string RawHobScenario() {
  sim::HobBuilder hobs;
  // 0x100000 + 0x7FF00000 = 0x80000000, so the resource ends exactly at 2 GiB. HobsRaw relies on
  // that for its single request of 0x80000000 bytes.
  hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x7FF00000);
  return R"({"hobs": ")" + HexOf(hobs.Build()) + R"("})";
}

// Compares against the names as the report prints them, so the argument is the name of the GUID
// variable and not the GUID's digits.
bool HasPpi(const Json& report, const char* guid) {
  for (const Json& name : report["installed_ppis"]) {
    if (name == guid) return true;
  }
  return false;
}

// A fragment without braces, to be spliced into a "hardware" object so that a case can add one
// more register after it. Status bit 15 with control bits 12, 10 and 0 leads to boot mode 0x11
// unless another register refuses it.
constexpr const char* kS3Wake = R"("pm1a_sts": "0x8000", "pm1a_cnt": "0x1401")";

// The check is a plain function pointer, so its lambda cannot capture and must take all it needs
// from the run. It gets the run as const, and nlohmann's const operator[] requires the key to
// exist: an is_null() check therefore expects a key that is present with a null value, not a
// missing one.
struct KeyCase {
  const char* name;
  std::string scenario;
  void (*check)(const ScenarioReport& run);
};

// A case states just the keys it is about and leaves the rest to the scenario defaults. Expected
// values are mostly hex strings, as the report prints them, while counts such as invd_count and
// flags such as reset_requested are plain JSON numbers and booleans. In the statuses a set top bit
// (0x80000007) marks an error, and a small non-zero value (0x3) a warning.
const KeyCase kKeys[] = {
    {"BootModeAlreadyS3",                  R"({"boot_mode": "0x11"})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["boot_mode"], "0x11");
       // A boot mode that is already S3 still gets the PPI installed. FaultWarningDoesTheWork ends
       // in the same mode without it.
       EXPECT_TRUE(HasPpi(r.report, "gEfiPeiMasterBootModePpiGuid"));
     }                                                                                                                                                                                                            },
    {"BootModeMinimalSkipsTheMemoryTest",
     R"({"boot_mode": 1, "calls": [{"service": "memory_test", "begin": "0x1000000",
         "length": "0x100000", "operation": "quick"}]})",                                       [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["calls"][0]["status"], "0x0");
       // The empty list is what proves the skip. MemoryTestIgnore also returns status 0x0 but
       // leaves one status code behind.
       EXPECT_TRUE(r.report["status_codes"].empty());
     }                                                                                                                        },
    {"CachePpiAbsent",                     R"({"ppis": {"cache": false}})",
     [](const ScenarioReport& r) {
       EXPECT_TRUE(r.report["cache_requests"].empty());
       // A non-null status shows that the callback did run, so the empty request list comes from
       // the absent PPI and not from a callback that never started.
       EXPECT_FALSE(r.report["callback_status"].is_null());
     }                                                                                                                                                                                                            },
    {"VariablePpiAbsent",                  R"({"ppis": {"read_only_variable": false}})",
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["entry_status"], "0x80000001"); }                                                                                                                           },
    {"ConsumerPpiAbsent",                  R"({"ppis": {"boot_state_consumer": false}})",
     [](const ScenarioReport& r) { EXPECT_TRUE(r.report["set_flag"].is_null()); }                                                                                                                                 },
    {"NoPermanentMemory",                  R"({"memory_discovered": false})",
     [](const ScenarioReport& r) {
       // Null stands for a callback that never ran. The checks below then make sure that none of
       // its effects on caches and MSRs happened by another route.
       EXPECT_TRUE(r.report["callback_status"].is_null());
       EXPECT_TRUE(r.report["cache_requests"].empty());
       EXPECT_TRUE(r.report["msr_writes"].empty());
       EXPECT_EQ(r.report["invd_count"], 0);
     }                                                                                                                                                                                                            },
    {"BootStateBytesAllCount",             R"({"boot_state": {"bytes": "00010000"}})",
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["set_flag"]["value"], "0x1"); }                                                                                                                             },
    {"BootStateValueZero",                 R"({"boot_state": {"value": 0}})",
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["set_flag"]["value"], "0x0"); }                                                                                                                             },
    {"BootStateWarningKeepsData",          R"({"boot_state": {"value": 1, "status": "0x4"}})",
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["set_flag"]["value"], "0x1"); }                                                                                                                             },
    {"BootStateErrorHidesData",            R"({"boot_state": {"value": 1, "status": "0x80000007"}})",
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["set_flag"]["value"], "0x0"); }                                                                                                                             },
    {"BootStateAbsent",                    R"({"boot_state": {"absent": true}})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["set_flag"]["value"], "0x0");
       // The flag value 0x0 also results from a stored zero and from a failed read, so the call's
       // own status is needed to tell an absent variable apart.
       const sim::Event* get = r.FirstCall(sim::CallName::GetVariable);
       // ASSERT leaves the lambda at once, which keeps the next line from reading through a null
       // pointer.
       ASSERT_NE(get, nullptr);
       EXPECT_EQ(get->status, EFI_NOT_FOUND);
     }                                                                                                                                                                                                            },
    {"LpcA4RefusesTheWake",                std::string(R"({"hardware": {)") + kS3Wake + R"(, "lpc_a4": "0x2"}})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["boot_mode"], "0x0");
       // The control register keeps its full 0x1401 here, whereas the 0xA2 refusal below changes
       // it. The two refusals are told apart by this value, since both end in boot mode 0x0.
       EXPECT_EQ(r.report["hardware"]["pm1a_cnt"], "0x1401");
     }                                                                                                                                                                                                            },
    {"LpcA2RefusesS3",                     std::string(R"({"hardware": {)") + kS3Wake + R"(, "lpc_a2": "0x1"}})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["boot_mode"], "0x0");
       // 0x1401 has become 0x1: bits 12 and 10 are cleared and bit 0 is kept, although the boot
       // mode stays 0x0.
       EXPECT_EQ(r.report["hardware"]["pm1a_cnt"], "0x1");
     }                                                                                                                                                                                                            },
    {"Pm1aStatusBit11RefusesS3",           R"({"hardware": {"pm1a_sts": "0x8800", "pm1a_cnt": "0x1401"}})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["boot_mode"], "0x0");
       // 0x8800 is the wake's 0x8000 plus bit 11 (0x800). Both bits must still be set after the
       // run.
       EXPECT_EQ(r.report["hardware"]["pm1a_sts"], "0x8800");
     }                                                                                                                                                                                                            },
    {"Rcrb1AAEnablesTheConditionalGroup",  R"({"hardware": {"rcrb_1aa": "0x20"}})",
     [](const ScenarioReport& r) { EXPECT_TRUE(r.Wrote(0xFED1C000 + 0x2024)); }                                                                                                                                   },
    {"Rcrb1AAWithoutBit5",                 R"({"hardware": {"rcrb_1aa": "0xDF"}})",
     [](const ScenarioReport& r) { EXPECT_FALSE(r.Wrote(0xFED1C000 + 0x2024)); }                                                                                                                                  },
    {"RcbaReadbackMovesTheBlock",          R"({"hardware": {"rcba_readback": "0xFED20001"}})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["hardware"]["lpc"]["0xF0"], "0xFED20001");
       // The readback without its lowest bit, 0xFED20000, becomes the base of the later writes.
       // The cases above find the block at 0xFED1C000, so code with a fixed base would fail here.
       EXPECT_TRUE(r.Wrote(0xFED20000 + 0x3410));
     }                                                                                                                                                                                                            },
    {"MchB0",
     R"({"hardware": {"mch_b0": "0xFFFF"}, "calls": [{"service": "top_of_low_usable_memory"}]})",                          [](const ScenarioReport& r) { EXPECT_EQ(r.report["calls"][0]["value"], "0xFFF00000"); }},
    {"TimerStartWraps",
     R"({"pm_timer": {"start": "0xFFFFFE"}, "calls": [{"service": "stall", "microseconds": 1}]})",                         [](const ScenarioReport& r) { EXPECT_EQ(r.report["calls"][0]["timer_reads"], "0x5"); } },
    {"TimerReadsScripted",
     R"({"pm_timer": {"reads": ["0xFFFFF1", "0xFFFFF9", "0x4"]},
         "calls": [{"service": "stall", "microseconds": 3}]})",                                                          [](const ScenarioReport& r) { EXPECT_EQ(r.report["calls"][0]["timer_reads"], "0x3"); } },
    {"TimerStep",
     R"({"pm_timer": {"step": "0x100"}, "calls": [{"service": "stall", "microseconds": 1000}]})",                          // 3580 ticks: the count must reach 3581; at 256 a read that takes the start and 14 more.
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["calls"][0]["timer_reads"], "0xF"); }                      },
    {"MemoryEmpty",                        R"({"memory": []})",
     [](const ScenarioReport& r) {
       std::vector<std::string> planned = test::PlannedRequests(r.report);
       // The count is asserted first because the next lines index entries 0 and 9. Ten fits one
       // 512 MiB write-back range and nine uncached pieces that halve from 256 MiB down to 1 MiB.
       // The last piece starts at 1 MiB, which leaves just the first MiB write-back.
       ASSERT_EQ(planned.size(), 10u);
       EXPECT_EQ(planned[0], "0x0 0x20000000 WB");
       EXPECT_EQ(planned[9], "0x100000 0x100000 UC");
     }                                                                                                                                                                                                            },
    {"MemoryTypesThatDoNotCount",
     R"({"memory": [{"start": "0x100000", "length": "0x7FF00000"},
                    {"start": "0x80000000", "length": "0x10000000", "type": "reserved"},
                    {"start": "0x100000000", "length": "0x40000000", "type": 7}]})",                                                        [](const ScenarioReport& r) {
       // Only the entry without a type counts: 0x100000 + 0x7FF00000 gives a top of 0x80000000.
       // Had the reserved range counted, the top would be 0x90000000. Comparing whole vectors also
       // rules out extra requests.
       EXPECT_EQ(test::PlannedRequests(r.report), std::vector<std::string>{"0x0 0x80000000 WB"});
     }                                                                                                                                         },
    {"HobsRaw",                            RawHobScenario(),
     [](const ScenarioReport& r) {
       // The raw list describes the same range as the first entry of the case above, so both ways
       // of giving memory must lead to the same plan.
       EXPECT_EQ(test::PlannedRequests(r.report), std::vector<std::string>{"0x0 0x80000000 WB"});
     }                                                                                                                                                                                                            },
    {"HobsNone",                           R"({"hobs": ""})",
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["callback_status"], "0x8000000E"); }                                                                                                                        },
    {"HobShorterThanItsHeader",            R"({"hobs": "0300040000000000FFFF080000000000"})",
     [](const ScenarioReport& r) { EXPECT_FALSE(r.report["callback_status"].is_null()); }                                                                                                                         },
    {"FaultEveryCall",                     R"({"faults": [{"service": "GetHobList", "status": "0x80000007"}]})",
     [](const ScenarioReport& r) { EXPECT_EQ(r.report["callback_status"], "0x80000007"); }                                                                                                                        },
    {"FaultWarningDoesTheWork",
     std::string(R"({"hardware": {)") + kS3Wake +
         R"(}, "faults": [{"service": "SetBootMode", "status": "0x3"}]})",                                                 [](const ScenarioReport& r) {
       // With a warning the service still does its work, so the mode does change, yet the non-zero
       // status keeps the boot mode PPI from being installed.
       EXPECT_EQ(r.report["boot_mode"], "0x11");
       EXPECT_FALSE(HasPpi(r.report, "gEfiPeiMasterBootModePpiGuid"));
     }                                                                                                                                  },
    {"FaultNth",                           R"({"faults": [{"service": "InstallPpi", "nth": 1, "status": "0x80000009"}]})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["entry_status"], "0x80000009");
       // A plain fault is returned in place of the work, so the PPI of the failed call is missing.
       // The reset PPI is still there: one failed install does not keep the others out, though the
       // entry returns the failure.
       EXPECT_FALSE(HasPpi(r.report, "gEfiPeiStallPpiGuid"));
       EXPECT_TRUE(HasPpi(r.report, "gEfiPeiResetPpiGuid"));
     }                                                                                                                                                                                                            },
    {"FaultAfterWorkDoesTheWorkThenFails",
     R"({"faults_after_work": [{"service": "InstallPpi", "nth": 1, "status": "0x80000009"}]})",                            [](const ScenarioReport& r) {
       // Same entry status as in FaultNth, so the PPI list is what separates a fault before the
       // work from one after it.
       EXPECT_EQ(r.report["entry_status"], "0x80000009");
       EXPECT_TRUE(HasPpi(r.report, "gEfiPeiStallPpiGuid"));  // installed all the same
     }                                                                                                             },
    {"HookTakesOverTheEntry",              R"({"hooks": {"HookModuleEntry": {"result": 0, "status": "0x5"}}})",
     [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["entry_status"], "0x5");
       // The status alone could have been passed on at the end of a normal entry. The empty list
       // shows that the entry's own work was left out.
       EXPECT_TRUE(r.report["installed_ppis"].empty());
     }                                                                                                                                                                                                            },
    {"HookAnswersInOrder",                 R"({"hooks": {"HookRegisterNotify": [{"result": 0, "status": 0}]}})",
     [](const ScenarioReport& r) {
       // The hook answers with success but registers nothing, so there is no notification to fire
       // and the callback status stays null. The answer is given as a list here, where the case
       // above gives a lone object.
       EXPECT_TRUE(r.report["notifications"].empty());
       EXPECT_TRUE(r.report["callback_status"].is_null());
     }                                                                                                                                                                                                            },
    {"ResetCall",                          R"({"calls": [{"service": "reset"}]})",
     [](const ScenarioReport& r) {
       // A simulated reset comes back to its caller, so the call ends with an error status and the
       // proof of the reset is in the board's record: the request flag and exactly one control
       // write.
       EXPECT_EQ(r.report["calls"][0]["status"], "0x80000007");
       EXPECT_EQ(r.report["hardware"]["reset_requested"], true);
       EXPECT_EQ(r.report["hardware"]["reset_control_writes"], Json::array({"0xE"}));
     }                                                                                                                                                                                                            },
    {"MemoryTestIgnore",
     R"({"calls": [{"service": "memory_test", "begin": 0, "length": 64, "operation": "ignore"}]})",                        [](const ScenarioReport& r) {
       EXPECT_EQ(r.report["calls"][0]["status"], "0x0");
       // The test is passed over as in BootModeMinimalSkipsTheMemoryTest, but here one status code
       // is reported.
       EXPECT_EQ(r.report["status_codes"].size(), 1u);
     }                                                                                                         },
 // The chips that exist, where and with which key: the default board's init opens the
  // chip at 0x2E with 0x87, so one at 0x2E that takes 0x55 refuses it, and the refused
  // writes are unclaimed; no chip at 0x4E: every access there is unclaimed.
    {"SuperIoChipsWithTheirKeys",          R"({"superio": [{"index_port": "0x2E", "entry_key": "0x55"}]})",
     [](const ScenarioReport& r) {
       const Json& chips = r.report["hardware"]["superio"];
       // The list replaces the default chips at 0x2E and 0x4E and does not add to them, hence one
       // entry. Stopping on a wrong size keeps the lookups below from using a missing key.
       ASSERT_EQ(chips.size(), 1u) << chips;
       EXPECT_EQ(chips["0x2E"]["entry_key"], "0x55");
       // The init's key 0x87 was refused, so the chip never entered its configuration mode.
       EXPECT_EQ(chips["0x2E"]["config_mode"], false);
       EXPECT_GT(r.report["unclaimed_accesses"].get<int>(), 0);
       bool unclaimedAt4E = false;
       for (const sim::Event& e : r.board.trace.Events()) {
         unclaimedAt4E |= e.unclaimed && e.op == sim::Op::IoWrite && e.address == 0x4E;
       }
       EXPECT_TRUE(unclaimedAt4E);
     }                                                                                                                                                                                                            },
    {"NoGpioBlock",                        R"({"gpio": {"present": false}, "superio": []})",
     [](const ScenarioReport& r) {
       EXPECT_TRUE(r.report["hardware"]["superio"].empty());
       int unclaimedGpio = 0;
       for (const sim::Event& e : r.board.trace.Events()) {
         // The whole && chain is a bool, adding 0 or 1. With no Super I/O chips their ports are
         // unclaimed as well, so the half-open address range is needed to count the GPIO block
         // alone.
         unclaimedGpio += e.unclaimed && e.op == sim::Op::IoWrite && e.address >= GpioBase &&
                          e.address < GpioBase + GPIO_BLOCK_SIZE;
       }
       EXPECT_EQ(unclaimedGpio, 8) << "the GPIO table's eight writes";
     }                                                                                                                                                                                                            },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state; each case builds its own board, so the order of the cases does not matter.
class PeisimScenarioKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PeisimScenarioKeyTest, ReachesTheBoard) {
  ScenarioReport run(GetParam().scenario);
  GetParam().check(run);
}

// GoogleTest requires parameter names that are unique and made of letters, digits and underscores.
// A new table entry must keep to that, or the suite fails to register.
INSTANTIATE_TEST_SUITE_P(Keys, PeisimScenarioKeyTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// The report's keys, and what each trace event and call carries.
TEST(PeisimReportTest, CarriesEveryContractKey) {
  ScenarioReport run(sim::DefaultScenarioJson());
  std::vector<std::string> keys;
  // Keys are copied out before the report is indexed. The report is not const here, and nlohmann's
  // operator[] then adds a missing key as null, which would hide its absence.
  for (const auto& [key, value] : run.report.items()) keys.push_back(key);
  // Checks for presence only. The report may hold more, such as unclaimed_accesses, so a new key
  // does not break this test while a removed or renamed one does.
  for (const char* key :
       {"entry_status", "boot_mode", "installed_ppis", "notifications", "set_flag",
        "cache_requests", "reset_cache_calls", "invd_count", "msr_writes", "status_codes", "pool",
        "callback_status", "calls", "hardware"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  const Json& hw = run.report["hardware"];
  for (const char* key : {"lpc", "pm1a_cnt", "gpio", "cf8", "reset_requested", "superio"}) {
    EXPECT_TRUE(hw.contains(key)) << key;
  }
  for (const char* reg :
       {"0x40", "0x44", "0x48", "0x4C", "0x80", "0x82", "0x84", "0x88", "0xA4", "0xF0"}) {
    EXPECT_TRUE(hw["lpc"].contains(reg)) << reg;
  }
  // The two chips the default board has; a scenario with its own "superio" list may have others.
  for (const char* chip : {"0x2E", "0x4E"}) {
    for (const char* key : {"config_mode", "ldn", "index", "registers"}) {
      EXPECT_TRUE(hw["superio"][chip].contains(key)) << chip << " " << key;
    }
  }
  // The explicit array() keeps the braces from being read as an object: the value is a list of one
  // object, [{"size": "0xC"}]. The default run thus makes exactly one pool allocation, of 12
  // bytes.
  EXPECT_EQ(run.report["pool"], Json::array({{{"size", "0xC"}}}));
}

TEST(PeisimReportTest, TraceEventsCarryTheirKeys) {
  ScenarioReport run(sim::DefaultScenarioJson());
  struct Expected {
    const char* op;
    std::vector<const char*> keys;
  };
  // Used twice: inside the event loop to check keys, and after it to demand that each operation
  // occurred. An empty key list still makes that second demand.
  const Expected kOps[] = {
      {"mmio.read",  {"width", "address", "value"}    },
      {"mmio.write", {"width", "address", "value"}    },
      {"io.read",    {"width", "port", "value", "via"}},
      {"io.write",   {"width", "port", "value", "via"}},
      {"msr.write",  {"index", "value"}               },
      {"invd",       {}                               },
      {"call",       {"name", "args"}                 },
  };
  // The same double use for calls. An empty list means that no argument is checked, though the
  // call must still turn up in the trace.
  const std::pair<const char*, std::vector<const char*>> kArgs[] = {
      {"InstallPpi",       {"guids"}                      },
      {"LocatePpi",        {"guid"}                       },
      {"NotifyPpi",        {"guid", "flags", "descriptor"}},
      {"AllocatePool",     {"size"}                       },
      {"SetBootMode",      {"mode"}                       },
      {"GetVariable",      {"name", "guid", "size"}       },
      {"SetFlag",          {"guid", "value", "reserved"}  },
      {"SetCache",         {"base", "length", "type"}     },
      {"ReportStatusCode", {"type", "value"}              },
      {"GetBootMode",      {}                             },
      {"GetHobList",       {}                             },
      {"ResetCache",       {}                             },
      {"PciCfg.Read",      {}                             },
      {"HookModuleEntry",  {}                             },
      {"HookBoardInit",    {}                             },
  };
  std::vector<std::string> opsSeen;
  std::vector<std::string> callsSeen;
  for (const sim::Event& e : run.board.trace.Events()) {
    Json event = Json::parse(sim::TraceEventJson(run.board.trace, e).dump());
    std::string op = event["op"];
    opsSeen.push_back(op);
    for (const Expected& expected : kOps) {
      // An operation missing from the table passes without a key check, so a new kind of event
      // needs a row here to be covered.
      if (op != expected.op) continue;
      for (const char* key : expected.keys) EXPECT_TRUE(event.contains(key)) << op << " " << key;
    }
    if (op != "call") continue;
    std::string name = event["name"];
    callsSeen.push_back(name);
    for (const auto& [call, args] : kArgs) {
      if (name != call) continue;
      // On this non-const event a missing "args" turns into null, and contains() on null is false,
      // so the absence shows up as a failed check and not as an exception.
      for (const char* arg : args) EXPECT_TRUE(event["args"].contains(arg)) << name << " " << arg;
    }
    EXPECT_TRUE(event.contains("status")) << name;
  }
  // Without this pass the key checks would succeed on a trace that lacks the operation altogether.
  // The seen names are std::string, so find compares text and not pointers.
  for (const Expected& expected : kOps) {
    EXPECT_NE(std::find(opsSeen.begin(), opsSeen.end(), expected.op), opsSeen.end()) << expected.op;
  }
  for (const auto& [call, args] : kArgs) {
    EXPECT_NE(std::find(callsSeen.begin(), callsSeen.end(), call), callsSeen.end()) << call;
  }
}

TEST(PeisimReportTest, EventLinesAreTheEventsAsJson) {
  ScenarioReport run(R"({"calls": [{"service": "memory_test", "begin": "0xF8000000",
                                    "length": "0x10", "operation": "extensive"}]})");
  bool unclaimed = false;
  for (const sim::Event& e : run.board.trace.Events()) {
    unclaimed |= e.unclaimed;
    // Compares the exact strings, so key order, spacing and number format must agree between the
    // two writers, not just the content.
    EXPECT_EQ(sim::TraceEventText(run.board.trace, e),
              sim::TraceEventJson(run.board.trace, e).dump())
        << sim::FormatEvent(run.board.trace, e);
  }
  EXPECT_TRUE(unclaimed);  // nothing answers at 0xF8000000
}

// The limit applies while parsing, before a board is involved. An extensive test touches one
// address per 4 bytes, so 4 * kMaxTestedAddresses is the longest length accepted and a single byte
// more is refused.
TEST(PeisimBoundsTest, MemoryTestsAreBoundedByTheAddressesTheyTouch) {
  auto extensive = [](uint64_t length) {
    return R"({"calls": [{"service": "memory_test", "begin": "0x1000000", "length": )" +
           std::to_string(length) + R"(, "operation": "extensive"}]})";
  };
  EXPECT_NO_THROW(sim::ParseScenario(extensive(4 * sim::kMaxTestedAddresses)));
  EXPECT_THROW(sim::ParseScenario(extensive(4 * sim::kMaxTestedAddresses + 1)), sim::ScenarioError);
  // A range whose end wraps past 2^64 tests nothing, however long it is.
  EXPECT_EQ(sim::TestedAddresses(0xFFFF'FFFF'0000'0000ull, 0x2'0000'0000ull, 3), 0u);
  // Here the step is 0x40000: 0x1000000 and 0x1040000 are touched, the second because the length
  // runs 4 bytes past the first step.
  EXPECT_EQ(sim::TestedAddresses(0x1000000, 0x40004, 1), 2u);
}

// Runs a scenario on the board; what stopped it ("" when it ran to the end).
std::string StoppedOn(sim::Board& board, const std::string& scenario) {
  // Ends with this function, so the caller may reset the board and run it again. The board, with
  // its bounds and storage, belongs to the caller.
  sim::BoardScope scope(board);
  // Stays outside the try block: a scenario that does not parse is a mistake in the test and must
  // fail it, not pass as a stopped run.
  sim::ScenarioRun run(board, sim::ParseScenario(scenario));
  try {
    run.Run();
  } catch (const sim::RunStopped& stopped) {
    return stopped.what();
  }
  return "";
}

std::string StoppedUnder(const std::string& scenario, const sim::RunBounds& bounds) {
  sim::Board board;
  // The bounds have to be in place before the run starts, since reads, pages and events are
  // counted against them as it goes.
  board.bounds = bounds;
  return StoppedOn(board, scenario);
}

// Joins text without checking it: step is put inside quotes, while reads must already be a JSON
// array. Stalls("0x1", {1000, 2000}) gives a step of "0x1", empty reads and two stall calls in
// that order.
std::string Stalls(const char* step, std::initializer_list<uint32_t> microseconds,
                   const char* reads = "[]") {
  std::string calls;
  for (uint32_t us : microseconds) {
    // The separator depends on calls still being empty, so it comes before each stall but the
    // first.
    calls += std::string(calls.empty() ? "" : ", ") + R"({"service": "stall", "microseconds": )" +
             std::to_string(us) + "}";
  }
  return std::string(R"({"pm_timer": {"step": ")") + step + R"(", "reads": )" + reads +
         R"(}, "calls": [)" + calls + "]}";
}

struct BoundCase {
  const char* name;
  std::string scenario;
  // A case names the bound it tightens; the designated initialiser leaves the others at their
  // defaults, so they do not stop the run first.
  sim::RunBounds bounds;
  const char* stopped;  // the start of what stopped the run; "" when it runs to the end
};

// clang-format off
const BoundCase kBoundCases[] = {
    // Timer reads are counted as the stalls run: 3581 for 1000 us at a step of one.
    {"StallWithinTheBound", Stalls("0x1", {1000}), {.timerReads = 10'000}, ""},
    {"SecondStallCrossesTheBound", Stalls("0x1", {1000, 2000}), {.timerReads = 10'000},
     "calls[1] (stall): stopped: the run read the PM timer more than 10000 times"},
    // A script of readings that runs the counter once round ends a stall of 4.6864 s in
    // 85 reads, where an estimate from the time asked would have refused it.
    {"ScriptedReadingsEndALongStall",
     Stalls("0x1", {4'686'400}, R"(["0x0", "0x800000", "0xFFFFFF", "0x10"])"),
     {.timerReads = 100}, ""},
    // A repeated reading is no lap: the stall waits on, and crosses a tight bound.
    {"RepeatedReadingDoesNotEndALongStall",
     Stalls("0x1", {4'686'400}, R"(["0x800000", "0x800000", "0x800001", "0x900000"])"),
     {.timerReads = 10'000},
     "calls[0] (stall): stopped: the run read the PM timer more than 10000 times"},
    // The longest request there is, on a timer that moves fast enough per read.
    {"LongestStallOnAFastTimer", Stalls("0x1000", {0xFFFF'FFFF}), {}, ""},
    // RAM pages are counted as the memory tests write them: a quick test of 16 MiB writes
    // one word in each of 64 pages, an extensive one of 64 KiB all of 16 pages.
    {"QuickTestOverTheRamBound",
     R"({"calls": [{"service": "memory_test", "begin": "0x1000000", "length": "0x1000000",
                    "operation": "quick"}]})",
     {.ramPages = 63},
     "calls[0] (memory_test): stopped: the run wrote to more than 63 pages of simulated RAM"},
    {"ExtensiveTestAtTheRamBound",
     R"({"calls": [{"service": "memory_test", "begin": "0x1000000", "length": "0x10000",
                    "operation": "extensive"}]})",
     {.ramPages = 16}, ""},
    // Events are counted whether the trace keeps them or not; the entry makes hundreds.
    {"EntryOverTheEventBound", "{}", {.events = 10},
     "the entry: stopped: the run made more than 10 accesses and calls"},
};
// clang-format on

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

class PeisimRunBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PeisimRunBoundTest, RunStopsWhereItCrossesABoundAndNamesTheStep) {
  std::string stopped = StoppedUnder(GetParam().scenario, GetParam().bounds);
  // The empty string needs its own branch, because as a prefix it would match any message and let
  // a stopped run pass.
  if (std::string(GetParam().stopped).empty()) {
    EXPECT_EQ(stopped, "");
  } else {
    // rfind from position 0 can match only at the very start, which makes it a starts-with test.
    // The message opens with the step, counted from zero: the second stall is "calls[1] (stall)".
    EXPECT_EQ(stopped.rfind(GetParam().stopped, 0), 0u) << stopped;
  }
}

// A board keeps its storage from run to run: a run stopped at a bound leaves nothing behind
// that stops the next one once the board is reset and the bounds are the default ones.
TEST_P(PeisimRunBoundTest, ResetBoardRunsTheScenarioAgainUnderTheDefaultBounds) {
  sim::Board board;
  board.bounds = GetParam().bounds;
  // The outcome is dropped on purpose: some cases stop here and others finish, and both must leave
  // a board that can be used again.
  StoppedOn(board, GetParam().scenario);
  board.Reset();
  // Set explicitly, so the test does not depend on whether Reset touches the bounds. With the
  // tight bound still in place, the stopped cases would stop again.
  board.bounds = {};
  EXPECT_EQ(StoppedOn(board, GetParam().scenario), "");
}

// Both parameterised tests above run for each entry, so a new case must also finish under the
// default bounds.
INSTANTIATE_TEST_SUITE_P(Bounds, PeisimRunBoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeisimBoundsTest, TraceStopsAtItsLimitAndSaysSo) {
  ScenarioReport run(R"({"calls": [{"service": "memory_test", "begin": "0x1000000",
                                    "length": "0x400000", "operation": "extensive"}]})");
  // The test covers 0x400000 / 4 = 1,048,576 addresses, more than the trace keeps. A full trace
  // drops events but must not stop the run or change the call's result.
  EXPECT_EQ(run.report["calls"][0]["status"], "0x0");
  EXPECT_TRUE(run.board.trace.Truncated());
  std::ostringstream json;
  // An empty result will do, because what is checked is the trace and the end of the text, which
  // come from the board.
  sim::WriteJsonReport(json, run.board, sim::RunResult{});
  // Looking at the end keeps a failure message short. The subtraction is unsigned and needs at
  // least 64 characters, which a full trace supplies.
  std::string tail = json.str().substr(json.str().size() - 64);
  // Pins the layout as well as the flag: the event list closes first, and trace_truncated follows
  // as the last key, indented by two spaces.
  EXPECT_NE(tail.find("\n  ],\n  \"trace_truncated\": true\n}\n"), std::string::npos) << tail;
}

}  // namespace
