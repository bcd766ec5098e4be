// The memory-discovered callback as the processor and CachePpi saw it: the fixed-range
// MTRRs read back (each cleared beforehand, so only the callback's write can put its
// value there), IA32_MTRR_FIX16K_A0000 left alone, every cache request printed, and every
// MTRR read back and printed with the address space evaluated from them, for the driver to
// hold against peisim's.
#include "Checks.h"
#include "Console.h"
#include "Cpu.h"
#include "Foundation.h"
#include "HarnessSteps.h"
#include "Mtrrs.h"
#include "OtherModulePpis.h"
#include "StackProbe.h"
#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

// Covers A0000 to BFFFF. It has no row in kFixedMtrrs, so the loops over that table neither clear
// it nor compare it.
constexpr UINT32 IA32_MTRR_FIX16K_A0000 = 0x259;
// Each byte is the memory type of one 16 KB piece. WRMSR faults on a reserved type such as 2 or 3,
// so a new pattern may use only 0, 1, 4, 5 and 6.
constexpr UINT64 kA0000Sentinel = 0x0004'0106'0005'0100;  // valid types, a pattern of its own
// A fixed-range MTRR holds eight type bytes, one for each equal part of its range: 6 is
// write-back, 5 in the next constant is write-protected.
constexpr UINT64 kAllWriteBack = 0x0606'0606'0606'0606;
constexpr UINT64 kAllWriteProtected = 0x0505'0505'0505'0505;

// The value is what the register must read after the callback; the name serves only the printed
// line.
struct FixedMtrr {
  UINT32 index;
  const char* name;
  UINT64 value;
};
// This table is both the list of registers to clear and the list of expected values, so a row
// added here is covered before and after the callback.
constexpr FixedMtrr kFixedMtrrs[] = {
    {0x250, "IA32_MTRR_FIX64K_00000", kAllWriteBack     },
    {0x258, "IA32_MTRR_FIX16K_80000", kAllWriteBack     },
    {0x268, "IA32_MTRR_FIX4K_C0000",  kAllWriteProtected},
    {0x269, "IA32_MTRR_FIX4K_C8000",  kAllWriteProtected},
    {0x26A, "IA32_MTRR_FIX4K_D0000",  kAllWriteProtected},
    {0x26B, "IA32_MTRR_FIX4K_D8000",  kAllWriteProtected},
    {0x26C, "IA32_MTRR_FIX4K_E0000",  kAllWriteProtected},
    {0x26D, "IA32_MTRR_FIX4K_E8000",  kAllWriteProtected},
    {0x26E, "IA32_MTRR_FIX4K_F0000",  kAllWriteProtected},
    {0x26F, "IA32_MTRR_FIX4K_F8000",  kAllWriteProtected},
};

// The requests the callback makes whatever the HOB list holds, in its order.
constexpr CacheRequestRecord kFixedRequests[] = {
    {0xFFE0'0000, 0x20'0000, CacheTypeWriteProtected, EFI_SUCCESS},
    {0xFFE0'0000, 0x20'0000, CacheTypeWriteProtected, EFI_SUCCESS},
    {0x0,         0xA'0000,  CacheTypeWriteBack,      EFI_SUCCESS},
    {0xC'0000,    0x1'0000,  CacheTypeWriteProtected, EFI_SUCCESS},
    {0xD'0000,    0x1'0000,  CacheTypeWriteProtected, EFI_SUCCESS},
    {0xE'0000,    0x2'0000,  CacheTypeWriteProtected, EFI_SUCCESS},
};
constexpr UINT32 kFixedRequestCount = sizeof(kFixedRequests) / sizeof(kFixedRequests[0]);

// callbacks[0] is read only when exactly one run was recorded. With none or several, the check
// fails with status 0 printed, and the stack lines are left out.
void CheckCallback() {
  const FoundationState& f = gFoundation;
  bool once = f.callbackCount == 1;
  Check(once && f.callbacks[0].status == EFI_SUCCESS,
        "callback: MemoryDiscoveredNotify ran once and returned EFI_SUCCESS (%u runs, 0x%X)",
        f.callbackCount, once ? f.callbacks[0].status : 0);
  if (once) {
    Print("stack callback %u bytes\n", f.callbacks[0].stackBytes);
    PrintOwnStack("callback", gCallbackStack);
  }
}

void PrintAndCheckRequests() {
  const OtherModuleRecords& r = gOtherModules;
  // The count can exceed the number of records the array holds, so every index into cacheRequests
  // stays below this smaller value.
  UINT32 kept = r.cacheRequestCount < OtherModuleRecords::kCacheCapacity
                    ? r.cacheRequestCount
                    : OtherModuleRecords::kCacheCapacity;
  for (UINT32 i = 0; i < kept; ++i) {
    const CacheRequestRecord& q = r.cacheRequests[i];
    const char* name = CacheTypeName(q.type);
    // A type without a name is printed as its raw number, so the request still shows in the log.
    if (name != nullptr) {
      Print("cache 0x%llX 0x%llX %s\n", q.base, q.length, name);
    } else {
      Print("cache 0x%llX 0x%llX 0x%X\n", q.base, q.length, q.type);
    }
  }
  // Fails when requests went beyond the array's capacity, since those could not be examined.
  Check(kept == r.cacheRequestCount, "cache: %u requests recorded", r.cacheRequestCount);
  Check(r.resetCacheCalls == 1 && r.requestsBeforeReset == 0 && !r.cacheThisWrong,
        "cache: ResetCache once, before any request (%u calls)", r.resetCacheCalls);
  // With fewer than six requests the loop does not start and the check fails. Otherwise it stops
  // at the first row that differs, so both content and order count. Status is not compared here;
  // CheckCachePlan looks at it for all kept requests.
  bool fixedFirst = kept >= kFixedRequestCount;
  for (UINT32 i = 0; fixedFirst && i < kFixedRequestCount; ++i) {
    const CacheRequestRecord& q = r.cacheRequests[i];
    fixedFirst = q.base == kFixedRequests[i].base && q.length == kFixedRequests[i].length &&
                 q.type == kFixedRequests[i].type;
  }
  Check(fixedFirst, "cache: the flash window twice and the legacy regions come first");
}

}  // namespace

