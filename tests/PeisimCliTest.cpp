// peisim as a process: every example scenario (the facts it exists to show), the
// unusable inputs (exit status 2 and one line naming the key), the default scenario's
// round trip, and the cache-plan picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "PeisimProcess.h"
#include "PeisimReportReading.h"

namespace {

using Json = nlohmann::json;

// Runs the peisim executable as a separate process and judges it by its exit status, its output
// streams and the files it writes. Tables of cases feed parameterized suites: an example row
// brings a scenario file and a function that checks the parsed JSON report, while an error row
// brings a bad scenario or command line and the start of the expected message. The remaining tests
// mostly compare runs with one another, such as the bare command with run, or a printed scenario
// with the built-in one. They share only constant tables, so they can run in any order.
std::string Example(const std::string& name) {
  return std::string(PEISIM_EXAMPLES_DIR) + "/" + name;
}

// Keeps the order of the JSON array, so comparing the result with a vector checks the sequence as
// well as the contents. An item that is not a string makes get throw, which fails the test.
std::vector<std::string> Strings(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// In the order of installation, since the tests compare it as a sequence. An S3 resume has one
// more PPI in second place and therefore spells out its own list.
const std::vector<std::string> kAllServicePpis = {"gEfiPeiStallPpiGuid", "gEfiPeiResetPpiGuid",
                                                  "gBaseMemoryTestPpiGuid",
                                                  "gPlatformMemoryInfoPpiGuid"};

// ---------------------------------------------------------------------------------------
// Examples

struct ExampleCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Relative to the examples directory that the build passes in.
  const char* file;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It has to
  // return void because the ASSERT macros leave a function with a bare return.
  void (*check)(const Json& report);
};

// The report reaches the checks as a const object, and nlohmann::json does not insert a missing
// key into one: looking up a key that is not there breaks a precondition. A check must therefore
// name keys the report holds, or ask with contains first. Statuses, addresses and register values
// are hexadecimal strings and compare as text, so "0x0" and "0x00" would differ, while counts such
// as invd_count are plain numbers.
const ExampleCase kExamples[] = {
    {"ColdBoot",                            "cold-boot.json",
     [](const Json& r) {
       EXPECT_EQ(r["entry_status"], "0x0");
       EXPECT_EQ(r["boot_mode"], "0x0");
       EXPECT_EQ(Strings(r["installed_ppis"]), kAllServicePpis);
       // Stops this check before index 0 is used on a list that may be empty.
       ASSERT_EQ(r["notifications"].size(), 1u);
       EXPECT_EQ(r["notifications"][0]["guid"], "gEfiPeiMemoryDiscoveredPpiGuid");
       // "pool" means that the registered descriptor is a copy in pool memory; the example with a
       // refused copy shows "constant" here.
       EXPECT_EQ(r["notifications"][0]["descriptor"], "pool");
       EXPECT_EQ(r["set_flag"]["guid"], "gBootStateFlagGuid");
       EXPECT_EQ(r["set_flag"]["value"], "0x0");
       EXPECT_EQ(r["callback_status"], "0x0");
       EXPECT_EQ(r["invd_count"], 1);
       EXPECT_EQ(r["reset_cache_calls"], 1);
       EXPECT_EQ(r["msr_writes"].size(), 10u);
       // Low memory is covered by 2 GiB of write-back, and the later request takes the top 8 MiB
       // back out: 0x7F800000 + 0x800000 = 0x80000000. The 6 GiB above 4 GiB are split into powers
       // of two, 4 GiB and then 2 GiB, and end at 0x280000000. The order counts, because the
       // uncached piece overlaps the write-back one before it.
       EXPECT_EQ(
           test::PlannedRequests(r),
           (std::vector<std::string>{"0x0 0x80000000 WB", "0x7F800000 0x800000 UC",
                                     "0x100000000 0x100000000 WB", "0x200000000 0x80000000 WB"}));
       const Json& calls = r["calls"];
       ASSERT_EQ(calls.size(), 5u);
       EXPECT_EQ(calls[0]["service"], "stall");
       EXPECT_EQ(calls[0]["timer_reads"], "0xDFE");  // 3580 ticks: start + 3581 reads
       EXPECT_EQ(calls[1]["status"], "0x0");
       EXPECT_EQ(calls[2]["value"], "0x4000");
       EXPECT_EQ(calls[3]["value"], "0x7F000000");
       // 0x80000007 is EFI_DEVICE_ERROR. The run still reaches its report, in which
       // reset_requested is true.
       EXPECT_EQ(calls[4]["status"], "0x80000007");
       const Json& hw = r["hardware"];
       EXPECT_EQ(hw["reset_requested"], true);
       EXPECT_EQ(hw["lpc"]["0xF0"], "0xFED1C001");
       EXPECT_EQ(hw["lpc"]["0x80"], "0x7");
       EXPECT_EQ(hw["lpc"]["0x82"], "0x3C07");
       // The last CF8 write is the foundation's, for GetTopOfLowUsableMemory's PciCfg read.
       EXPECT_EQ(hw["cf8"], "0x800000B0");
       EXPECT_EQ(hw["gpio"]["0x500"], "0x1F02F7C3");
       EXPECT_EQ(hw["superio"]["0x2E"]["config_mode"], true);
       // Registers are grouped by logical device number, here 0xA, and those that belong to no
       // device stand under "global".
       EXPECT_EQ(hw["superio"]["0x2E"]["registers"]["0xA"]["0xE7"], "0x10");
       EXPECT_EQ(hw["superio"]["0x4E"]["config_mode"], false);
       EXPECT_EQ(hw["superio"]["0x4E"]["registers"]["global"]["0x25"], "0x1");
     }},
    {"S3Resume",                            "s3-resume.json",
     [](const Json& r) {
       // 0x11 is BOOT_ON_S3_RESUME in the PI specification.
       EXPECT_EQ(r["boot_mode"], "0x11");
       // The master boot mode PPI comes right after the stall PPI and before the others; neither
       // the cold boot nor the S4 and S5 wakes install it.
       EXPECT_EQ(Strings(r["installed_ppis"]),
                 (std::vector<std::string>{"gEfiPeiStallPpiGuid", "gEfiPeiMasterBootModePpiGuid",
                                           "gEfiPeiResetPpiGuid", "gBaseMemoryTestPpiGuid",
                                           "gPlatformMemoryInfoPpiGuid"}));
       EXPECT_EQ(r["hardware"]["pm1a_cnt"], "0x1");  // sleep type cleared, SCI_EN kept
       // The flag is 1 on this path, where the cold boot sets 0.
       EXPECT_EQ(r["set_flag"]["value"], "0x1");
     }},
    {"S4Wake",                              "s4-wake.json",
     [](const Json& r) {
       // 0x5 is BOOT_ON_S4_RESUME. Apart from the boot mode, the PPIs are those of a cold boot.
       EXPECT_EQ(r["boot_mode"], "0x5");
       EXPECT_EQ(Strings(r["installed_ppis"]), kAllServicePpis);
       EXPECT_EQ(r["hardware"]["pm1a_cnt"], "0x1");
     }},
    {"S5Wake",                              "s5-wake.json",
     [](const Json& r) {
       // 0x6 is BOOT_ON_S5_RESUME.
       EXPECT_EQ(r["boot_mode"], "0x6");
       EXPECT_EQ(Strings(r["installed_ppis"]), kAllServicePpis);
       EXPECT_EQ(r["hardware"]["pm1a_cnt"], "0x1");
     }},
    {"MissingVariablePpi",                  "missing-variable-ppi.json",
     [](const Json& r) {
       // 0x80000001 is EFI_LOAD_ERROR. The stall PPI is installed before the entry gives up, so it
       // is the one service that still answers, and the checks below make sure that no later stage
       // left a trace.
       EXPECT_EQ(r["entry_status"], "0x80000001");
       EXPECT_EQ(Strings(r["installed_ppis"]), std::vector<std::string>{"gEfiPeiStallPpiGuid"});
       EXPECT_TRUE(r["notifications"].empty());
       // What did not happen is reported as null and not left out, so the key can be looked up
       // even on the const report.
       EXPECT_TRUE(r["set_flag"].is_null());
       EXPECT_TRUE(r["callback_status"].is_null());
       EXPECT_TRUE(r["cache_requests"].empty());
       EXPECT_EQ(r["calls"][0]["status"], "0x0");         // the stall PPI is there
       // 0x8000000E is EFI_NOT_FOUND, the answer to a call whose PPI was never installed.
       EXPECT_EQ(r["calls"][1]["status"], "0x8000000E");  // the memory test is not
       EXPECT_EQ(r["calls"][2]["status"], "0x8000000E");
       EXPECT_EQ(r["hardware"]["reset_requested"], false);
       EXPECT_EQ(r["hardware"]["superio"]["0x2E"]["config_mode"], false);  // no board init
     }},
    {"MissingConsumerPpi",                  "missing-consumer-ppi.json",
     [](const Json& r) {
       EXPECT_EQ(r["boot_mode"], "0x0");  // the wake is not looked at
       EXPECT_FALSE(Contains(Strings(r["installed_ppis"]), "gEfiPeiMasterBootModePpiGuid"));
       // 0x1401 is sleep type 5 in bits 10 to 12, which gives 0x1400, plus SCI_EN in bit 0. The
       // wake examples expect 0x1, with the sleep type cleared.
       EXPECT_EQ(r["hardware"]["pm1a_cnt"], "0x1401");  // left as the wake found it
       EXPECT_TRUE(r["set_flag"].is_null());
       EXPECT_EQ(Strings(r["installed_ppis"]), kAllServicePpis);
     }},
    {"FailingMemoryTest",                   "failing-memory-test.json",
     [](const Json& r) {
       const Json& calls = r["calls"];
       ASSERT_EQ(calls.size(), 3u);
       EXPECT_EQ(calls[0]["status"], "0x80000007");
       // 16 MiB plus 8 bytes, so the test reports the failing word itself and not the start of the
       // tested range.
       EXPECT_EQ(calls[0]["error_address"], "0x1000008");  // the stuck word
       EXPECT_EQ(calls[1]["status"], "0x80000007");
       EXPECT_EQ(calls[1]["error_address"], "0x2000000");  // the read-only range
       EXPECT_EQ(calls[2]["status"], "0x0");
       // A passing call leaves the key out altogether, so it is asked for with contains and not
       // looked up.
       EXPECT_FALSE(calls[2].contains("error_address"));
       int errors = 0;
       for (const Json& code : r["status_codes"]) {
         // The comparison adds 0 or 1, so other status codes are passed over. The two expected
         // errors match the two failing calls above; the third call passes and adds none.
         errors += code["type"] == "0x90000002" && code["value"] == "0x51003";
       }
       EXPECT_EQ(errors, 2);
     }},
    {"MemoryHolesAbove4G",                  "memory-holes-above-4g.json",
     [](const Json& r) {
       // Low memory is rounded up to 1.5 GiB of write-back and trimmed from the top down by 16, 8,
       // 4, 2 and 1 MiB, 31 MiB in all, so write-back ends at 0x5E100000. Above 4 GiB the same is
       // done with 1 GiB and 512 MiB less 256 MiB, which ends write-back at 0x150000000. Each
       // piece is a power of two in size and starts at a multiple of it, as a variable MTRR pair
       // requires.
       EXPECT_EQ(test::PlannedRequests(r),
                 (std::vector<std::string>{
                     "0x0 0x40000000 WB", "0x40000000 0x20000000 WB", "0x5F000000 0x1000000 UC",
                     "0x5E800000 0x800000 UC", "0x5E400000 0x400000 UC", "0x5E200000 0x200000 UC",
                     "0x5E100000 0x100000 UC", "0x100000000 0x40000000 WB",
                     "0x140000000 0x20000000 WB", "0x150000000 0x10000000 UC"}));
       bool trimmedAbove4G = false;
       // Looks for the range by its base because its place in the list is not fixed here. The
       // requests above say what was asked for; this says what type the memory ends up with.
       for (const Json& range : r["effective_cache"]) {
         trimmedAbove4G |= range["base"] == "0x150000000" && range["type"] == "UC";
       }
       EXPECT_TRUE(trimmedAbove4G);
     }},
    {"HookAndFault",                        "hook-and-fault.json",
     [](const Json& r) {
       // 0x80000009 is EFI_OUT_OF_RESOURCES.
       EXPECT_EQ(r["entry_status"], "0x80000009");  // the platform list was refused
       EXPECT_EQ(Strings(r["installed_ppis"]), std::vector<std::string>{"gEfiPeiStallPpiGuid"});
       // The flag is reported although the entry failed, while the missing variable PPI leaves it
       // null, so this failure does not undo the flag.
       EXPECT_EQ(r["set_flag"]["value"], "0x5A");  // the hook's flag goes on unchanged
       EXPECT_EQ(r["calls"][1]["status"], "0x8000000E");
     }},
    {"StallRepeatedReading",                "stall-repeated-reading.json",
     [](const Json& r) {
       // The repeated 0xFFFF00 is no wrap: the wait goes on through 0 up to 0x05FF00.
       EXPECT_EQ(r["calls"][0]["timer_reads"], "0x8");
     }},
    {"NotifyCopyRefused",                   "notify-copy-refused.json",
     [](const Json& r) {
       // Losing the pool copy is not an error for the entry: the constant descriptor is registered
       // in its place, and the callback still runs and plans the cache.
       EXPECT_EQ(r["entry_status"], "0x0");
       ASSERT_EQ(r["notifications"].size(), 1u);
       EXPECT_EQ(r["notifications"][0]["descriptor"], "constant");
       EXPECT_EQ(r["callback_status"], "0x0");
       EXPECT_EQ(r["cache_requests"].size(), 10u);
     }},
    {"BootModeReadFailsAfterWriting",       "boot-mode-read-fails-after-writing.json",
     [](const Json& r) {
       EXPECT_EQ(r["boot_mode"], "0x0");  // full configuration, not the 0x11 written
       EXPECT_EQ(Strings(r["installed_ppis"]), kAllServicePpis);
     }},
    {"MemoryTestBootModeFailsAfterWriting", "memory-test-boot-mode-fails-after-writing.json",
     [](const Json& r) {
       EXPECT_EQ(r["calls"][0]["status"], "0x0");
       ASSERT_EQ(r["status_codes"].size(), 1u);  // the test ran
       EXPECT_EQ(r["status_codes"][0]["value"], "0x51006");
     }},
    {"MemoryInfoReadFailsAfterWriting",     "memory-info-read-fails-after-writing.json",
     [](const Json& r) {
       // A failed read yields 0 even though a value had been written before the failure. The next
       // call gets 0x7F000000, so the failure does not stick.
       EXPECT_EQ(r["calls"][0]["value"], "0x0");
       EXPECT_EQ(r["calls"][1]["value"], "0x7F000000");
     }},
};

// Shows the scenario file in a failure message, which is what a maintainer has to open next.
void PrintTo(const ExampleCase& c, std::ostream* os) {
  *os << c.file;
}

class PeisimExampleTest : public ::testing::TestWithParam<ExampleCase> {};

// Runs the example with a JSON report and leaves the judgement to the row's own function. Status
// and standard error are checked first, so that a run that failed shows its message and not a
// parse error.
TEST_P(PeisimExampleTest, ReportShowsWhatTheExampleIsFor) {
  test::ProcessResult run = test::RunPeisim({"run", Example(GetParam().file), "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Json report = Json::parse(run.out);  // the whole of standard output is one object
  // A trace cut short would be missing events, so no example may be long enough to reach that
  // limit.
  EXPECT_EQ(report["trace_truncated"], false);
  // A failed ASSERT inside the function returns only from that function, so this call stays last.
  GetParam().check(report);
}

// Covers the other two forms of output for the same examples: the text report, recognized by one
// heading, and the SVG picture. The picture is checked for being well-formed XML and not for what
// it shows.
TEST_P(PeisimExampleTest, ReadableReportAndPictureAreMade) {
  test::ScratchDir dir;
  std::string svg = dir.File("plan.svg");
  test::ProcessResult run = test::RunPeisim({"run", Example(GetParam().file), "--svg", svg});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("Entry status"), std::string::npos);
  // The parser raises an exception on malformed XML or an absent file, and Python then exits with
  // a nonzero status. The machine that runs the tests needs Python at this path.
  test::ProcessResult xml =
      test::RunProcess({"/usr/bin/python3", "-c",
                        "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", svg},
                       "");
  EXPECT_EQ(xml.exitStatus, 0) << xml.err;
}

// Each row runs through both tests of the suite, so a new example needs only a new row.
INSTANTIATE_TEST_SUITE_P(Examples, PeisimExampleTest, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Unusable scenarios and command lines

struct ErrorCase {
  const char* name;
  // An owned string and not a pointer, because the oversized scenarios are put together at
  // startup.
  std::string scenario;  // given on standard input
  // Only a beginning, so a row can stop before the part of the message it does not want to fix,
  // such as a list of permitted names.
  const char* line;      // the start of the one line expected on standard error
};

// Puts the separator between items and not at either end, so Repeated("1", 3) gives "1,1,1", which
// fits between the brackets of a JSON array. A count of 0 gives an empty string. The table below
// calls it during its own initialization.
std::string Repeated(const std::string& item, int count, const std::string& separator = ",") {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? separator : "") + item;
  return out;
}

// Limits are tried just beyond their edge where that is cheap: 1025 calls against 1024, 65537
// readings against 65536. The row with two long stalls fails while running and not while parsing:
// at the timer's 3.579545 MHz, 2500000 microseconds take about 8.95 million ticks, so one stall
// stays under 16777216 reads and the second goes over, which is why the message names calls[1]. In
// the HOB rows the length is the second 16-bit field, low byte first, so FF00 reads as 0xFF.
const ErrorCase kErrors[] = {
    {"BadJson",                                         R"({"boot_mode": })",                                                  "scenario: invalid JSON: parse error at line 1"                                          },
    {"NumberTooLargeForJson",                           R"({"boot_mode": 5E999999})",
     "scenario: invalid JSON: number overflow"                                                                                                                                                                          },
    {"NotAnObject",                                     "[1, 2]",                                                              "scenario: expected a JSON object, got an array"                                         },
    {"UnknownKey",                                      R"({"bootmode": 1})",                                                  "scenario: bootmode: unknown key"                                                        },
    {"UnknownNestedKey",                                R"({"hardware": {"pm1a": 1}})",                                        "scenario: hardware.pm1a: unknown key"                                                   },
    {"NotAnInteger",                                    R"({"hardware": {"pm1a_sts": "x"}})",
     R"(scenario: hardware.pm1a_sts: expected an integer of at most 16 bits, got "x")"                                                                                                                                  },
    {"SixteenBitRegister",                              R"({"hardware": {"pm1a_cnt": "0x10000"}})",
     R"(scenario: hardware.pm1a_cnt: expected an integer of at most 16 bits, got "0x10000")"                                                                                                                            },
    {"EightBitByte",                                    R"({"hardware": {"lpc_a2": 256}})",
     "scenario: hardware.lpc_a2: expected an integer of at most 8 bits, got 256"                                                                                                                                        },
    {"TimerStartOver24Bits",                            R"({"pm_timer": {"start": "0x1000000"}})",
     "scenario: pm_timer.start: expected an integer of at most 24 bits"                                                                                                                                                 },
    {"TimerThatStandsStill",                            R"({"pm_timer": {"step": 0}})",
     "scenario: pm_timer.step: expected an integer from 0x1 to 0xFFFFFF, got 0"                                                                                                                                         },
    {"TimerReadingOver32Bits",                          R"({"pm_timer": {"reads": [1, "0x100000000"]}})",
     "scenario: pm_timer.reads[1]: expected an integer of at most 32 bits"                                                                                                                                              },
    {"Negative",                                        R"({"boot_mode": -1})",                                                "scenario: boot_mode: expected an integer"                                               },
    {"Fraction",                                        R"({"boot_mode": 1.5})",                                               "scenario: boot_mode: expected an integer"                                               },
    {"HugeNumber",                                      R"({"boot_mode": 123456789012345678901234567890})",
     "scenario: boot_mode: expected an integer of at most 32 bits"                                                                                                                                                      },
    {"HugeHexString",                                   R"({"memory": [{"start": "0x10000000000000000", "length": 1}]})",
     "scenario: memory[0].start: expected an integer of at most 64 bits"                                                                                                                                                },
    {"SignedString",                                    R"({"boot_mode": "-1"})",                                              "scenario: boot_mode: expected an integer"                                               },
    {"NotABoolean",                                     R"({"ppis": {"cache": "yes"}})",
     R"(scenario: ppis.cache: expected true or false, got "yes")"                                                                                                                                                       },
    {"BootStateTwoKinds",                               R"({"boot_state": {"value": 1, "bytes": "01"}})",
     "scenario: boot_state: give only one of value, bytes and absent"                                                                                                                                                   },
    {"BootStateOddHex",                                 R"({"boot_state": {"bytes": "123"}})",                                 "scenario: boot_state.bytes:"                                                            },
    {"BootStateValueTooWide",                           R"({"boot_state": {"value": "0x100", "size": 1}})",
     "scenario: boot_state.value: 0x100 does not fit in 1 bytes"                                                                                                                                                        },
    {"BootStateHuge",                                   R"({"boot_state": {"value": 1, "size": 100000}})",
     "scenario: boot_state.size: at most 4096 bytes"                                                                                                                                                                    },
    {"MemoryNotAList",                                  R"({"memory": {"start": 0}})",
     "scenario: memory: expected an array, got an object"                                                                                                                                                               },
    {"MemoryStartMissing",                              R"({"memory": [{"length": 1}]})",                                      "scenario: memory[0].start: missing"                                                     },
    {"MemoryUnknownType",                               R"({"memory": [{"start": 0, "length": 1, "type": "rom"}]})",
     "scenario: memory[0].type: expected \"system\", \"reserved\", \"mmio\""                                                                                                                                            },
    {"HobsNotHex",                                      R"({"hobs": "zz"})",                                                   "scenario: hobs: expected hex digits"                                                    },
    {"HobPastTheEnd",                                   R"({"hobs": "0300FF0000000000FFFF080000000000"})",
     "scenario: hobs: the HOB at offset 0x0 has length 0xFF, past the end of the list"                                                                                                                                  },
    {"HobListWithoutEnd",                               R"({"hobs": "0300080000000000"})",
     "scenario: hobs: the HOB at offset 0x8 is cut short"                                                                                                                                                               },
    {"FaultOnUnknownService",                           R"({"faults": [{"service": "Bogus", "status": 1}]})",
     "scenario: faults[0].service: expected the name of a service or PPI operation"                                                                                                                                     },
    {"FaultOnHookPoint",                                R"({"faults": [{"service": "HookBoardInit", "status": 1}]})",
     "scenario: faults[0].service: HookBoardInit is a hook point"                                                                                                                                                       },
    {"FaultNthZero",                                    R"({"faults": [{"service": "InstallPpi", "nth": 0, "status": 1}]})",
     "scenario: faults[0].nth: expected an integer from 0x1"                                                                                                                                                            },
    {"FaultWithoutStatus",                              R"({"faults": [{"service": "InstallPpi"}]})",
     "scenario: faults[0].status: missing"                                                                                                                                                                              },
    {"UnknownHook",                                     R"({"hooks": {"HookFoo": {"result": 0}}})",                            "scenario: hooks.HookFoo: unknown"                                                       },
    {"FlagOnOtherHook",                                 R"({"hooks": {"HookProgramGpio": [{"flag": 1}]}})",
     "scenario: hooks.HookProgramGpio[0].flag: only HookBootState has a flag"                                                                                                                                           },
    {"StuckWordUnaligned",                              R"({"ram_faults": [{"address": "0x1002", "value": 0}]})",
     "scenario: ram_faults[0].address: expected the address of a 32-bit RAM word"                                                                                                                                       },
    {"RamFaultMixed",                                   R"({"ram_faults": [{"address": 0, "length": 4}]})",
     "scenario: ram_faults[0]: expected either address and value"                                                                                                                                                       },
    {"UnknownService",                                  R"({"calls": [{"service": "sleep"}]})",
     "scenario: calls[0].service: expected one of \"stall\""                                                                                                                                                            },
    {"StallWithoutTime",                                R"({"calls": [{"service": "stall"}]})",
     "scenario: calls[0].microseconds: missing"                                                                                                                                                                         },
    {"StallWithMemoryKey",                              R"({"calls": [{"service": "stall", "microseconds": 1, "begin": 0}]})",
     "scenario: calls[0].begin: unknown key"                                                                                                                                                                            },
    {"MemoryTestTooLong",
     R"({"calls": [{"service": "memory_test", "begin": 0, "length": "0x40000000",
                    "operation": "extensive"}]})",                                             "scenario: calls[0].length: the memory tests of a run may touch at most 1048576"         },
    {"StallsTooLong",
     R"({"calls": [{"service": "stall", "microseconds": 2500000},
                   {"service": "stall", "microseconds": 2500000}]})",                                                             "scenario: calls[1] (stall): stopped: the run read the PM timer more than 16777216 times"},
    {"TooManyCalls",                                    R"({"calls": [)" + Repeated(R"({"service": "reset"})",                 1025) + "]}",
     "scenario: calls: at most 1024 entries, got 1025"},
    {"TooManyTimerReadings",                                                 R"({"pm_timer": {"reads": [)" + Repeated("1",                                                                                                 65537) + "]}}",
     "scenario: pm_timer.reads: at most 65536 entries"},
    {"DeepNesting", R"({"hooks": )" + Repeated("[",                                                                      100,                                                                                                                                                   "") + Repeated("]", 100, "") + "}",
     "scenario: nesting deeper than 32 levels"},
    {"DeepValueInAnError",                                              R"({"boot_mode": [[[[1]]]]})",
     "scenario: boot_mode: expected an integer of at most 32 bits, got an array"},
};

