#include "StackProbe.h"

#include "Hpet.h"
#include "Stretch.h"

namespace q35 {
namespace {

constexpr UINT32 kPaint = 0xC0DE'57AC;

}  // namespace

ProbeStack gCallStack;
ProbeStack gCallbackStack;

void ProbeStack::Paint() {
  for (UINT32 i = 0; i < kWords; ++i) {
    words[i] = kPaint;
  }
}

UINT32 ProbeStack::HighWater() const {
  UINT32 lowest = 0;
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
  UINT64 start = hpetTicks != nullptr ? HpetCounter() : 0;
  UINT32 value = CallOnStack(stack.Top(), function, count, args);
  if (hpetTicks != nullptr) {
    *hpetTicks = HpetCounter() - start;
  }
  if (marked) MarkStretchEnds();
  return {value, stack.HighWater()};
}

}  // namespace q35
