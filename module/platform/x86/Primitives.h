// The hardware primitives as single IA32 instructions, inlined at every call site.
// Included through HardwarePrimitives.h when PLATFORM_X86_PRIMITIVES is defined.
#pragma once

#include "../PiTypes.h"

// A register may sit at any address (the chipset block has a dword at 0x31FF), so the
// wider accesses go through types of alignment 1: an unaligned address is then defined
// for the compiler too, and the processor, which takes unaligned loads and stores, still
// makes exactly one access of the full width.
using UNALIGNED_UINT16 = UINT16 __attribute__((aligned(1), may_alias));
using UNALIGNED_UINT32 = UINT32 __attribute__((aligned(1), may_alias));

inline UINT8 MmioRead8(UINT32 Address) {
  return *reinterpret_cast<volatile const UINT8*>(static_cast<UINTN>(Address));
}
inline UINT16 MmioRead16(UINT32 Address) {
  return *reinterpret_cast<volatile const UNALIGNED_UINT16*>(static_cast<UINTN>(Address));
}
inline UINT32 MmioRead32(UINT32 Address) {
  return *reinterpret_cast<volatile const UNALIGNED_UINT32*>(static_cast<UINTN>(Address));
}
inline VOID MmioWrite8(UINT32 Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8*>(static_cast<UINTN>(Address)) = Value;
}
inline VOID MmioWrite16(UINT32 Address, UINT16 Value) {
  *reinterpret_cast<volatile UNALIGNED_UINT16*>(static_cast<UINTN>(Address)) = Value;
}
inline VOID MmioWrite32(UINT32 Address, UINT32 Value) {
  *reinterpret_cast<volatile UNALIGNED_UINT32*>(static_cast<UINTN>(Address)) = Value;
}

inline UINT8 IoRead8(UINT16 Port) {
  UINT8 value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(Port) : "memory");
  return value;
}
inline UINT16 IoRead16(UINT16 Port) {
  UINT16 value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(Port) : "memory");
  return value;
}
inline UINT32 IoRead32(UINT16 Port) {
  UINT32 value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(Port) : "memory");
  return value;
}
inline VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}
inline VOID IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}
inline VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

inline VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)),
                         "d"(static_cast<UINT32>(Value >> 32))
                       : "memory");
}
inline VOID AsmInvd() {
  __asm__ __volatile__("invd" : : : "memory");
}
