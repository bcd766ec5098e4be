// peisim on hostile inputs and in hostile surroundings, as a process: scenarios that are
// malformed, huge, deep, or written to cost as much as a run may; outputs that cannot be
// written (a full device, a closed stream, a file-size limit) or that name the wrong file.
// Each run is checked for its exit status, its one line on standard error, that no file
// is left half written (the scenario untouched, an old picture replaced whole or left as
// it was, no temporary file left behind, no half report), and for what it cost: its peak
// memory and time, against what a run may cost. The figures of every run are printed,
// the worst at the end.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PeisimProcess.h"
#include "sim/Scenario.h"
#include "sim/Trace.h"

namespace {

using Json = nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What one run may cost: no accepted scenario needs more than 512 MiB resident in the
// Release build or 30 s of processor time under the sanitizers (whose own bookkeeping
// takes the memory that the second figure allows). Processor time, since it is what the
// run needs whatever else the machine is doing; the wall clock only catches a hang.
constexpr double kMaxResidentMiB = kSanitized ? 2048 : 512;
constexpr double kMaxProcessorSeconds = 30;
constexpr double kMaxWallSeconds = 4 * kMaxProcessorSeconds;
// An error line quotes only part of what it complains about.
constexpr size_t kMaxErrorLine = 300;

const char kOldPicture[] = "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>old</title></svg>\n";

// Where standard output goes.
enum class Stdout { File, Null, Full, Closed };

// A scenario's text, or the function that writes it: the largest scenarios (13 to 16 MiB
// each) are written only by the case that runs them, not by every process the tests start.
class ScenarioText {
 public:
  ScenarioText(std::string text) : text_(std::move(text)) {}
  ScenarioText(const char* text) : text_(text) {}
  ScenarioText(std::string (*write)()) : write_(write) {}
  std::string Text() const { return write_ != nullptr ? write_() : text_; }

 private:
  std::string text_;
  std::string (*write_)() = nullptr;
};

struct HostileCase {
  const char* name;
  // The arguments after the program; SCENARIO, SVG and REPORT stand for the files of the
  // scratch directory (the scenario, an existing picture, the file standard output goes to).
  std::vector<std::string> args;
  ScenarioText scenario;  // the scenario file, which is standard input too
  Stdout stdoutTo;
  long long fileSizeLimit;  // bytes, -1 for none
  int exitStatus;
  const char* line;  // the start of the one line on standard error; nullptr: none
};

std::string Repeated(const std::string& item, size_t count) {
  std::string out;
  out.reserve(item.size() * count);
  for (size_t i = 0; i < count; ++i) out += item;
  return out;
}

const std::string kDefault = sim::DefaultScenarioJson();
const std::string kLongText = Repeated("a", 100'000);

std::string QuickTest(uint64_t begin, uint64_t length) {
  return R"({"service": "memory_test", "begin": )" + std::to_string(begin) + R"(, "length": )" +
         std::to_string(length) + R"(, "operation": "quick"})";
}

// `count` quick tests each over RAM from 0 to 3.5 GiB, each 4 KiB further on, so that
// each one writes pages the ones before it did not.
std::string QuickTestsOverAllRam(int count) {
  std::string calls;
  for (int k = 0; k < count; ++k) {
    calls += (k == 0 ? "" : ", ") + QuickTest(0x1000u * k, 0xDFF0'0000u);
  }
  return R"({"calls": [)" + calls + "]}";
}

// As costly as a scenario may be: two quick passes over all RAM (28664 pages), an
// extensive test of 3 MiB (the tested addresses up to their bound, a trace past its
// limit), a stall close to the timer-read bound, and every other call.
const std::string kCostliest =
    R"({"calls": [)" + QuickTest(0, 0xDFF0'0000u) + ", " + QuickTest(0x1000, 0xDFF0'0000u) + R"(,
    {"service": "memory_test", "begin": "0x1000000", "length": "0x300000",
     "operation": "extensive"},
    {"service": "stall", "microseconds": 4500000},
    {"service": "fixed_value"}, {"service": "top_of_low_usable_memory"},
    {"service": "reset"}]})";

