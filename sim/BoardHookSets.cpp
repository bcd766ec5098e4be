#include "BoardHookSets.h"

#include "boards/q35/Q35Board.h"

namespace sim {
namespace {

constexpr BoardHookSet kBoardHookSets[] = {
    {"default", "the module's own set: GPIO table, LPC decode and both Super I/O devices",
     &mPlatformDefaultHooks},
    {"q35",     "QEMU's q35 machine: no GPIO block, no Super I/O; opens COM1's LPC decode only",
     &mQ35BoardHooks       },
};

}  // namespace

std::span<const BoardHookSet> BoardHookSets() {
  return kBoardHookSets;
}

const BoardHookSet& DefaultBoardHookSet() {
  return kBoardHookSets[0];
}

const BoardHookSet* FindBoardHookSet(std::string_view name) {
  for (const BoardHookSet& set : kBoardHookSets) {
    if (name == set.name) {
      return &set;
    }
  }
  return nullptr;
}

}  // namespace sim
