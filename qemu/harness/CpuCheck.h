// The processor the run needs, checked before anything else runs. The module programs
// MTRRs through MSRs, and the harness and the module are compiled for a P6-class processor
// (they use CMOV); on an older one the first such instruction faults, and so does the
// fault handler's own report, for ever. The check uses only the oldest 32-bit
// instructions and stops the run with one line instead.
//
// Each entry calls it from assembly, before any compiled code (an entry hook of the
// instrumented build included):
//
//   call StopUnlessTheCpuSuffices
#pragma once

// Returns when CPUID reports CMOV, MTRRs and MSRs; otherwise prints "FAIL cpu: ..." and the
// summary on the debug console and ends the run through isa-debug-exit.
extern "C" void StopUnlessTheCpuSuffices();