// Every list of a scenario as long as it may be, and 16 MiB of text padded out with
// spaces: the most values a scenario holds, well within what the reader takes.
std::string LargestScenario() {
  std::string reads = Repeated("\"0xFFFFFFFF\", ", 65535) + "1";
  std::string answers = Repeated(R"({"result": "0x0", "status": "0x0"}, )", 1023) + "{}";
  std::string hooks;
  for (int i = 0; i < sim::kCallNameCount; ++i) {
    auto name = static_cast<sim::CallName>(i);
    if (!sim::IsHook(name)) continue;
    hooks += (hooks.empty() ? "\"" : ", \"") + std::string(sim::ToString(name)) + "\": [" +
             answers + "]";
  }
  std::string memory = Repeated(R"({"start": "0x100000", "length": "0x1000"}, )", 1023) +
                       R"({"start": 0, "length": "0xA0000"})";
  std::string faults = Repeated(R"({"service": "SetCache", "nth": 100000, "status": 3}, )", 1023) +
                       R"({"service": "SetFlag", "nth": 100000, "status": 3})";
  std::string ramFaults = Repeated(R"({"address": "0x7F000000", "value": 0}, )", 255) +
                          R"({"address": "0x7F000004", "value": 0})";
  std::string calls = Repeated(R"({"service": "fixed_value"}, )", 1023) +
                      R"({"service": "top_of_low_usable_memory"})";
  std::string text = R"({"pm_timer": {"reads": [)" + reads + R"(]}, "hooks": {)" + hooks +
                     R"(}, "memory": [)" + memory + R"(], "faults": [)" + faults +
                     R"(], "ram_faults": [)" + ramFaults + R"(], "calls": [)" + calls + "]}";
  return text + std::string(sim::kMaxScenarioBytes - text.size(), ' ');
}

// Seven million values in one list, far past what the reader takes.
std::string LargestListOfValues() {
  return R"({"pm_timer": {"reads": [)" + Repeated("1,", 7'000'000) + "1]}}";
}

// A million and a half nests of lists four deep.
std::string LargestNestOfLists() {
  return R"({"calls": [)" + Repeated("[[[[]]]],", 1'500'000) + "[]]}";
}

