#include "BoardHookSets.h"

namespace sim {

// BoardHookSets() itself is generated from the board registrations (boards/CMakeLists.txt),
// with the module's own set first.
const BoardHookSet& DefaultBoardHookSet() {
  return BoardHookSets().front();
}

const BoardHookSet* FindBoardHookSet(std::string_view name) {
  for (const BoardHookSet& set : BoardHookSets()) {
    if (name == set.name) {
      return &set;
    }
  }
  return nullptr;
}

}  // namespace sim
