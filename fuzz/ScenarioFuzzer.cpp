// peisim's scenario reader on any bytes: it either accepts the scenario (peisim's exit
// status 0) or turns it down with a ScenarioError that names the key (exit status 2).
// Any other exception, a crash, a hang or a sanitizer report is a fault. An accepted
// scenario is also run on a fresh board when its service calls are cheap enough for a
// fuzz input (the reader already bounds them to what a peisim run may take).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "sim/Scenario.h"
#if __has_include("sim/ScenarioRun.h")
#include "sim/ScenarioRun.h"
#define FUZZ_RUNS_SCENARIOS 1
#endif

namespace {

constexpr uint64_t kMaxTimerReads = 1u << 16;
constexpr uint64_t kMaxTestedAddresses = 1u << 14;

[[noreturn]] void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, detail);
  std::abort();
}

#ifdef FUZZ_RUNS_SCENARIOS
bool CheapEnough(const sim::Scenario& scenario) {
  uint64_t timerReads = sim::ScriptedTimerReads(scenario.timerReads.size(), scenario.timerStep);
  uint64_t tested = 0;
  for (const sim::CallSpec& call : scenario.calls) {
    if (call.service == sim::Service::Stall) {
      timerReads += sim::StallTimerReads(call.microseconds, scenario.timerStep);
    } else if (call.service == sim::Service::MemoryTest) {
      tested += sim::TestedAddresses(call.begin, call.length, call.operation);
    }
  }
  return timerReads <= kMaxTimerReads && tested <= kMaxTestedAddresses;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    sim::Scenario scenario = sim::ParseScenario(text);
#ifdef FUZZ_RUNS_SCENARIOS
    if (CheapEnough(scenario)) {
      sim::Board board;
      sim::BoardScope scope(board);
      sim::ScenarioRun run(board, std::move(scenario));
      run.Run();
    }
#endif
  } catch (const sim::ScenarioError& error) {
    if (std::string_view(error.what()).empty()) {
      Fail("a scenario error that names nothing", "");
    }
  } catch (const std::exception& error) {
    Fail("the scenario reader threw", error.what());
  }
  return 0;
}