// clang-format off
const HostileCase kCases[] = {
    // Failed writes: one line naming what and why, exit 1, nothing left half written.
    {"JsonToFullDevice", {"run", "SCENARIO", "--json"}, kDefault, Stdout::Full, -1, 1,
     "peisim: cannot write the report to standard output: No space left on device"},
    {"TraceToFullDevice", {"run", "SCENARIO", "--trace"}, kDefault, Stdout::Full, -1, 1,
     "peisim: cannot write the report to standard output: No space left on device"},
    {"TextToClosedStdout", {"run", "SCENARIO"}, kDefault, Stdout::Closed, -1, 1,
     "peisim: cannot write the report to standard output: Bad file descriptor"},
    {"PictureWithClosedStdout", {"run", "SCENARIO", "--svg", "SVG"}, kDefault, Stdout::Closed, -1,
     1, "peisim: cannot write the report to standard output: Bad file descriptor"},
    {"TemplateToFullDevice", {"scenario"}, "", Stdout::Full, -1, 1,
     "peisim: cannot write to standard output: No space left on device"},
    {"HelpToFullDevice", {"--help"}, "", Stdout::Full, -1, 1,
     "peisim: cannot write to standard output: No space left on device"},
    {"ReportOverFileSizeLimit", {"run", "SCENARIO", "--json"}, kDefault, Stdout::File, 4096, 1,
     "peisim: cannot write the report to standard output: File too large"},
    {"PictureOverFileSizeLimit", {"run", "SCENARIO", "--svg", "SVG"}, kDefault, Stdout::Null, 4096,
     1, "peisim: cannot write "},
    {"PictureToFullDevice", {"run", "SCENARIO", "--svg", "/dev/full"}, kDefault, Stdout::Null, -1,
     1, "peisim: cannot write /dev/full: No space left on device"},
    {"PictureInMissingDirectory", {"run", "SCENARIO", "--svg", "/nonexistent/dir/plan.svg"},
     kDefault, Stdout::Null, -1, 1,
     "peisim: cannot write /nonexistent/dir/plan.svg: No such file or directory"},

    // Outputs that name the wrong file: refused before the run.
    {"PictureOverScenario", {"run", "SCENARIO", "--svg", "SCENARIO"}, kDefault, Stdout::File, -1,
     2, "peisim: --svg "},
    {"PictureOverScenarioOnStdin", {"run", "-", "--svg", "SCENARIO"}, kDefault, Stdout::File, -1,
     2, "peisim: --svg "},
    {"PictureToStdoutWithJson", {"run", "SCENARIO", "--json", "--svg", "/dev/stdout"}, kDefault,
     Stdout::File, -1, 2, "peisim: --svg /dev/stdout: that is standard output"},
    {"PictureToTheReportFile", {"run", "SCENARIO", "--svg", "REPORT"}, kDefault, Stdout::File, -1,
     2, "peisim: --svg "},
    {"ReportOverScenario", {"run", "REPORT"}, "", Stdout::File, -1, 2,
     "peisim: standard output is the scenario file"},
    {"PictureWithEmptyPath", {"run", "SCENARIO", "--svg", ""}, kDefault, Stdout::File, -1, 2,
     "peisim: --svg: an empty path names no file"},
    {"PictureToNullDevice", {"run", "SCENARIO", "--svg", "/dev/null"}, kDefault, Stdout::Null, -1,
     0, nullptr},

    // Inputs that are not scenarios, or say one thing twice.
    {"EndlessInput", {"run", "/dev/zero"}, "", Stdout::File, -1, 2,
     "scenario: larger than 16777216 bytes"},
    {"DirectoryAsScenario", {"run", "/"}, "", Stdout::File, -1, 2,
     "scenario: cannot read /: Is a directory"},
    {"NestedTenThousandDeep", {"run", "-"}, Repeated("[", 10'000) + Repeated("]", 10'000),
     Stdout::File, -1, 2, "scenario: nesting deeper than 32 levels"},
    {"TruncatedScenario", {"run", "-"}, kDefault.substr(0, kDefault.size() / 2), Stdout::File, -1,
     2, "scenario: invalid JSON: parse error"},
    {"DuplicateTopLevelKey", {"run", "-"}, R"({"boot_mode": "x", "boot_mode": 1})", Stdout::File,
     -1, 2, "scenario: boot_mode: given twice"},
    {"DuplicateKeyInAList", {"run", "-"},
     R"({"calls": [{"service": "reset"}, {"service": "stall", "microseconds": 1,
                    "microseconds": 2}]})",
     Stdout::File, -1, 2, "scenario: calls[1].microseconds: given twice"},
    {"DuplicateKeyInAHookAnswer", {"run", "-"},
     R"({"hooks": {"HookBoardInit": [{}, {"result": 0, "result": 1}]}})", Stdout::File, -1, 2,
     "scenario: hooks.HookBoardInit[1].result: given twice"},

    // Offending text far too long to quote whole.
    {"HugeUnknownKey", {"run", "-"}, "{\"" + kLongText + "\": 1}", Stdout::File, -1, 2,
     "scenario: aaaaaaaaaa"},
    {"HugeUnknownHook", {"run", "-"}, "{\"hooks\": {\"" + kLongText + "\": {}}}", Stdout::File, -1,
     2, "scenario: hooks.aaaaaaaaaa"},
    {"HugeDuplicateKey", {"run", "-"}, "{\"" + kLongText + "\": 1, \"" + kLongText + "\": 2}",
     Stdout::File, -1, 2, "scenario: aaaaaaaaaa"},
    {"HugeStringValue", {"run", "-"}, "{\"boot_mode\": \"" + kLongText + "\"}", Stdout::File, -1,
     2, "scenario: boot_mode: expected an integer"},
    {"HugeUnterminatedString", {"run", "-"}, "{\"boot_mode\": \"" + kLongText, Stdout::File, -1, 2,
     "scenario: invalid JSON: parse error"},
    {"HugeMissingFileName", {"run", "/nonexistent/" + kLongText}, "", Stdout::File, -1, 2,
     "scenario: cannot read /nonexistent/aaaa"},
    {"HugeUnknownOption", {"run", "--" + kLongText}, "", Stdout::File, -1, 2, "peisim: "},

    // What a run costs: bounded as it goes, or refused before.
    {"SixtyFourQuickTestsOverAllRam", {"run", "-", "--json"}, QuickTestsOverAllRam(64),
     Stdout::File, -1, 2,
     "scenario: calls[2] (memory_test): stopped: the run wrote to more than 32768 pages"},
    {"TwoQuickTestsOverAllRam", {"run", "-", "--json", "--svg", "SVG"}, QuickTestsOverAllRam(2),
     Stdout::File, -1, 0, nullptr},
    {"ExtensiveTestPastTheAddressBound", {"run", "-"},
     R"({"calls": [{"service": "memory_test", "begin": 0, "length": "0xDFF00000",
                    "operation": "extensive"}]})",
     Stdout::File, -1, 2, "scenario: calls[0].length: the memory tests of a run may touch"},
    {"StallPastTheTimerReadBound", {"run", "-"},
     R"({"calls": [{"service": "stall", "microseconds": 5000000}]})", Stdout::File, -1, 2,
     "scenario: calls[0] (stall): stopped: the run read the PM timer more than 16777216 times"},
    // 15,728,741 reads, within the bound: counted, not estimated from the time asked.
    {"LongStallAfterRepeatedReadings", {"run", "-", "--json"},
     R"({"pm_timer": {"reads": ["0x800000", "0x800000", "0x800001", "0x900000"]},
         "calls": [{"service": "stall", "microseconds": 4686400}]})",
     Stdout::File, -1, 0, nullptr},
    {"CostliestScenarioAsJson", {"run", "-", "--json", "--svg", "SVG"}, kCostliest, Stdout::File,
     -1, 0, nullptr},
    {"CostliestScenarioWithTrace", {"run", "-", "--trace"}, kCostliest, Stdout::File, -1, 0,
     nullptr},
    {"LargestScenario", {"run", "-", "--json"}, LargestScenario, Stdout::File, -1, 0, nullptr},
    {"LargestListOfValues", {"run", "-"},
     LargestListOfValues, Stdout::File, -1, 2, "scenario: more than 262144 values"},
    {"LargestNestOfLists", {"run", "-"}, LargestNestOfLists, Stdout::File, -1, 2,
     "scenario: more than 262144 values"},
};
// clang-format on

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