// The name alone is printed, since some scenarios run to many thousands of characters.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class PeisimErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The scenario goes in on standard input, which "-" stands for, so no files are needed. JSON
// output is requested to show that an error does not leave a partial object behind.
TEST_P(PeisimErrorTest, ExitsWithTwoAndOneLineNamingTheKey) {
  test::ProcessResult run = test::RunPeisim({"run", "-", "--json"}, GetParam().scenario);
  EXPECT_EQ(run.exitStatus, 2);
  // This holds for an error met in the middle of a run as well, so nothing may be printed before
  // the run has come to its end.
  EXPECT_EQ(run.out, "");
  // Needed for the next check: on an empty string both find and size() - 1 give the largest
  // size_t, and the comparison would pass.
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // exactly one line
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(run.err.rfind(GetParam().line, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PeisimErrorTest, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandLineCase {
  const char* name;
  // The arguments after the program's name.
  std::vector<std::string> args;
  // Again only the start of the message. Most rows ask for no more than the program's prefix and
  // so leave the wording free.
  const char* line;
};

// Errors in the command line start with "peisim: ", while a scenario file that cannot be read is
// reported under "scenario: ", like a fault in its contents.
const CommandLineCase kCommandLines[] = {
    {"UnknownOption",    {"run", "--bogus"},             "peisim: "                                  },
    {"UnknownCommand",   {"frobnicate"},                 "peisim: "                                  },
    {"SvgWithoutFile",   {"run", "--svg"},               "peisim: "                                  },
    {"TwoScenarioFiles", {"run", "a.json", "b.json"},    "peisim: "                                  },
    {"MissingFile",      {"run", "/nonexistent/x.json"}, "scenario: cannot read /nonexistent/x.json" },
    {"UnknownBoard",     {"run", "--board", "nosuch"},   "peisim: --board: no board named \"nosuch\""},
    {"BoardWithoutName", {"run", "--board"},             "peisim: "                                  },
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

class PeisimCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// Shares status 2 with unusable scenarios, so a calling script can treat both as bad input.
TEST_P(PeisimCommandLineTest, ExitsWithTwoAndOneLine) {
  test::ProcessResult run = test::RunPeisim(GetParam().args);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  // Also catches an empty standard error, which the line check above would let through, because
  // every expected start has at least one character.
  EXPECT_EQ(run.err.rfind(GetParam().line, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, PeisimCommandLineTest, ::testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The default scenario and the readable report

TEST(PeisimDefaultTest, BareCommandIsRunOfTheDefault) {
  // The two outputs are compared byte for byte, so the text report may not contain anything that
  // changes from run to run, such as a time or a process number.
  test::ProcessResult bare = test::RunPeisim({});
  test::ProcessResult run = test::RunPeisim({"run"});
  ASSERT_EQ(bare.exitStatus, 0) << bare.err;
  EXPECT_EQ(bare.out, run.out);
  EXPECT_NE(bare.out.find("Entry status     0x0 EFI_SUCCESS"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("BOOT_WITH_FULL_CONFIGURATION"), std::string::npos);
  EXPECT_NE(bare.out.find("Cache plan"), std::string::npos);
}

// Guards the printed scenario against drifting from the built-in default: a value that was printed
// wrongly or left out with another meaning would change the report.
TEST(PeisimDefaultTest, PrintedScenarioRunsToTheSameReport) {
  test::ProcessResult scenario = test::RunPeisim({"scenario"});
  ASSERT_EQ(scenario.exitStatus, 0);
  // Fed back through standard input, just as a user would pipe an edited copy.
  test::ProcessResult fromTemplate = test::RunPeisim({"run", "-", "--json"}, scenario.out);
  test::ProcessResult builtIn = test::RunPeisim({"run", "--json"});
  ASSERT_EQ(fromTemplate.exitStatus, 0) << fromTemplate.err;
  // Parsed first, so the order of keys and the spacing do not matter, only the values.
  EXPECT_EQ(Json::parse(fromTemplate.out), Json::parse(builtIn.out));
  // The default's four calls: stall 1000, quick test of 16 MiB, fixed value, top of memory.
  Json report = Json::parse(builtIn.out);
  // Stops before the indexes below are used on a shorter list.
  ASSERT_EQ(report["calls"].size(), 4u);
  EXPECT_EQ(report["calls"][0]["service"], "stall");
  EXPECT_EQ(report["calls"][1]["service"], "memory_test");
  EXPECT_EQ(report["calls"][2]["service"], "fixed_value");
  EXPECT_EQ(report["calls"][3]["service"], "top_of_low_usable_memory");
}

TEST(PeisimDefaultTest, TraceAddsEveryEventOneALine) {
  // Three runs of the same default scenario: the plain text gives the length to cut off, the
  // traced text holds the lines to count, and the JSON gives the number of events.
  test::ProcessResult plain = test::RunPeisim({"run"});
  test::ProcessResult traced = test::RunPeisim({"run", "--trace"});
  test::ProcessResult json = test::RunPeisim({"run", "--json"});
  ASSERT_EQ(traced.exitStatus, 0);
  EXPECT_EQ(traced.out.rfind(plain.out, 0), 0u);  // the report, then the trace
  // Each access with the registers it reaches.
  EXPECT_NE(traced.out.find("\n  mmio w32 0xE00F80F0 = 0xFED1C001  ; 0:31.0 RCBA <- 0xFED1C001 "
                            "(EN BA=0xFED1C000)\n"),
            std::string::npos);
  // 0x8000F880 is the enable bit, device 31 shifted left by 11, which is 0xF800, and register 0x80
  // of function 0.
  EXPECT_NE(traced.out.find("\n  io w32 cpu 0xCF8 = 0x8000F880  ; CONFIG_ADDRESS <- 0:31.0 0x80 "
                            "(LPC_IO_DEC LPC_EN)\n"),
            std::string::npos);
  // Left open at the end, because the arguments and the status follow on the same line.
  EXPECT_NE(traced.out.find("\n  call InstallPpi mStallPpiList"), std::string::npos);
  size_t events = Json::parse(json.out)["trace"].size();
  // What is left after the plain report is the trace. The cut goes by length and so relies on the
  // prefix check above.
  std::string trace = traced.out.substr(plain.out.size());
  // One line per event and two line ends that belong to none. An event whose text contained a line
  // break would upset the count. The cast is there because std::count returns a signed number.
  EXPECT_EQ(static_cast<size_t>(std::count(trace.begin(), trace.end(), '\n')), events + 2);
}

// ---------------------------------------------------------------------------------------
// Boards

// The registered boards, the module's own set first, as the build found them.
std::vector<std::string> RegisteredBoards() {
  std::vector<std::string> names;
  // The build supplies the names as one string separated by commas. An empty string gives an empty
  // vector, since the first getline already fails.
  std::istringstream list(PLATFORM_BOARD_NAMES);
  std::string name;
  while (std::getline(list, name, ',')) names.push_back(name);
  return names;
}

// Compares the sequence as well as the names, so the command has to list the boards in the order
// in which the build registered them.
TEST(PeisimBoardTest, BoardsListsEveryRegisteredBoardByName) {
  test::ProcessResult run = test::RunPeisim({"boards"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<std::string> names;
  size_t start = 0;
  while (start < run.out.size()) {
    size_t end = run.out.find('\n', start);
    std::string line = run.out.substr(start, end - start);
    // The name runs up to the first space, and what follows is free text. Without a space find
    // gives npos, and substr takes the whole line.
    names.push_back(line.substr(0, line.find(' ')));
    start = end + 1;
  }
  EXPECT_EQ(names, RegisteredBoards());
}

// Without --board the run is the module's own set's, and names it; every registered board
// runs the default scenario to its end and is named in the report.
TEST(PeisimBoardTest, RunTakesTheBoardsHookSet) {
  std::vector<std::string> boards = RegisteredBoards();
  // front() below has no meaning on an empty list.
  ASSERT_FALSE(boards.empty());
  test::ProcessResult plain = test::RunPeisim({"run", "--json"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  // The first name is the module's own set, so that is the one a run without --board must report.
  EXPECT_EQ(Json::parse(plain.out)["board"], boards.front());
  for (const std::string& board : boards) {
    test::ProcessResult named = test::RunPeisim({"run", "--json", "--board", board});
    // The board's name goes into the message because one loop covers all of them and a bare
    // failure would not tell which one it was.
    ASSERT_EQ(named.exitStatus, 0) << board << ": " << named.err;
    Json report = Json::parse(named.out);
    EXPECT_EQ(report["board"], board);
    EXPECT_EQ(report["entry_status"], "0x0") << board;
    // Naming the default board must change nothing at all, so the whole reports are compared.
    // Other boards bring their own hooks and may differ in everything but the name and the entry
    // status checked above.
    if (board == boards.front()) {
      EXPECT_EQ(report, Json::parse(plain.out));
    }
  }
  test::ProcessResult unknown = test::RunPeisim({"run", "--board", "no-such-board"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_NE(unknown.err.find("no board named \"no-such-board\""), std::string::npos) << unknown.err;
}

// The rows of the table under `title` (lines that start with a number), and its heading.
std::vector<std::string> TableRows(const std::string& report, const std::string& title,
                                   std::string* heading) {
  // If the title is not found, the result is empty and the caller's heading is left as it was, so
  // callers check the rows before they use the heading.
  std::vector<std::string> rows;
  size_t at = report.find(title);
  if (at == std::string::npos) return rows;
  std::istringstream lines(report.substr(at));
  std::string line;
  // Drops the rest of the title line; the line after it holds the column headings.
  std::getline(lines, line);
  std::getline(lines, *heading);
  while (std::getline(lines, line)) {
    size_t first = line.find_first_not_of(' ');
    // A blank line, or one whose first visible character is not a digit, ends the table. Rows
    // therefore have to start with a number, such as an address or an index.
    if (first == std::string::npos || line[first] < '0' || line[first] > '9') break;
    rows.push_back(line);
  }
  return rows;
}

TEST(PeisimDefaultTest, TextColumnsHoldTheLargestSizes) {
  // Memory above 4 GiB of 2^63 bytes and 1 MiB: a size of 8796093022209 MiB in the plan.
  test::ProcessResult run =
      test::RunPeisim({"run", "-"}, R"({"memory": [{"start": "0x100000", "length": "0x7FF00000"},
                                   {"start": "0x100000000", "length": "0x8000000000100000"}]})");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Makes sure that the wide size really is printed, since without it the column checks below
  // would pass without testing anything.
  ASSERT_NE(run.out.find("8796093022209 MiB"), std::string::npos) << run.out;
  for (const char* table : {"Cache plan: effective type", "Cache requests, in order"}) {
    std::string heading;
    std::vector<std::string> rows = TableRows(run.out, table, &heading);
    ASSERT_FALSE(rows.empty()) << table;
    // The offset of this word in the heading is the column in which every row's type has to begin.
    size_t type = heading.find("Type");
    ASSERT_NE(type, std::string::npos) << heading;
    for (const std::string& row : rows) {
      // Keeps the two accesses below within the row: the pair of characters before the column and
      // the one in it.
      ASSERT_GE(row.size(), type + 2) << row;
      // A size cell wider than its column would fill these two spaces or push the type to the
      // right. Together with the next check this covers both overflow and misalignment.
      EXPECT_EQ(row.substr(type - 2, 2), "  ") << table << ": a cell runs into Type\n" << row;
      EXPECT_NE(row[type], ' ') << table << ": Type is not where its heading is\n" << row;
    }
  }
}

// Status 1 keeps a failed output apart from status 2, which stands for unusable input: here the
// scenario was fine and only the picture could not be written.
TEST(PeisimDefaultTest, UnwritableSvgIsAFailureOfItsOwn) {
  test::ProcessResult run = test::RunPeisim({"run", "--svg", "/nonexistent/dir/plan.svg"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err.rfind("peisim: cannot write /nonexistent/dir/plan.svg", 0), 0u) << run.err;
}

}  // namespace
