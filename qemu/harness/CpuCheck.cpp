/*
 * Tests for CPUID, then for the needed feature bits, and either returns or reports the failure and
 * ends the run. It has its own port output because the shared console code is built for the
 * processor still being tested. The report goes out in pieces through Put and PutHex, followed by
 * a summary line in the form the harness normally prints.
 */
#include "CpuCheck.h"

#include "module/platform/PiTypes.h"

// Everything here is compiled for the 80386: no instruction it runs may fault on the
// processors that it turns away.
#pragma GCC target("arch=i386")

namespace {

constexpr UINT16 kDebugConsolePort = 0xE9;
constexpr UINT16 kDebugExitPort = 0xF4;
constexpr UINT32 kDebugExitFailure = 1;
constexpr UINT32 kEflagsId = 1u << 21;
// CPUID leaf 1, EDX.
constexpr UINT32 kFeatureMsr = 1u << 5;
constexpr UINT32 kFeatureMtrr = 1u << 12;
constexpr UINT32 kFeatureCmov = 1u << 15;
// All three bits must be present: 0x20 | 0x1000 | 0x8000 = 0x9020.
constexpr UINT32 kNeeded = kFeatureMsr | kFeatureMtrr | kFeatureCmov;

// The attribute keeps the instrumented build from adding hook calls here, which would run code
// before the check is done.
__attribute__((no_instrument_function)) void Put(const char* text) {
  for (; *text != '\0'; ++text) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(*text), "Nd"(kDebugConsolePort));
  }
}

// Fills the digits from the right, lowest four bits first: 0x1A puts A at index 9 and 1 at index
// 8, and the zeros before them stay.
__attribute__((no_instrument_function)) void PutHex(UINT32 value) {
  char digits[11] = "0x00000000";
  for (int i = 9; i >= 2; --i, value >>= 4) {
    digits[i] = "0123456789ABCDEF"[value & 0xF];
  }
  Put(digits);
}

// Whether EFLAGS.ID can be changed: the processor has CPUID.
__attribute__((no_instrument_function)) bool HasCpuid() {
  UINT32 before;
  UINT32 after;
  // The flags are saved, written back with ID flipped and read again; the last push and pop
  // restore the original flags.
  __asm__ __volatile__(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl %2, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      : "i"(kEflagsId)
      : "cc");
  return ((before ^ after) & kEflagsId) != 0;
}

// Leaf 0 returns the highest basic leaf in EAX, so leaf 1 is asked for only if it exists. A result
// of 0 means no features.
__attribute__((no_instrument_function)) UINT32 Leaf1Edx() {
  UINT32 eax = 0;
  __asm__ __volatile__("cpuid" : "+a"(eax) : : "ebx", "ecx", "edx");
  if (eax < 1) {
    return 0;
  }
  UINT32 edx;
  eax = 1;
  __asm__ __volatile__("cpuid" : "+a"(eax), "=d"(edx) : : "ebx", "ecx");
  return edx;
}

}  // namespace

extern "C" __attribute__((no_instrument_function)) void StopUnlessTheCpuSuffices() {
  bool cpuid = HasCpuid();
  // Without CPUID the features are 0, so the test below fails and no CPUID instruction runs.
  UINT32 features = cpuid ? Leaf1Edx() : 0;
  if ((features & kNeeded) == kNeeded) {
    return;
  }
  Put("FAIL cpu: ");
  if (cpuid) {
    Put("CPUID 1 EDX ");
    PutHex(features);
    Put(" lacks");
    if ((features & kFeatureCmov) == 0) Put(" CMOV");
    if ((features & kFeatureMtrr) == 0) Put(" MTRR");
    if ((features & kFeatureMsr) == 0) Put(" MSR");
  } else {
    Put("no CPUID");
  }
  Put(": the module and this harness need a P6-class processor (QEMU's -cpu qemu32,+mtrr)\n");
  Put("0 passed, 1 failed\n");
  __asm__ __volatile__("outl %0, %w1" : : "a"(kDebugExitFailure), "Nd"(kDebugExitPort));
  // Keeps the processor from returning into code it cannot run if the exit port does not answer.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}
