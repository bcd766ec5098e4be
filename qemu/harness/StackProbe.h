// Stack high-water marks: a call runs on a stack of its own that is painted with a
// pattern first; afterwards the lowest word that no longer holds the pattern tells how
// deep the call went, arguments and return address included.
//
//   UINT32 args[] = {0, reinterpret_cast<UINT32>(PeiServices)};
//   CallResult r = CallOnProbeStack(gEntryStack, entry, 2, args);
//   Print("stack entry %u bytes\n", r.stackBytes);
#pragma once

#include "module/platform/PiTypes.h"

extern "C" UINT32 CallOnStack(void* top, const void* function, UINT32 count, const UINT32* args);

namespace q35 {

struct ProbeStack {
  static constexpr UINT32 kWords = 0x4000;  // 64 KiB
  alignas(16) UINT32 words[kWords];

  void Paint();
  // Bytes from the top down to the lowest word that lost the pattern.
  UINT32 HighWater() const;
  void* Top() { return &words[kWords]; }
};

struct CallResult {
  UINT32 value;  // EAX
  UINT32 stackBytes;
};

// Paints `stack`, calls function(args...) on it and measures it. With `hpetTicks`, the
// call alone (not the painting) is timed on the HPET main counter.
CallResult CallOnProbeStack(ProbeStack& stack, const void* function, UINT32 count,
                            const UINT32* args, UINT64* hpetTicks = nullptr);

// The stacks the harness measures on: one for the entry and the services, one for the
// notification callbacks (which run inside InstallPpi, itself maybe on the first).
extern ProbeStack gCallStack;
extern ProbeStack gCallbackStack;

}  // namespace q35