struct Figures {
  int exitStatus = -1;
  double residentMiB = 0;
  double wallSeconds = 0;
  double seconds = 0;  // processor time
};

// The worst figures over the cases this process ran.
struct Worst {
  Figures memory, time;
  std::string memoryCase, timeCase;
};
Worst gWorst;

std::string Substitute(const std::string& arg, const test::ScratchDir& dir) {
  if (arg == "SCENARIO") return dir.File("scenario.json");
  if (arg == "SVG") return dir.File("plan.svg");
  if (arg == "REPORT") return dir.File("report.txt");
  return arg;
}

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

bool WellFormedXml(const std::string& path) {
  test::ProcessResult xml =
      test::RunProcess({"/usr/bin/python3", "-c",
                        "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", path},
                       "");
  return xml.exitStatus == 0;
}

class PeisimHostileInputTest : public ::testing::TestWithParam<HostileCase> {
 public:
  static void TearDownTestSuite() {
    if (!gWorst.memoryCase.empty()) {
      std::printf("[ figures  ] worst memory %.1f MiB (%s), worst processor time %.2f s (%s)%s\n",
                  gWorst.memory.residentMiB, gWorst.memoryCase.c_str(), gWorst.time.seconds,
                  gWorst.timeCase.c_str(), kSanitized ? ", sanitized build" : "");
    }
  }
};

