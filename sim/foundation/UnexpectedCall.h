// The members of the services table and of the PPIs that the simulated board does not
// implement: each is a function that records its call in the trace of the board in
// scope and fails the run. None is null, so a stray call is reported, not a crash.
//
//   table.ReInstallPpi = sim::UnexpectedCall<"EFI_PEI_SERVICES.ReInstallPpi">;
#pragma once

#include <cstddef>

#include "module/platform/PiTypes.h"
#include "sim/Trace.h"

namespace sim {

// The trace unexpected calls go to; the board in scope sets it (BoardScope).
void SetUnexpectedCallTrace(Trace* trace);
Trace* UnexpectedCallTrace();
// Records the call of `member`; with no trace in scope, says so and stops the program.
void RecordUnexpectedCall(const char* member);

template <size_t N>
struct MemberName {
  constexpr MemberName(const char (&name)[N]) {  // NOLINT: implicit on purpose
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  char text[N];
};

// Any member's stand-in: the calling convention lets the caller pass whatever arguments
// the member takes, and the caller removes them again.
template <MemberName Name>
EFI_STATUS EFIAPI UnexpectedCall() {
  RecordUnexpectedCall(Name.text);
  return EFI_UNSUPPORTED;
}

// The stand-in for a member with a type of its own.
template <MemberName Name, typename Result, typename... Arguments>
Result EFIAPI UnexpectedTypedCall(Arguments...) {
  RecordUnexpectedCall(Name.text);
  return static_cast<Result>(EFI_UNSUPPORTED);
}

}  // namespace sim
