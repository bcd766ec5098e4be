#include "Caching.h"

#include "module/platform/HardwarePrimitives.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/Cpu.h"

namespace q35 {
namespace {

constexpr UINT32 IA32_MTRRCAP = 0xFE;
constexpr UINT32 IA32_MTRR_PHYSBASE0 = 0x200;
constexpr UINT32 IA32_MTRR_DEF_TYPE = 0x2FF;
constexpr UINT64 kMtrrEnable = 1u << 11;
constexpr UINT64 kMaskValid = 1u << 11;
constexpr UINT64 kWriteProtected = 5;
constexpr UINT64 kWriteBack = 6;
constexpr UINT32 kOneMiB = 0x10'0000;
constexpr UINT32 kDefaultPhysicalBits = 36;

UINT32 PhysicalAddressBits() {
  if (Cpuid(0x8000'0000).eax >= 0x8000'0008) {
    return Cpuid(0x8000'0008).eax & 0xFF;
  }
  return kDefaultPhysicalBits;
}

}  // namespace

bool EnableCaching(const MemoryMap& map, UINT32 romBase, UINT32 romSize) {
  UINT32 variableCount = static_cast<UINT32>(ReadMsr(IA32_MTRRCAP) & 0xFF);
  UINT64 addressMask = (UINT64{1} << PhysicalAddressBits()) - 1;
  UINT64 top = map.UsableEnd(kOneMiB) & ~UINT64{kOneMiB - 1};
  // The low RAM from 0 in power-of-two pieces, the largest first.
  UINT64 base = 0;
  UINT32 used = 0;
  while (base < top && used < variableCount) {
    UINT64 size = UINT64{1} << (63 - __builtin_clzll(top - base));
    while ((base & (size - 1)) != 0) {
      size >>= 1;
    }
    AsmWriteMsr64(IA32_MTRR_PHYSBASE0 + 2 * used, base | kWriteBack);
    AsmWriteMsr64(IA32_MTRR_PHYSBASE0 + 2 * used + 1, (~(size - 1) & addressMask) | kMaskValid);
    Print("caching: variable MTRR %u: 0x%llX + 0x%llX write-back\n", used, base, size);
    base += size;
    ++used;
  }
  // The code runs from flash: cached as write-protected, like the module's flash window.
  bool romCached =
      used < variableCount && (romSize & (romSize - 1)) == 0 && (romBase & (romSize - 1)) == 0;
  if (romCached) {
    AsmWriteMsr64(IA32_MTRR_PHYSBASE0 + 2 * used, romBase | kWriteProtected);
    AsmWriteMsr64(IA32_MTRR_PHYSBASE0 + 2 * used + 1,
                  (~UINT64{romSize - 1} & addressMask) | kMaskValid);
    Print("caching: variable MTRR %u: 0x%X + 0x%X write-protected\n", used, romBase, romSize);
    ++used;
  }
  for (UINT32 i = used; i < variableCount; ++i) {
    AsmWriteMsr64(IA32_MTRR_PHYSBASE0 + 2 * i + 1, 0);
  }
  AsmWriteMsr64(IA32_MTRR_DEF_TYPE, kMtrrEnable);  // uncached elsewhere; fixed ranges off
  WriteCr0(ReadCr0() & ~(kCr0CacheDisable | kCr0NotWriteThrough));
  return Check(base >= top && romCached,
               "caching: RAM below 0x%llX write-back and the ROM write-protected in %u variable "
               "MTRRs, the rest uncached, CR0.CD and CR0.NW clear (CR0 0x%08X)",
               top, used, ReadCr0());
}

}  // namespace q35
