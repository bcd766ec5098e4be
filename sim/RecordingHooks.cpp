/*
 * Puts a recording layer between the module's hook points and whatever answers them. The functions
 * in kRecordingHooks hand their arguments to RunHook, which logs the call in the board's trace,
 * asks the HookScript for an answer and falls back to the board's own hook set. The script hangs
 * on the current board and keeps its place between calls, so its answers are used up in the order
 * the hook is called.
 */
#include "RecordingHooks.h"

#include "sim/Board.h"

namespace sim {

const HookAnswer* HookScript::Next(CallName hook) {
  // The index goes straight into the arrays, so `hook` must be one of the eight hook points.
  int i = Index(hook);
  if (used[i] < answers[i].size()) {
    // The pointer leads into the vector; a later Add for the same hook point may move the answers
    // and leave it dangling.
    return &answers[i][used[i]++];
  }
  // Leaves `used` alone. With two answers and repeat set, calls one and two take them in turn and
  // the third gets the second again.
  if (repeatLast[i] && !answers[i].empty()) {
    return &answers[i].back();
  }
  return nullptr;
}

namespace {

// What a hook point does when nothing is scripted for it.
const PLATFORM_HOOKS& BoardHooks() {
  // script->boardHooks must not be kRecordingHooks: with nothing scripted, the default would call
  // back into RunHook without end.
  const HookScript* script = CurrentBoard().hookScript;
  return script != nullptr ? *script->boardHooks : mPlatformDefaultHooks;
}

// Records the hook call, runs the scripted answer or the default, and completes the
// event with the result and the value behind HookStatus.
template <typename Default>
EFI_STATUS RunHook(CallName hook, EFI_STATUS* hookStatus, UINT32* flag, uint64_t extra,
                   const EFI_GUID* guid, Default runDefault) {
  // hookStatus must not be null, since it is read back below whichever branch runs; `flag` is null
  // for hooks that have none.
  Board& board = CurrentBoard();
  Event event;
  event.op = Op::Call;
  event.call = hook;
  event.hasStatus = true;
  event.args[1] = extra;
  if (guid != nullptr) {
    event.guid = *guid;
  }
  // Added before the hook runs, so whatever the default does to the board comes after its call in
  // the trace.
  long index = board.trace.Add(std::move(event));

  EFI_STATUS result;
  const HookAnswer* answer = board.hookScript ? board.hookScript->Next(hook) : nullptr;
  if (answer != nullptr) {
    // An answer without a status leaves the caller's value in place, and that value is what gets
    // recorded.
    if (answer->status) {
      *hookStatus = *answer->status;
    }
    if (answer->flag && flag != nullptr) {
      *flag = *answer->flag;
    }
    result = answer->result;
  } else {
    result = runDefault();
  }
  // Looked up again by index, because events added by the default may have moved the stored one.
  // When there is no event to fill in, the hook's result is still returned.
  if (Event* e = board.trace.At(index)) {
    e->status = result;
    e->args[0] = *hookStatus;
    if (flag != nullptr) {
      // Replaces the `extra` stored before the run; BootState, which has a flag, passes 0 there.
      e->args[1] = *flag;
    }
  }
  return result;
}

EFI_STATUS EFIAPI ModuleEntry(EFI_PEI_FILE_HANDLE f, const EFI_PEI_SERVICES** s, EFI_STATUS* st) {
  return RunHook(CallName::HookModuleEntry, st, nullptr, 0, nullptr,
                 [&] { return BoardHooks().HookModuleEntry(f, s, st); });
}
EFI_STATUS EFIAPI InstallStallPpi(const EFI_PEI_SERVICES** s, const EFI_PEI_PPI_DESCRIPTOR* l,
                                  EFI_STATUS* st) {
  return RunHook(CallName::HookInstallStallPpi, st, nullptr, 0, nullptr,
                 [&] { return BoardHooks().HookInstallStallPpi(s, l, st); });
}
EFI_STATUS EFIAPI ProgramGpio(const EFI_PEI_SERVICES** s, EFI_STATUS* st) {
  return RunHook(CallName::HookProgramGpio, st, nullptr, 0, nullptr,
                 [&] { return BoardHooks().HookProgramGpio(s, st); });
}
EFI_STATUS EFIAPI BootState(const EFI_PEI_SERVICES** s, UINT32* flag, EFI_STATUS* st) {
  return RunHook(CallName::HookBootState, st, flag, 0, nullptr,
                 [&] { return BoardHooks().HookBootState(s, flag, st); });
}
EFI_STATUS EFIAPI InstallPlatformPpis(const EFI_PEI_SERVICES** s, const EFI_PEI_PPI_DESCRIPTOR* l,
                                      EFI_STATUS* st) {
  return RunHook(CallName::HookInstallPlatformPpis, st, nullptr, 0, nullptr,
                 [&] { return BoardHooks().HookInstallPlatformPpis(s, l, st); });
}
EFI_STATUS EFIAPI RegisterNotify(const EFI_PEI_SERVICES** s, const EFI_GUID* g,
                                 EFI_PEIM_NOTIFY_ENTRY_POINT n, EFI_STATUS* st) {
  return RunHook(CallName::HookRegisterNotify, st, nullptr, 0, g,
                 [&] { return BoardHooks().HookRegisterNotify(s, g, n, st); });
}
EFI_STATUS EFIAPI AfterChipsetControl(const EFI_PEI_SERVICES** s, UINT32 phase, EFI_STATUS* st) {
  // The phase travels as `extra` and stays in args[1], as there is no flag to overwrite it.
  return RunHook(CallName::HookAfterChipsetControl, st, nullptr, phase, nullptr,
                 [&] { return BoardHooks().HookAfterChipsetControl(s, phase, st); });
}
EFI_STATUS EFIAPI BoardInit(EFI_PEI_FILE_HANDLE f, const EFI_PEI_SERVICES** s, EFI_STATUS* st) {
  return RunHook(CallName::HookBoardInit, st, nullptr, 0, nullptr,
                 [&] { return BoardHooks().HookBoardInit(f, s, st); });
}

}  // namespace

// Designated initializers must keep the order in which PLATFORM_HOOKS declares its members.
const PLATFORM_HOOKS kRecordingHooks = {
    .HookModuleEntry = ModuleEntry,
    .HookInstallStallPpi = InstallStallPpi,
    .HookProgramGpio = ProgramGpio,
    .HookBootState = BootState,
    .HookInstallPlatformPpis = InstallPlatformPpis,
    .HookRegisterNotify = RegisterNotify,
    .HookAfterChipsetControl = AfterChipsetControl,
    .HookBoardInit = BoardInit,
};

}  // namespace sim
