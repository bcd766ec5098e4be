/*
 * Fills the interrupt table with the 32 exception stubs and handles what they pass on. A stub's
 * saved registers reach ExceptionDispatch as a frame; it either redirects the frame past the one
 * expected fault or prints the exception and ends the run. The image range set by SetImageRange
 * serves only to show addresses as image offsets.
 */
#include "Interrupts.h"

#include "Checks.h"
#include "Console.h"
#include "Cpu.h"

extern "C" const UINT32 kExceptionStubs[32];
extern "C" const char kProbeWriteInstruction[];
extern "C" const char kProbeWriteRecovery[];

namespace q35 {
namespace {

constexpr UINT32 kPageFault = 14;
constexpr UINT16 kCodeSelector = 0x08;
constexpr UINT8 kInterruptGate32 = 0x8E;  // present, ring 0, 32-bit interrupt gate

struct __attribute__((packed)) IdtEntry {
  UINT16 offsetLow;
  UINT16 selector;
  UINT8 zero;
  UINT8 type;
  UINT16 offsetHigh;
};
static_assert(sizeof(IdtEntry) == 8);

// What the stubs and PUSHA leave on the stack, lowest address first.
struct ExceptionFrame {
  // PUSHA stores EAX first and EDI last, so EDI has the lowest address; the field order must
  // follow the stack exactly.
  UINT32 edi, esi, ebp, espAtPusha, ebx, edx, ecx, eax;
  UINT32 vector;
  UINT32 errorCode;
  UINT32 eip, cs, eflags;
};

IdtEntry idt[32];
UINT32 imageBase = 0;
UINT32 imageSize = 0;

const char* ExceptionName(UINT32 vector) {
  switch (vector) {
    case 0:
      return "divide error";
    case 6:
      return "invalid opcode";
    case 8:
      return "double fault";
    case 13:
      return "general protection";
    case 14:
      return "page fault";
    default:
      return "exception";
  }
}

void PrintLocation(const char* what, UINT32 address) {
  // The lower bound is tested first so that the subtraction cannot wrap. Until a range is set the
  // size is 0 and no address matches.
  if (address >= imageBase && address - imageBase < imageSize) {
    Print(" %s 0x%X (image offset 0x%X)", what, address, address - imageBase);
  } else {
    Print(" %s 0x%X", what, address);
  }
}

}  // namespace

void InstallExceptionHandlers() {
  for (UINT32 vector = 0; vector < 32; ++vector) {
    UINT32 stub = kExceptionStubs[vector];
    idt[vector] = {static_cast<UINT16>(stub), kCodeSelector, 0, kInterruptGate32,
                   static_cast<UINT16>(stub >> 16)};
  }
  // The IDT limit is the offset of the last byte, 32 * 8 - 1 = 255.
  LoadIdt({sizeof(idt) - 1, reinterpret_cast<UINT32>(idt)});
}

void SetImageRange(UINT32 base, UINT32 size) {
  imageBase = base;
  imageSize = size;
}

}  // namespace q35

extern "C" void ExceptionDispatch(q35::ExceptionFrame* frame) {
  using namespace q35;
  // Matching the exact instruction keeps a page fault anywhere else fatal.
  if (frame->vector == kPageFault &&
      frame->eip == reinterpret_cast<UINT32>(kProbeWriteInstruction)) {
    frame->eip = reinterpret_cast<UINT32>(kProbeWriteRecovery);
    return;
  }
  BeginFailLine();
  Print("%s (vector %u, error code 0x%X):", ExceptionName(frame->vector), frame->vector,
        frame->errorCode);
  if (frame->vector == kPageFault) {
    // Bit 1 of a page fault's error code is set for a write; CR2 holds the faulting address.
    PrintLocation((frame->errorCode & 2) != 0 ? "write to" : "read of", ReadCr2());
    Print(",");
  }
  PrintLocation("eip", frame->eip);
  Print("\n");
  AbortRun();
}
