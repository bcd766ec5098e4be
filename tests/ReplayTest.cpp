// The replay: a run's own report, replayed, agrees; each way a recording can part from
// the module's accesses is named at its index with both sides; reads come from the
// recording and the models' other answers are kept; an access split by the bus and the
// untraced memory of a recorder are understood; unusable recordings are refused by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "PeisimProcess.h"
#include "sim/Board.h"
#include "sim/Replay.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"

namespace {

using Json = nlohmann::json;

// A cold boot with a short stall and the memory information call, so that the timer and
// the foundation's configuration read are in the trace; and one with a memory test.
constexpr const char* kScenario =
    R"({"calls": [{"service": "stall", "microseconds": 20},
                  {"service": "top_of_low_usable_memory"}]})";
// The tested range, 0x1000000 to 0x10003FF, lies below 0xE0000000, so its accesses are among those
// that UntracedMemoryIsLeftToTheModels takes out of the recording.
constexpr const char* kMemoryTestScenario =
    R"({"calls": [{"service": "memory_test", "begin": "0x1000000", "length": "0x400",
                   "operation": "extensive"}]})";

// Makes one run on a board of its own and gives back its JSON report. Without a replay this is the
// recording run; with one, the same steps make the run that is compared.
Json RunReport(const std::string& scenario, sim::Replay* replay = nullptr) {
  sim::Board board;
  sim::BoardScope scope(board);
  // The replay is handed over before the run is built, so that it is in place for the run's first
  // access.
  board.PlayBack(replay);
  sim::ScenarioRun run(board, sim::ParseScenario(scenario));
  sim::RunResult result = run.Run();
  // Recorded events left over can be told only once the run has ended, and the report written
  // below has to hold that verdict, so this stands between the two.
  if (replay != nullptr) replay->Finish();
  std::ostringstream out;
  sim::WriteJsonReport(out, board, result);
  return Json::parse(out.str());
}

// The recording goes through text and the parser, as a file would. The replay is a local of this
// function, so it outlives the board that holds a pointer to it.
Json Replayed(const std::string& scenario, const Json& recording) {
  sim::Replay replay = sim::ParseRecording(recording.dump());
  return RunReport(scenario, &replay);
}

// A trace also holds events that are not bus accesses. The event must have an "op": reading a key
// that is not there from a const Json is undefined.
bool IsAccess(const Json& e) {
  std::string op = e["op"];
  return op == "mmio.read" || op == "mmio.write" || op == "io.read" || op == "io.write";
}

// The index of the first event from `from` on that `match` accepts.
size_t Find(const Json& trace, const std::function<bool(const Json&)>& match, size_t from = 0) {
  // Returns a position in the whole trace, not one counted from `from`, so that a result can be
  // used as an index or, plus one, as the next start.
  for (size_t i = from; i < trace.size(); ++i) {
    if (match(trace[i])) return i;
  }
  // This marks the test failed but does not stop it: the caller goes on with index 0, and later
  // failures may just follow from this one.
  ADD_FAILURE() << "no such event in the trace";
  return 0;
}

size_t FirstOp(const Json& trace, const std::string& op) {
  return Find(trace, [&](const Json& e) { return e["op"] == op; });
}

// Besides the verdict, the two traces must be equal event for event, which needs a run to give the
// same trace each time it is made. The other tests rest on that.
TEST(ReplayTest, OwnReportAgrees) {
  Json report = RunReport(kScenario);
  Json again = Replayed(kScenario, report);
  EXPECT_EQ(again["replay"]["agrees"], true);
  EXPECT_FALSE(again["replay"].contains("index"));
  EXPECT_EQ(again["replay"]["model_differences"], Json::array());
  EXPECT_EQ(again["trace"], report["trace"]);
}

