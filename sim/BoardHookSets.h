// The board hook sets the simulator can run, by name: "default", the module's own set, and
// every board folder's set. peisim lists them (peisim boards) and runs one (--board NAME).
//
//   const sim::BoardHookSet* q35 = sim::FindBoardHookSet("q35");
//   sim::ScenarioRun run(board, std::move(scenario), *q35);
#pragma once

#include <span>
#include <string_view>

#include "module/interface/Hooks.h"

namespace sim {

struct BoardHookSet {
  const char* name;
  const char* summary;  // one line: what the board does differently
  const PLATFORM_HOOKS* hooks;
};

std::span<const BoardHookSet> BoardHookSets();
// The module's own set, "default".
const BoardHookSet& DefaultBoardHookSet();
// The set of that name, or null.
const BoardHookSet* FindBoardHookSet(std::string_view name);

}  // namespace sim
