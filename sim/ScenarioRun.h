// Runs a scenario on a simulated board: sets the board up as the scenario says, calls the
// module's entry with the recording hook set, installs permanent memory, then makes the
// scenario's service calls through the PPIs the module published.
//
//   sim::Board board;
//   sim::BoardScope scope(board);
//   sim::ScenarioRun run(board, sim::ParseScenario(text));   // or (..., *FindBoardHookSet("q35"))
//   sim::RunResult result = run.Run();
//
// A call whose PPI the module did not install reports EFI_NOT_FOUND and does nothing else.
// A run that crosses one of the board's bounds (board.bounds) stops there: Run() throws
// RunStopped naming the step ("calls[3]: stopped: ...", "the entry: stopped: ...").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/BoardHookSets.h"
#include "sim/RecordingHooks.h"
#include "sim/Scenario.h"

namespace sim {

struct CallResult {
  Service service;
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<uint32_t> value;         // fixed_value, top_of_low_usable_memory
  std::optional<uint64_t> errorAddress;  // memory_test, when the module wrote it
  std::optional<uint64_t> timerReads;    // stall
  CallSpec spec;
};

struct RunResult {
  const char* board = "";  // the name of the board hook set that ran
  EFI_STATUS entryStatus = EFI_SUCCESS;
  EFI_BOOT_MODE bootModeAtEntry = BOOT_WITH_FULL_CONFIGURATION;
  std::optional<EFI_STATUS> callbackStatus;  // the memory-discovered callback's result
  std::vector<CallResult> calls;
};

class ScenarioRun {
 public:
  // The board must be fresh and in scope (BoardScope) for Run(). Hook points that the
  // scenario does not script behave as `hooks` does.
  ScenarioRun(Board& board, Scenario scenario, const BoardHookSet& hooks = DefaultBoardHookSet());
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  // Presets hardware, Foundation and other modules' PPIs; Run() does it first.
  void Apply();
  RunResult Run();

  const Scenario& GetScenario() const { return scenario_; }

 private:
  CallResult Call(const CallSpec& spec);
  // Where the board replays a recording: the stretches of module code the run makes.
  void BeginStretch(std::string name);
  void EndStretch(bool ran);

  Board& board_;
  Scenario scenario_;
  const BoardHookSet& hooks_;
  HookScript script_;
  bool applied_ = false;
};

}  // namespace sim
