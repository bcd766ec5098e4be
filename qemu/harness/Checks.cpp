/*
 * Counts each verdict in two file-wide counters and writes it to the debug console as one line.
 * BeginFailLine adds to the same failure counter, so the summary covers both kinds of line.
 */
#include "Checks.h"

#include "Console.h"
#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

// isa-debug-exit at iobase 0xF4: QEMU exits with (value << 1) | 1.
constexpr UINT16 kDebugExitPort = 0xF4;
constexpr UINT32 kDebugExitFailure = 1;

UINT32 passed = 0;
UINT32 failed = 0;

}  // namespace

bool Check(bool ok, const char* format, ...) {
  ok ? ++passed : ++failed;
  Print(ok ? "PASS " : "FAIL ");
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
  Print("\n");
  return ok;
}

void BeginFailLine() {
  ++failed;
  Print("FAIL ");
}

void PrintSummary() {
  Print("%u passed, %u failed\n", passed, failed);
}

UINT32 FailedChecks() {
  return failed;
}

void AbortRun() {
  PrintSummary();
  // QEMU's exit status is (1 << 1) | 1 = 3.
  IoWrite32(kDebugExitPort, kDebugExitFailure);
  // Reached only if the write did not end QEMU; the loop halts again should something wake the
  // processor.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

}  // namespace q35
