// The board hook sets the simulator can run, by name: the module's own set first, then every
// other board's, as the registrations under boards/ give them (the list is generated from
// them). peisim lists them (peisim boards) and runs one (--board NAME).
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

// Every registered board, the module's own set first.
std::span<const BoardHookSet> BoardHookSets();
// The module's own set.
const BoardHookSet& DefaultBoardHookSet();
// The set of that name, or null.
const BoardHookSet* FindBoardHookSet(std::string_view name);

}  // namespace sim
