#include "StackProbe.h"

#include "Console.h"
#include "Hpet.h"
#include "Stretch.h"

namespace q35 {
namespace {

constexpr UINT32 kPaint = 0xC0DE'57AC;

// The call on a probe stack that runs now: where its arguments begin, and the lowest stack
// pointer seen on a call from it into the harness.
struct OwnFrames {
  UINT32 stackBottom;
  UINT32 argumentsStart;
  UINT32 lowest;
};
OwnFrames* gRunning = nullptr;
ProbeStack* gRunningStack = nullptr;
// How many harness functions are running inside the current probe call: 0 while the called
// code (never compiled with the hook) runs its own instructions.
UINT32 gHarnessDepth = 0;
// Whether the harness was built with the hooks at all.
bool gHooked = false;

}  // namespace

// Every harness function calls these on entry and exit. An entry while gHarnessDepth is 0
// comes straight from the called code: the entered function's frame pointer lies 4 bytes
// below the return address, and the caller's stack pointer before its call 4 bytes above.
// Only the probe stack counts: the harness's own code around the call runs on another.
extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void*, void*) {
  gHooked = true;
  if (gRunning != nullptr && gHarnessDepth++ == 0) {
    // The hook's own frame pointer points at the entered function's.
    const UINT32 entered = *static_cast<const UINT32*>(__builtin_frame_address(0));
    const UINT32 callerStack = entered + 8;
    if (callerStack >= gRunning->stackBottom && callerStack < gRunning->lowest) {
      gRunning->lowest = callerStack;
    }
  }
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {
  if (gRunning != nullptr && gHarnessDepth != 0) {
    --gHarnessDepth;
  }
}

ProbeStack gCallStack;
ProbeStack gCallbackStack;

void ProbeStack::Paint() {
  for (UINT32 i = kWords - kPaintedWords; i < kWords; ++i) {
    words[i] = kPaint;
  }
}

UINT32 ProbeStack::TakeOwnDeepest() {
  UINT32 deepest = ownDeepest;
  if (gRunningStack == this && gRunning->argumentsStart - gRunning->lowest > deepest) {
    deepest = gRunning->argumentsStart - gRunning->lowest;
  }
  ownDeepest = 0;
  return deepest;
}

void PrintOwnStack(const char* name, ProbeStack& stack) {
  const UINT32 deepest = stack.TakeOwnDeepest();
  if (gHooked) {
    Print("own stack %s %u bytes\n", name, deepest);
  }
}

UINT32 ProbeStack::HighWater() const {
  UINT32 lowest = kWords - kPaintedWords;
  if (words[lowest] != kPaint) {
    return kWords * 4;
  }
  while (lowest < kWords && words[lowest] == kPaint) {
    ++lowest;
  }
  return (kWords - lowest) * 4;
}

CallResult CallOnProbeStack(ProbeStack& stack, const void* function, UINT32 count,
                            const UINT32* args, UINT64* hpetTicks) {
  stack.Paint();
  // The marks lie outside the timed part, so that a marked call times as an unmarked one.
  bool marked = TakeArmedStretch();
  if (marked) MarkStretchBegins();
  const UINT32 argumentsStart = reinterpret_cast<UINT32>(stack.Top()) - 4 * count;
  OwnFrames own = {reinterpret_cast<UINT32>(&stack.words[0]), argumentsStart, argumentsStart};
  OwnFrames* const outer = gRunning;
  ProbeStack* const outerStack = gRunningStack;
  const UINT32 outerDepth = gHarnessDepth;
  gRunning = &own;
  gRunningStack = &stack;
  gHarnessDepth = 0;
  UINT64 start = hpetTicks != nullptr ? HpetCounter() : 0;
  UINT32 value = CallOnStack(stack.Top(), function, count, args);
  if (hpetTicks != nullptr) {
    *hpetTicks = HpetCounter() - start;
  }
  gRunning = outer;
  gRunningStack = outerStack;
  gHarnessDepth = outerDepth;
  if (marked) MarkStretchEnds();
  const UINT32 ownBytes = argumentsStart - own.lowest;
  stack.ownDeepest = ownBytes > stack.ownDeepest ? ownBytes : stack.ownDeepest;
  return {value, stack.HighWater(), ownBytes};
}

}  // namespace q35
