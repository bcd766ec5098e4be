// The harness's verdicts: one line per check on the debug console, PASS or FAIL, and a
// closing "N passed, N failed" line that the test driver looks for.
//
//   Check(status == EFI_SUCCESS, "entry returns EFI_SUCCESS (0x%X)", status);
//   PrintSummary();
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

// Prints "PASS <text>" or "FAIL <text>" and counts it; returns ok.
bool Check(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For a FAIL line printed piece by piece: counts one failure and prints "FAIL ".
void BeginFailLine();
void PrintSummary();
UINT32 FailedChecks();

// Ends the run at once through isa-debug-exit (QEMU then exits with status 3), after
// the summary line; for faults the harness cannot continue from.
[[noreturn]] void AbortRun();

}  // namespace q35
