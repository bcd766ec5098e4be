// Processor instructions the harness needs beyond the module's primitives: control
// registers, RDMSR, CPUID and the descriptor-table loads.
//
//   UINT64 value = ReadMsr(0x250);
//   WriteCr0(ReadCr0() | kCr0WriteProtect);
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

constexpr UINT32 kCr0WriteProtect = 1u << 16;
// Setting this bit while cache disable is clear raises a general-protection fault, so the two must
// be changed with care for each other.
constexpr UINT32 kCr0NotWriteThrough = 1u << 29;
constexpr UINT32 kCr0CacheDisable = 1u << 30;
constexpr UINT32 kCr0Paging = 1u << 31;
constexpr UINT32 kCr4PageSizeExtensions = 1u << 4;

inline UINT32 ReadCr0() {
  UINT32 value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(value));
  return value;
}
// The memory clobber keeps the compiler from moving memory accesses across the write, which can
// change caching, paging or write protection.
inline void WriteCr0(UINT32 value) {
  __asm__ __volatile__("mov %0, %%cr0" : : "r"(value) : "memory");
}
// Holds the linear address of the last page fault; another page fault overwrites it.
inline UINT32 ReadCr2() {
  UINT32 value;
  __asm__ __volatile__("mov %%cr2, %0" : "=r"(value));
  return value;
}
inline UINT32 ReadCr3() {
  UINT32 value;
  __asm__ __volatile__("mov %%cr3, %0" : "=r"(value));
  return value;
}
// Loading CR3 also drops the non-global TLB entries, even when the value is unchanged.
inline void WriteCr3(UINT32 value) {
  __asm__ __volatile__("mov %0, %%cr3" : : "r"(value) : "memory");
}
inline UINT32 ReadCr4() {
  UINT32 value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(value));
  return value;
}
inline void WriteCr4(UINT32 value) {
  __asm__ __volatile__("mov %0, %%cr4" : : "r"(value) : "memory");
}

// RDMSR returns the high half in EDX and the low half in EAX. An index the processor does not
// implement raises a general-protection fault.
inline UINT64 ReadMsr(UINT32 index) {
  UINT32 low, high;
  __asm__ __volatile__("rdmsr" : "=a"(low), "=d"(high) : "c"(index));
  return (UINT64{high} << 32) | low;
}

struct CpuidResult {
  UINT32 eax, ebx, ecx, edx;
};
// ECX is set to 0 so that a leaf with subleaves gives its first one.
inline CpuidResult Cpuid(UINT32 leaf) {
  CpuidResult r;
  __asm__ __volatile__("cpuid"
                       : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                       : "a"(leaf), "c"(0));
  return r;
}
// These three are bits of EDX from leaf 1.
constexpr UINT32 kCpuidPse = 1u << 3;
constexpr UINT32 kCpuidMsr = 1u << 5;
constexpr UINT32 kCpuidMtrr = 1u << 12;

// LIDT reads six bytes, with the base at offset 2; unpacked, the base would sit at offset 4. The
// limit is the table size minus one, 0x7FF for 256 gates of 8 bytes.
struct __attribute__((packed)) DescriptorTablePointer {
  UINT16 limit;
  UINT32 base;
};
inline void LoadIdt(const DescriptorTablePointer& pointer) {
  __asm__ __volatile__("lidt %0" : : "m"(pointer) : "memory");
}

}  // namespace q35