TEST_P(PeisimHostileInputTest, OneLineNothingHalfWrittenAndBoundedCost) {
  const HostileCase& c = GetParam();
  const std::string scenario = c.scenario.Text();
  test::ScratchDir dir;
  std::string scenarioPath = dir.File("scenario.json");
  std::string svgPath = dir.File("plan.svg");
  std::string reportPath = dir.File("report.txt");
  std::string figuresPath = dir.File("figures");
  test::WriteWhole(scenarioPath, scenario);
  test::WriteWhole(svgPath, kOldPicture);

  std::vector<std::string> argv = {MEASURED_RUN_PATH};
  if (c.fileSizeLimit >= 0) {
    argv.push_back("--file-size-limit");
    argv.push_back(std::to_string(c.fileSizeLimit));
  }
  if (c.stdoutTo == Stdout::Closed) argv.push_back("--close-stdout");
  argv.push_back(figuresPath);
  argv.push_back("--");
  argv.push_back(PEISIM_PATH);
  for (const std::string& arg : c.args) argv.push_back(Substitute(arg, dir));

  const char* stdoutPath = c.stdoutTo == Stdout::File   ? reportPath.c_str()
                           : c.stdoutTo == Stdout::Full ? "/dev/full"
                                                        : "/dev/null";
  test::ProcessResult run = test::RunProcess(argv, "", stdoutPath, scenarioPath.c_str());

  Figures figures;
  ASSERT_EQ(std::sscanf(test::ReadWhole(figuresPath).c_str(), "%d %lf %lf %lf", &figures.exitStatus,
                        &figures.residentMiB, &figures.wallSeconds, &figures.seconds),
            4)
      << run.err;
  figures.residentMiB /= 1024;
  std::printf("[ figures  ] %s: exit %d, %.1f MiB, %.2f s processor, %.2f s wall\n", c.name,
              figures.exitStatus, figures.residentMiB, figures.seconds, figures.wallSeconds);
  if (figures.residentMiB > gWorst.memory.residentMiB) {
    gWorst.memory = figures;
    gWorst.memoryCase = c.name;
  }
  if (figures.seconds > gWorst.time.seconds) {
    gWorst.time = figures;
    gWorst.timeCase = c.name;
  }

  // How it ended, and what it said.
  EXPECT_EQ(figures.exitStatus, c.exitStatus) << run.err;
  if (c.line == nullptr) {
    EXPECT_EQ(run.err, "");
  } else {
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err.substr(0, 400);
    EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err.substr(0, 400);
    EXPECT_LE(run.err.size(), kMaxErrorLine) << run.err.substr(0, 400);
  }

  // Nothing lost, nothing half written.
  EXPECT_EQ(test::ReadWhole(scenarioPath), scenario) << "the scenario file changed";
  std::string picture = test::ReadWhole(svgPath);
  if (picture != kOldPicture) {
    EXPECT_TRUE(WellFormedXml(svgPath)) << "a half-written picture";
  }
  bool writesPicture = std::find(c.args.begin(), c.args.end(), "SVG") != c.args.end();
  if (c.exitStatus == 0 && writesPicture) {
    EXPECT_NE(picture, kOldPicture) << "the picture was not written";
  }
  if (c.stdoutTo == Stdout::File) {
    std::string report = test::ReadWhole(reportPath);
    if (c.exitStatus != 0) {
      EXPECT_EQ(report, "") << "a half report is left in the file";
    } else if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
      EXPECT_TRUE(Json::accept(report)) << "the report is not one JSON object";
    }
  }
  std::set<std::string> expected = {"scenario.json", "plan.svg", "figures"};
  if (c.stdoutTo == Stdout::File) expected.insert("report.txt");
  EXPECT_EQ(Entries(dir.File("")), expected) << "a temporary file was left behind";

  // What it cost.
  EXPECT_LE(figures.residentMiB, kMaxResidentMiB);
  EXPECT_LE(figures.seconds, kMaxProcessorSeconds);
  EXPECT_LE(figures.wallSeconds, kMaxWallSeconds);
}

INSTANTIATE_TEST_SUITE_P(Runs, PeisimHostileInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
