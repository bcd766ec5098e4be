// The readers of recordings and reports, the replay and the diff on any bytes. The replay
// and the diff read a file alike: either both take it, or both turn it down with the same
// one-line reason. A recording taken is replayed against the default scenario on a fresh
// board, under tight bounds, and its verdict written in both report forms; a report taken
// is diffed with itself (it must agree) and with the default run's report, and the
// comparison written. Any other exception, a crash, a hang or a sanitizer report is a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "sim/Board.h"
#include "sim/Replay.h"
#include "sim/ReplayReport.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"
#include "sim/TraceDiff.h"

namespace {

constexpr sim::RunBounds kFuzzBounds = {
    .timerReads = 1u << 16,
    .ramPages = 1u << 9,
    .events = 1u << 16,
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool OneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos && text.size() < 400;
}

// The default scenario's report, to diff against: made once.
const sim::DiffSide& DefaultRun() {
  static const sim::DiffSide side = [] {
    sim::Board board;
    sim::BoardScope scope(board);
    sim::ScenarioRun run(board, sim::DefaultScenario());
    sim::RunResult result = run.Run();
    std::ostringstream json;
    sim::WriteJsonReport(json, board, result);
    return sim::ParseDiffSide(json.str());
  }();
  return side;
}

void Replay(sim::Replay& replay) {
  sim::Board board;
  board.bounds = kFuzzBounds;
  sim::BoardScope scope(board);
  board.PlayBack(&replay);
  sim::ScenarioRun run(board, sim::DefaultScenario());
  try {
    run.Run();
  } catch (const sim::RunStopped&) {
    return;  // peisim's exit status 2: the run crossed a bound
  }
  replay.Finish();
  std::string json = sim::ReplayJson(replay).dump();
  if (!nlohmann::json::parse(json, nullptr, false).is_object()) {
    Fail("the replay's JSON is not an object", json.substr(0, 2000));
  }
  std::string line = sim::ReplayLine(replay);
  if (line.find('\n') != std::string::npos) {
    Fail("the replay's line is not one line", line.substr(0, 2000));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> replayRefused;
  std::optional<sim::Replay> replay;
  try {
    replay.emplace(sim::ParseRecording(text));
  } catch (const sim::RecordingError& e) {
    replayRefused = e.what();
  }
  std::optional<std::string> diffRefused;
  std::optional<sim::DiffSide> side;
  try {
    side.emplace(sim::ParseDiffSide(text));
  } catch (const sim::TraceFileError& e) {
    diffRefused = e.what();
  }
  if (replayRefused != diffRefused) {
    Fail("the replay and the diff read the input differently",
         replayRefused.value_or("taken") + " / " + diffRefused.value_or("taken"));
  }
  if (replayRefused) {
    if (!OneLine(*replayRefused)) Fail("the refusal is not one short line", *replayRefused);
    return 0;
  }
  Replay(*replay);

  sim::TraceDiff same = sim::DiffTraces(*side, *side);
  if (!same.Agree()) {
    Fail("a report differs from itself", std::to_string(same.divergences[0].a));
  }
  sim::TraceDiff diff = sim::DiffTraces(*side, DefaultRun());
  std::ostringstream out;
  sim::WriteTraceDiff(out, "A", "B", *side, DefaultRun(), diff);
  return 0;
}
