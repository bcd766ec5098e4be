// Stack high-water marks: a call runs on a stack of its own that is painted with a
// pattern first; afterwards the lowest word that no longer holds the pattern tells how
// deep the call went, arguments and return address included.
//
//   UINT32 args[] = {0, reinterpret_cast<UINT32>(PeiServices)};
//   CallResult r = CallOnProbeStack(gEntryStack, entry, 2, args);
//   Print("stack entry %u bytes\n", r.stackBytes);
//
// The painted mark also holds the harness's frames below the module's. To tell the module's
// own apart, the multiboot run's harness is compiled with -finstrument-functions and frame
// pointers: on entry into any harness function straight from the called code, the hook
// notes the stack pointer the call left (see StackProbe.cpp), and
//   PrintOwnStack("entry", gCallStack);
// prints "own stack entry 104 bytes". The ROM runs are built without the hooks (they cost
// the KVM run's stall bound its margin) and print no such figure.
#pragma once

#include "module/platform/PiTypes.h"

extern "C" UINT32 CallOnStack(void* top, const void* function, UINT32 count, const UINT32* args);

namespace q35 {

struct ProbeStack {
  static constexpr UINT32 kWords = 0x4000;  // 64 KiB
  // Only the top is painted and read back: under KVM on a nested host every access to the
  // stack's words costs microseconds, and the deepest call measured here (a callback with
  // the harness's frames under it) takes 2.4 KiB. A call that reaches the painted part's
  // lowest word measures as the whole stack.
  static constexpr UINT32 kPaintedWords = 0x800;  // 8 KiB
  alignas(16) UINT32 words[kWords];

  void Paint();
  // Bytes from the top down to the lowest word that lost the pattern.
  UINT32 HighWater() const;
  void* Top() { return &words[kWords]; }
  // The deepest the module's own frames went (CallResult::ownBytes) over the calls on this
  // stack since the last take, a call still running on it included; starts again from 0.
  UINT32 TakeOwnDeepest();

  UINT32 ownDeepest;
};

struct CallResult {
  UINT32 value;  // EAX
  UINT32 stackBytes;
  // The module's own frames: the deepest the stack stood, from the call's arguments down,
  // when the called code entered the harness (a service, a PPI of another module), with
  // the arguments it pushed for that call; 0 when it never did.
  UINT32 ownBytes;
};

// Paints `stack`, calls function(args...) on it and measures it. With `hpetTicks`, the
// call alone (not the painting) is timed on the HPET main counter.
// Prints the module's own frames over the calls on `stack` since the last print, when the
// harness was built to measure them.
void PrintOwnStack(const char* name, ProbeStack& stack);

CallResult CallOnProbeStack(ProbeStack& stack, const void* function, UINT32 count,
                            const UINT32* args, UINT64* hpetTicks = nullptr);

// The stacks the harness measures on: one for the entry and the services, one for the
// notification callbacks (which run inside InstallPpi, itself maybe on the first).
extern ProbeStack gCallStack;
extern ProbeStack gCallbackStack;

}  // namespace q35
