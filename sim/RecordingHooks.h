// A board hook set for the simulated board: each hook point records its call in the
// trace, then answers as the board's HookScript says, or, with nothing scripted for it,
// as the script's board hook set does (the module's default set unless told otherwise).
//
//   sim::HookScript script;
//   script.Add(sim::CallName::HookProgramGpio, sim::HookAnswer::Handled(EFI_SUCCESS));
//   board.hookScript = &script;
//   PlatformPeimEntryWithHooks(nullptr, board.PeiServices(), &sim::kRecordingHooks);
#pragma once

#include <optional>
#include <vector>

#include "module/interface/Hooks.h"
#include "sim/Trace.h"

namespace sim {

constexpr int kHookPointCount = 8;

struct HookAnswer {
  EFI_STATUS result = HOOK_NOT_HANDLED;
  std::optional<EFI_STATUS> status;  // written through HookStatus when set
  std::optional<UINT32> flag;        // HookBootState only: written through the flag pointer

  // Handled (result 0), reporting `status`.
  static HookAnswer Handled(EFI_STATUS status) { return {0, status, std::nullopt}; }
  // Returns `result` and writes nothing.
  static HookAnswer Returns(EFI_STATUS result) { return {result, std::nullopt, std::nullopt}; }
  static HookAnswer Declined() { return Returns(HOOK_NOT_HANDLED); }
};

// Answers per hook point, one per call in order; once they run out the hook point
// behaves as `boardHooks`. With `repeat`, the last answer holds for every later call.
struct HookScript {
  const PLATFORM_HOOKS* boardHooks = &mPlatformDefaultHooks;
  std::vector<HookAnswer> answers[kHookPointCount];
  bool repeatLast[kHookPointCount] = {};
  size_t used[kHookPointCount] = {};

  void Add(CallName hook, HookAnswer answer) { answers[Index(hook)].push_back(answer); }
  static int Index(CallName hook) {
    return static_cast<int>(hook) - static_cast<int>(CallName::HookModuleEntry);
  }
  // The next answer for the hook point, or null to take the default.
  const HookAnswer* Next(CallName hook);
};

extern const PLATFORM_HOOKS kRecordingHooks;

}  // namespace sim