// One change to the recording, and where the replay must see it.
struct PartCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters
  // and digits.
  const char* name;
  // Changes the recording's trace; returns the index where the replay must part.
  size_t (*change)(Json& trace);
  // True when the recording has no event at the index, so that the report's "recorded" is null;
  // `actualEnded` is the same for the run's side.
  bool recordedEnded;
  bool actualEnded;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// bytes.
void PrintTo(const PartCase& c, std::ostream* os) {
  *os << c.name;
}

size_t ChangeWrittenValue(Json& t) {
  size_t i = FirstOp(t, "mmio.write");
  // Flipping bit 0 gives another value whatever was written and still fits the width: 0x60 becomes
  // 0x61.
  t[i]["value"] = sim::Hex(std::stoull(t[i]["value"].get<std::string>(), nullptr, 16) ^ 1);
  return i;
}

size_t ChangeWidth(Json& t) {
  size_t i = Find(t, [](const Json& e) { return e["op"] == "mmio.read" && e["width"] == 32; });
  t[i]["width"] = 16;
  // The parser refuses a value wider than its event, so the 32-bit value is replaced by one that
  // fits 16 bits. The replay must part on the width, not fail to load.
  t[i]["value"] = "0x0";
  return i;
}

size_t ChangeAddress(Json& t) {
  size_t i = FirstOp(t, "mmio.read");
  // Adding 4 keeps the address's alignment, so the event stays a plain access of the same width at
  // another place.
  t[i]["address"] = sim::Hex(std::stoull(t[i]["address"].get<std::string>(), nullptr, 16) + 4);
  return i;
}

size_t ChangeDirection(Json& t) {
  size_t i = FirstOp(t, "io.read");
  // Width, port and value stay as they were, so the direction alone tells the two sides apart.
  t[i]["op"] = "io.write";
  return i;
}

size_t ChangePort(Json& t) {
  size_t i = FirstOp(t, "io.write");
  // This works as a change because the run's first port write goes to a port other than 0x80.
  t[i]["port"] = "0x80";
  return i;
}

// Drops the last access and whatever follows it. With ten events and the last access at index 7,
// `last` goes from 10 to 8, events 7 to 9 are erased and 7 is returned, which is also the new
// size. The trace must hold an access, or the loop would run past its start.
size_t EndEarly(Json& t) {
  size_t last = t.size();
  while (!IsAccess(t[last - 1])) --last;
  t.erase(t.begin() + static_cast<long>(last - 1), t.end());
  return last - 1;
}

// The added read is well formed, so it loads, and the run ends without making it. Its index is the
// length of the trace before the addition.
size_t AddOneMore(Json& t) {
  t.push_back(Json::parse(R"({"op": "io.read", "width": 8, "port": "0x61", "value": "0x0"})"));
  return t.size() - 1;
}

// The read is answered from the recording, so the write the module derives from it
// differs from the recorded one.
size_t ChangeReadBeforeWrite(Json& t) {
  size_t read = Find(t, [](const Json& e) {
    return e["op"] == "mmio.read" && e["address"] == "0xFED1F410" && e["width"] == 32;
  });
  // The read itself cannot differ, since the replay answers it with this value. The difference
  // shows up at the write, so the write's index is returned.
  t[read]["value"] = "0x40";
  return Find(
      t, [](const Json& e) { return e["op"] == "mmio.write" && e["address"] == "0xFED1F410"; },
      read + 1);
}

// Both flags are false where each side has an event at the index and the two events differ.
const PartCase kPartCases[] = {
    {"WrittenValue",       ChangeWrittenValue,    false, false},
    {"Width",              ChangeWidth,           false, false},
    {"Address",            ChangeAddress,         false, false},
    {"Direction",          ChangeDirection,       false, false},
    {"Port",               ChangePort,            false, false},
    {"RecordingEndsEarly", EndEarly,              true,  false},
    {"RecordingHasMore",   AddOneMore,            false, true },
    {"ReadFeedsTheWrite",  ChangeReadBeforeWrite, false, false},
};

class ReplayParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(ReplayParts, AtTheChangeWithBothSides) {
  Json recording = RunReport(kScenario);
  // A copy taken before the change, which edits the recording's trace in place. It tells what the
  // run does at the index.
  Json original = recording["trace"];
  size_t index = GetParam().change(recording["trace"]);
  Json report = Replayed(kScenario, recording);
  const Json& replay = report["replay"];
  // The fields read below describe a difference, so there is no use in going on when the replay
  // agrees.
  ASSERT_EQ(replay["agrees"], false);
  EXPECT_EQ(replay["index"], index);
  if (GetParam().recordedEnded) {
    EXPECT_TRUE(replay["recorded"].is_null());
  } else {
    Json recorded = recording["trace"][index];
    // An event in the trace may carry this key, but the replay's "recorded" side does not, so it
    // is taken off before the comparison.
    recorded.erase("unclaimed");
    EXPECT_EQ(replay["recorded"], recorded);
  }
  if (GetParam().actualEnded) {
    EXPECT_TRUE(replay["actual"].is_null());
  } else {
    ASSERT_TRUE(replay["actual"].is_object());
    // Only the operation is compared with the first run: in ReadFeedsTheWrite the run writes
    // another value than it did there.
    EXPECT_EQ(replay["actual"]["op"], original[index]["op"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Replay, ReplayParts, ::testing::ValuesIn(kPartCases),
                         [](const ::testing::TestParamInfo<PartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReplayTest, ReadsComeFromTheRecordingAndTheModelsOtherAnswerIsKept) {
  Json recording = RunReport(kScenario);
  Json& t = recording["trace"];
  // Bit 6 read as set: the module's OR of bit 5 then writes 0x60, as recorded here too.
  size_t read = Find(t, [](const Json& e) {
    return e["op"] == "mmio.read" && e["address"] == "0xFED1F410" && e["width"] == 32;
  });
  // Makes sure the model answers 0x0 here, so that the 0x40 set next differs from it, and the
  // expected write and the "model" value below hold.
  ASSERT_EQ(t[read]["value"], "0x0");
  t[read]["value"] = "0x40";
  size_t write = Find(
      t, [](const Json& e) { return e["op"] == "mmio.write" && e["address"] == "0xFED1F410"; },
      read + 1);
  // 0x40 | 0x20 is 0x60. Without this change the replay would part at the write, as in
  // ReadFeedsTheWrite.
  t[write]["value"] = "0x60";

  Json report = Replayed(kScenario, recording);
  ASSERT_EQ(report["replay"]["agrees"], true);
  // The new run's trace holds the value the module was given, not the model's 0x0.
  EXPECT_EQ(report["trace"][read]["value"], "0x40");
  // Later reads of the register differ too: the model holds what the module wrote.
  const Json& differences = report["replay"]["model_differences"];
  // Stops the test before differences[0] is read from an empty list.
  ASSERT_FALSE(differences.empty());
  for (const Json& d : differences) EXPECT_EQ(d["address"], "0xFED1F410");
  EXPECT_EQ(differences[0]["width"], 32);
  // Differences are counted by address and width: the register was read once at 32 bits with
  // another answer. "first" below keeps that read's index and both values.
  EXPECT_EQ(differences[0]["reads"], 1);
  EXPECT_EQ(differences[0]["first"], (Json{
                                         {"index",    read  },
                                         {"recorded", "0x40"},
                                         {"model",    "0x0" }
  }));
  // Named as the register decoder names it.
  EXPECT_EQ(differences[0]["register"], "RCRB GCS -> 0x00000040");
}

// How a bus splits the module's unaligned dword at 0x31FF of the chipset block: the read
// into the two aligned dwords around it, the write into its four bytes.
Json SplitUnaligned(const Json& trace, bool bytesInOrder) {
  Json split = Json::array();
  for (const Json& e : trace) {
    if (e["op"] == "mmio.read" && e["address"] == "0xFED1F1FF") {
      uint32_t value =
          static_cast<uint32_t>(std::stoul(e["value"].get<std::string>(), nullptr, 16));
      // The access's lowest byte is the top byte of this dword. A value of 0x11223344 gives
      // 0x44ABCDEF; the low three bytes lie outside the access and are filled with non-zero bits,
      // so that a replay that took them in would be noticed.
      split.push_back({
          {"op",      "mmio.read"                          },
          {"width",   32                                   },
          {"address", "0xFED1F1FC"                         },
          {"value",   sim::Hex((value << 24) | 0x00AB'CDEF)}
      });
      // The other three bytes are the low ones of the next dword: 0x11223344 gives 0x12112233,
      // where 0x12 is again a byte outside the access.
      split.push_back({
          {"op",      "mmio.read"                         },
          {"width",   32                                  },
          {"address", "0xFED1F200"                        },
          {"value",   sim::Hex(0x1200'0000 | (value >> 8))}
      });
    } else if (e["op"] == "mmio.write" && e["address"] == "0xFED1F1FF") {
      uint32_t value =
          static_cast<uint32_t>(std::stoul(e["value"].get<std::string>(), nullptr, 16));
      for (int k = 0; k < 4; ++k) {
        // Address and value use the same byte number, so each byte lands where it belongs in
        // either order. For 0x11223344, 0x44 goes to 0xFED1F1FF and 0x11 to 0xFED1F202; in
        // reverse, the latter comes first.
        int byte = bytesInOrder ? k : 3 - k;
        split.push_back({
            {"op",      "mmio.write"                          },
            {"width",   8                                     },
            {"address", sim::Hex(0xFED1F1FF + byte)           },
            {"value",   sim::Hex((value >> (8 * byte)) & 0xFF)}
        });
      }
    } else {
      // Other events are kept as they are, but their indexes move: a split read adds one event
      // before them and a split write three.
      split.push_back(e);
    }
  }
  return split;
}

// The run still makes the whole accesses, so one event of the run has to match two recorded reads
// or four recorded writes.
TEST(ReplayTest, AccessSplitByTheBusMatchesTheWholeAccess) {
  Json recording = RunReport(kScenario);
  recording["trace"] = SplitUnaligned(recording["trace"], true);
  EXPECT_EQ(Replayed(kScenario, recording)["replay"]["agrees"], true);
}

// The bytes and addresses are the same as in the matching split; their order alone makes the
// replay part. The recorded side is the first byte in the recording, at 0xFED1F202, while the
// run's side is the whole write.
TEST(ReplayTest, SplitWriteOutOfOrderParts) {
  Json recording = RunReport(kScenario);
  recording["trace"] = SplitUnaligned(recording["trace"], false);
  Json replay = Replayed(kScenario, recording)["replay"];
  ASSERT_EQ(replay["agrees"], false);
  EXPECT_EQ(replay["actual"]["address"], "0xFED1F1FF");
  EXPECT_EQ(replay["recorded"]["address"], "0xFED1F202");
}

TEST(ReplayTest, UntracedMemoryIsLeftToTheModels) {
  Json recording = RunReport(kMemoryTestScenario);
  Json devices = Json::array();
  for (const Json& e : recording["trace"]) {
    // `rfind` with position 0 tests whether the operation starts with "mmio.". It comes first so
    // that the address is not read from events that may have none.
    bool ram = e["op"].get<std::string>().rfind("mmio.", 0) == 0 &&
               std::stoull(e["address"].get<std::string>(), nullptr, 16) < 0xE000'0000;
    if (!ram) devices.push_back(e);
  }
  // If nothing had been removed, the rest of the test would prove nothing.
  ASSERT_LT(devices.size(), recording["trace"].size());
  recording["trace"] = devices;
  // The gap is not forgiven by itself: without an "untraced" range the missing memory accesses are
  // a difference.
  EXPECT_EQ(Replayed(kMemoryTestScenario, recording)["replay"]["agrees"], false);

  // The range runs from 0 up to but not including 0xE0000000, the same limit as in the filter
  // above, so it covers exactly the addresses that were taken out.
  recording["untraced"] = Json::array({
      {{"start", "0x0"}, {"length", "0xE0000000"}}
  });
  Json report = Replayed(kMemoryTestScenario, recording);
  EXPECT_EQ(report["replay"]["agrees"], true);
  // The memory test reads back what it wrote although the recording holds none of it, so the
  // answers must have come from the models.
  EXPECT_EQ(report["calls"][0]["status"], "0x0");
}

// Stalls back to back as a q35 run makes them, each stretch only timer reads: a recording
// that names its stretches, made from the run's own report.
const std::vector<uint32_t> kRecordedStalls = {1, 100, 1000, 10000, 1000};

std::string StallScenario(const std::vector<uint32_t>& stalls) {
  Json calls = Json::array();
  for (uint32_t us : stalls)
    calls.push_back({
        {"service",      "stall"},
        {"microseconds", us     }
    });
  // The settings are the same for every list of stalls, so a recording and an edited run differ in
  // their calls alone.
  return Json{
      {"memory_discovered", false             },
      {"pm_timer",          {{"step", "0x40"}}},
      {"calls",             calls             }
  }
      .dump();
}

// Counts and values stand in the report as hex strings; base 16 also accepts the 0x prefix, so
// "0x1F" gives 31.
uint64_t Number(const Json& hex) {
  return std::stoull(hex.get<std::string>(), nullptr, 16);
}

// Works out where each stall begins from the report's own counts. The stalls' timer reads are the
// end of the trace: with 500 events and 120 reads in all, the entry has events 0 to 379 and the
// first stall starts at 380. This holds as long as the calls add nothing else to the trace.
Json StallRecording() {
  Json report = RunReport(StallScenario(kRecordedStalls));
  size_t stalls = 0;
  for (const Json& call : report["calls"]) stalls += Number(call["timer_reads"]);
  size_t first = report["trace"].size() - stalls;
  // The entry takes stretch 0, so the stall at position i of the list is stretch i + 1.
  Json stretches = Json::array({
      {{"stretch", "entry boot_mode 0x0"}, {"first", 0}, {"events", first}}
  });
  for (size_t i = 0; i < kRecordedStalls.size(); ++i) {
    size_t reads = Number(report["calls"][i]["timer_reads"]);
    stretches.push_back({
        {"stretch", "stall " + std::to_string(kRecordedStalls[i])},
        {"first",   first                                        },
        {"events",  reads                                        }
    });
    // The stretches follow one another with no gap, and the last one ends at the end of the trace.
    first += reads;
  }
  return {
      {"trace",     report["trace"]},
      {"stretches", stretches      }
  };
}

TEST(ReplayStretches, OwnStretchesAgree) {
  Json report = Replayed(StallScenario(kRecordedStalls), StallRecording());
  EXPECT_EQ(report["replay"]["agrees"], true) << report["replay"].dump();
}

// One stall of the scenario given another length than the recorded run's.
struct EditedStall {
  const char* name;
  // Position in kRecordedStalls, counted from 0, and so one less than the index of the stretch.
  size_t call;
  uint32_t microseconds;
};

void PrintTo(const EditedStall& c, std::ostream* os) {
  *os << c.name;
}

// The edits cover the first, middle and last stalls, made shorter and longer. 1000 to 999 is so
// small a change that the number of timer reads can stay the same, which leaves the name to tell
// the two apart.
const EditedStall kEditedStalls[] = {
    {"1To10",         0, 10  },
    {"100To1",        1, 1   },
    {"1000To1",       2, 1   },
    {"1000To999",     2, 999 },
    {"1000To2000",    2, 2000},
    {"10000To5000",   3, 5000},
    {"LastOf1000To1", 4, 1   },
};

class ReplayEditedStall : public ::testing::TestWithParam<EditedStall> {};

TEST_P(ReplayEditedStall, DiffersAtItsStretch) {
  Json recording = StallRecording();
  std::vector<uint32_t> stalls = kRecordedStalls;
  // The stalls before this one are unchanged, so the replay has to get through their stretches
  // before it finds the difference.
  stalls[GetParam().call] = GetParam().microseconds;
  Json report = Replayed(StallScenario(stalls), recording);
  const Json& replay = report["replay"];
  ASSERT_EQ(replay["agrees"], false);
  const Json& stretch = replay["stretch"];
  // Skips the entry's stretch: call 2 is stretch 3.
  size_t k = GetParam().call + 1;
  const Json& recorded = recording["stretches"][k];
  EXPECT_EQ(stretch["index"], k);
  EXPECT_EQ(stretch["recorded"], recorded["stretch"]);
  EXPECT_EQ(stretch["actual"], "stall " + std::to_string(GetParam().microseconds));
  EXPECT_EQ(stretch["first"], recorded["first"]);
  EXPECT_EQ(stretch["recorded_events"], recorded["events"]);
  // Taken from the new run's report, since the edited length changes how often the timer is read.
  size_t actual = Number(report["calls"][GetParam().call]["timer_reads"]);
  EXPECT_EQ(stretch["actual_events"], actual);
  // Where the shorter of the two ends; at the stretch's first event when they are alike.
  size_t events = recorded["events"];
  size_t first = recorded["first"];
  // For a stretch that starts at 380 with 60 recorded reads, a run that makes 20 parts at 400, one
  // that makes 90 parts at 440, and one that also makes 60 parts at 380, where just the name
  // differs.
  EXPECT_EQ(replay["index"], actual == events ? first : first + std::min(actual, events));
}

INSTANTIATE_TEST_SUITE_P(Replay, ReplayEditedStall, ::testing::ValuesIn(kEditedStalls),
                         [](const ::testing::TestParamInfo<EditedStall>& info) {
                           return std::string(info.param.name);
                         });

// The recording's stretches moved, the names kept: a stretch must end at its recorded
// event, neither before nor after.
TEST(ReplayStretches, AStretchThatEndsElsewhereDiffersAtItsEnd) {
  Json recording = StallRecording();
  Json& stretches = recording["stretches"];
  // Stall 1000's last read given to the stall 10000 after it.
  size_t end = stretches[3]["first"].get<size_t>() + stretches[3]["events"].get<size_t>();
  // Moves the border between two stretches back by one event and leaves the trace alone. If
  // stretch 3 held events 400 to 459, `end` is 460; it now holds 400 to 458 and stretch 4 starts
  // at 459.
  stretches[3]["events"] = stretches[3]["events"].get<size_t>() - 1;
  stretches[4]["first"] = end - 1;
  stretches[4]["events"] = stretches[4]["events"].get<size_t>() + 1;
  Json replay = Replayed(StallScenario(kRecordedStalls), recording)["replay"];
  ASSERT_EQ(replay["agrees"], false);
  EXPECT_EQ(replay["stretch"]["index"], 3);
  EXPECT_EQ(replay["stretch"]["recorded"], "stall 1000");
  EXPECT_EQ(replay["stretch"]["actual"], "stall 1000");
  // The run still makes the old number of reads, one more than the stretch now has.
  EXPECT_EQ(replay["stretch"]["actual_events"],
            replay["stretch"]["recorded_events"].get<size_t>() + 1);
  EXPECT_EQ(replay["index"], end - 1);
  // The trace does have an event at this index, but it belongs to the next stretch, so the
  // recorded side counts as ended.
  EXPECT_TRUE(replay["recorded"].is_null());
  EXPECT_EQ(replay["actual"]["port"], "0x408");
}

// A log whose "stall 1000" line was damaged to "stall 100": the converter names the stretch
// and the scenario's call alike, but the stretch holds a thousand microseconds' reads, and
// the run's stall ends before its stretch does.
TEST(ReplayStretches, AStallNamedShorterThanItsReadsDiffers) {
  Json recording = StallRecording();
  recording["stretches"][3]["stretch"] = "stall 100";
  std::vector<uint32_t> stalls = kRecordedStalls;
  // The scenario gets the same wrong length as the stretch, so the names agree and the number of
  // reads is what is left to show the difference.
  stalls[2] = 100;
  Json replay = Replayed(StallScenario(stalls), recording)["replay"];
  ASSERT_EQ(replay["agrees"], false);
  EXPECT_EQ(replay["stretch"]["index"], 3);
  EXPECT_EQ(replay["stretch"]["recorded"], "stall 100");
  EXPECT_EQ(replay["stretch"]["actual"], "stall 100");
  EXPECT_LT(replay["stretch"]["actual_events"], replay["stretch"]["recorded_events"]);
  // The run's stall is over while its stretch still has reads, so the run has no event to show.
  EXPECT_TRUE(replay["actual"].is_null());
}

TEST(ReplayStretches, ARecordedStretchTheRunNeverMadeDiffers) {
  Json recording = StallRecording();
  std::vector<uint32_t> stalls = kRecordedStalls;
  // The run now ends one stall early, and the recording's last stretch has no counterpart.
  stalls.pop_back();
  Json replay = Replayed(StallScenario(stalls), recording)["replay"];
  ASSERT_EQ(replay["agrees"], false);
  // With the entry as stretch 0, the last of the five stalls is stretch 5, which equals the number
  // of stalls.
  EXPECT_EQ(replay["stretch"]["index"], kRecordedStalls.size());
  EXPECT_EQ(replay["stretch"]["recorded"], "stall 1000");
  EXPECT_TRUE(replay["stretch"]["actual"].is_null());
  EXPECT_EQ(replay["stretch"]["actual_events"], 0);

  stalls = kRecordedStalls;
  // The other way round: a sixth stall, for which the recording has no stretch.
  stalls.push_back(5);
  replay = Replayed(StallScenario(stalls), recording)["replay"];
  ASSERT_EQ(replay["agrees"], false);
  EXPECT_TRUE(replay["stretch"]["recorded"].is_null());
  EXPECT_EQ(replay["stretch"]["actual"], "stall 5");
  // One past the last recorded event, since the recording was used up before the extra stall
  // began.
  EXPECT_EQ(replay["index"], recording["trace"].size());
}

struct BadRecording {
  const char* name;
  const char* text;
  // The start of the expected message. What follows it, such as the value found, is left open.
  const char* message;
};

void PrintTo(const BadRecording& c, std::ostream* os) {
  *os << c.name;
}

// The messages name the place by key and position, as in trace[0].width, or the key that is not
// there. The rows go from the text as a whole down to single fields.
const BadRecording kBadRecordings[] = {
    {"NotJson",           "{\"trace\": [",                                                 "invalid JSON"                           },
    {"NotAnObject",       "[]",                                                            "recording: expected a JSON object"      },
    {"NoTrace",           "{}",                                                            "recording: no \"trace\""                },
    {"TraceNotAList",     R"({"trace": 5})",                                               "trace: expected a list"                 },
    {"EventNotAnObject",  R"({"trace": [7]})",                                             "trace[0]: expected an object"           },
    {"UnknownOp",         R"({"trace": [{"op": "dma.read"}]})",                            "trace[0].op: unknown"                   },
    {"BadWidth",
     R"({"trace": [{"op": "mmio.read", "width": 12, "address": "0x0", "value": "0x0"}]})", "trace[0].width: expected 8, 16 or 32"   },
    {"PortMissing",       R"({"trace": [{"op": "io.read", "width": 8, "value": "0x0"}]})",
     "trace[0]: no \"port\""                                                                                                        },
    {"PortTooLarge",
     R"({"trace": [{"op": "io.read", "width": 8, "port": "0x10000", "value": "0x0"}]})",   "trace[0].port: a port is at most 0xFFFF"},
    {"ValueTooWide",
     R"({"trace": [{"op": "io.write", "width": 8, "port": "0x80", "value": "0x100"}]})",   "trace[0].value: wider than 8 bits"      },
    {"AddressNotANumber",
     R"({"trace": [{"op": "mmio.write", "width": 8, "address": "zz", "value": "0x1"}]})",  "trace[0].address: expected an integer"  },
    {"UntracedNotAList",  R"({"trace": [], "untraced": {}})",                              "untraced: expected a list"              },
    {"UntracedNoLength",  R"({"trace": [], "untraced": [{"start": "0x0"}]})",
     "untraced[0]: no \"length\""                                                                                                   },
};

class UnusableRecording : public ::testing::TestWithParam<BadRecording> {};

TEST_P(UnusableRecording, IsRefusedByKey) {
  try {
    sim::ParseRecording(GetParam().text);
    // Reached when the parser did not throw. An exception of another type is not caught here and
    // fails the test as well.
    ADD_FAILURE() << "accepted";
  } catch (const sim::RecordingError& e) {
    // `rfind` from position 0 gives 0 just when the message starts with the expected text; the
    // full message is printed on failure.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().message, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Replay, UnusableRecording, ::testing::ValuesIn(kBadRecordings),
                         [](const ::testing::TestParamInfo<BadRecording>& info) {
                           return std::string(info.param.name);
                         });

// The command line: --replay adds the key and the text line, exit 0 whether or not the
// traces agree, 2 for an unusable recording.
TEST(PeisimReplayCli, ReplayKeyTextLineAndExitStatus) {
  test::ScratchDir dir;
  std::string scenario = dir.File("scenario.json");
  std::string recording = dir.File("recording.json");
  test::WriteWhole(scenario, kScenario);
  test::ProcessResult recorded = test::RunPeisim({"run", scenario, "--json"});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.err;
  // The program's own output is used as the recording with no conversion in between.
  test::WriteWhole(recording, recorded.out);

  test::ProcessResult json = test::RunPeisim({"run", scenario, "--replay", recording, "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(Json::parse(json.out)["replay"]["agrees"], true);
  test::ProcessResult text = test::RunPeisim({"run", scenario, "--replay", recording});
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_NE(text.out.find("Replay           agrees with the recording's"), std::string::npos)
      << text.out;

  // Starts again from the first output, which was not changed, and then overwrites the same
  // recording file.
  Json changed = Json::parse(recorded.out);
  size_t i = FirstOp(changed["trace"], "io.write");
  changed["trace"][i]["port"] = "0x80";
  test::WriteWhole(recording, changed.dump());
  text = test::RunPeisim({"run", scenario, "--replay", recording});
  EXPECT_EQ(text.exitStatus, 0);
  // The expected text stops after the "w" that begins the width, so the test does not depend on
  // the width of that write.
  EXPECT_NE(text.out.find("Replay           differs at trace[" + std::to_string(i) +
                          "]: recorded io.write w"),
            std::string::npos)
      << text.out;

  test::WriteWhole(recording, R"({"trace": 1})");
  test::ProcessResult bad = test::RunPeisim({"run", scenario, "--replay", recording});
  EXPECT_EQ(bad.exitStatus, 2);
  // The whole error text is compared: it names the recording file first, then the key and the
  // value found there.
  EXPECT_EQ(bad.err, "replay: " + recording + ": trace: expected a list of events, got 1\n");
  // A file that cannot be opened gives the same exit status as one that cannot be used.
  bad = test::RunPeisim({"run", scenario, "--replay", dir.File("missing.json")});
  EXPECT_EQ(bad.exitStatus, 2);
}

}  // namespace
