// peisim's scenario reader and its writers on any bytes. The reader either accepts the
// scenario (peisim's exit status 0) or turns it down with a ScenarioError that names the
// key (exit status 2). Every accepted scenario then runs on a fresh board, under bounds
// far tighter than peisim's so that each input stays quick; a run that crosses one
// stops as peisim's would, with a RunStopped that names the step. Every run that ends
// goes through every writer: the JSON report must parse as one object, the readable
// report with its trace must be written, and the cache-plan picture must be well-formed
// XML. Any other exception, a crash, a hang or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "XmlCheck.h"
#include "sim/Board.h"
#include "sim/CachePlanSvg.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"

namespace {

// A few default boots' worth of work: the stall of the default scenario fits, and so do
// a memory test of a few hundred words and the pages it writes.
constexpr sim::RunBounds kFuzzBounds = {
    .timerReads = 1u << 16,
    .ramPages = 1u << 9,
    .events = 1u << 16,
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

void CheckWriters(const sim::Board& board, const sim::RunResult& result) {
  std::ostringstream json;
  sim::WriteJsonReport(json, board, result);
  nlohmann::json report = nlohmann::json::parse(json.str(), nullptr, false);
  if (!report.is_object()) {
    Fail("the JSON report is not one JSON object", json.str().substr(0, 2000));
  }

  std::ostringstream text;
  sim::WriteTextReport(text, board, result, /*withTrace=*/true);
  if (text.str().find("\nEntry status ") == std::string::npos) {
    Fail("the readable report has no entry status line", text.str().substr(0, 200));
  }

  std::ostringstream svg;
  sim::WriteCachePlanSvg(svg, board);
  std::string problem;
  if (!fuzz::WellFormedXml(svg.str(), &problem)) {
    Fail("the picture is not well-formed XML", problem);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::Scenario scenario;
  try {
    scenario = sim::ParseScenario(text);
  } catch (const sim::ScenarioError& error) {
    if (std::string_view(error.what()).empty()) {
      Fail("a scenario error that names nothing", "");
    }
    return 0;
  } catch (const std::exception& error) {
    Fail("the scenario reader threw", error.what());
  }

  sim::Board board;
  board.bounds = kFuzzBounds;
  sim::BoardScope scope(board);
  sim::ScenarioRun run(board, std::move(scenario));
  sim::RunResult result;
  try {
    result = run.Run();
  } catch (const sim::RunStopped& stopped) {
    if (std::string_view(stopped.what()).find(": stopped: ") == std::string_view::npos) {
      Fail("a stopped run that does not name its step", stopped.what());
    }
    return 0;
  } catch (const std::exception& error) {
    Fail("the run threw", error.what());
  }
  CheckWriters(board, result);
  return 0;
}