// Must run before the callback, and CheckCachePlan after it: the later comparison proves a write
// only because these registers started at 0.
void PrepareCacheChecks() {
  for (const FixedMtrr& m : kFixedMtrrs) {
    AsmWriteMsr64(m.index, 0);
  }
  AsmWriteMsr64(IA32_MTRR_FIX16K_A0000, kA0000Sentinel);
  Check(ReadMsr(IA32_MTRR_FIX16K_A0000) == kA0000Sentinel && ReadMsr(kFixedMtrrs[0].index) == 0,
        "mtrr: fixed ranges cleared and 0x259 holds the sentinel 0x%016llX before the callback",
        kA0000Sentinel);
  // What peisim's processor needs to start from the same registers.
  mtrr::MtrrState before = ReadMtrrs();
  // Printed after the clearing and the sentinel write, so the log shows the state the callback
  // really starts from.
  PrintProcessor(before);
  // Entry reg of before.fixed belongs to entry reg of kFixedRangeRegisters; the printed pairs are
  // right only while both keep the same order.
  for (UINT32 reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    Print("mtrr before 0x%X 0x%llX\n", mtrr::kFixedRangeRegisters[reg].index, before.fixed[reg]);
  }
}

void CheckCacheResults() {
  CheckCallback();
  CheckCachePlan();
}

void CheckCacheRequests() {
  PrintAndCheckRequests();
}

// Covers the requests as well as the resulting registers, so a caller of this function need not
// call CheckCacheRequests too.
void CheckCachePlan() {
  CheckCacheRequests();
  for (const FixedMtrr& m : kFixedMtrrs) {
    UINT64 value = ReadMsr(m.index);
    Check(value == m.value, "mtrr 0x%X %s reads 0x%016llX, expected 0x%016llX", m.index, m.name,
          value, m.value);
  }
  // The fixed requests end at 0xA0000 and resume at 0xC0000, so the range between them, which this
  // register describes, must come through unchanged.
  UINT64 a0000 = ReadMsr(IA32_MTRR_FIX16K_A0000);
  Check(a0000 == kA0000Sentinel, "mtrr 0x259 IA32_MTRR_FIX16K_A0000 keeps the sentinel (0x%016llX)",
        a0000);
  const OtherModuleRecords& r = gOtherModules;
  UINT32 refused = 0;
  // The second bound keeps the loop to records that were stored, as in PrintAndCheckRequests.
  for (UINT32 i = 0; i < r.cacheRequestCount && i < OtherModuleRecords::kCacheCapacity; ++i) {
    refused += r.cacheRequests[i].status != EFI_SUCCESS;
  }
  Check(refused == 0, "cache: the programmer accepted every request (%u refused)", refused);
  PrintMtrrs(ReadMtrrs());
}

}  // namespace q35
