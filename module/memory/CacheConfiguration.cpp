#include "CacheConfiguration.h"

#include "../core/Guids.h"
#include "../platform/ConsumedPpis.h"
#include "../platform/HardwarePrimitives.h"
#include "../platform/Hob.h"
#include "Math64.h"

namespace {

constexpr UINT64 SIZE_1MB = 0x10'0000;
constexpr UINT64 SIZE_512MB = 0x2000'0000;
constexpr UINT64 BASE_4GB = 0x1'0000'0000;

// Rounding a whole-MiB total up to 512 MiB: add 512 MiB less 1 MiB, clear the low 29 bits.
constexpr UINT64 kRoundingAddend = 0x1FF0'0000;
constexpr UINT64 kRoundingMask = ~(SIZE_512MB - 1);

// One request to CachePpi.
struct CACHE_REQUEST {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Length;
  EFI_MEMORY_CACHE_TYPE Type;
};

// The flash window the firmware executes from, then the legacy regions of the first MiB.
constexpr CACHE_REQUEST mFixedCacheRequests[] = {
  // Base        Length     Type
    {0xFFE0'0000, 0x20'0000, CacheTypeWriteProtected},
    {0xFFE0'0000, 0x20'0000, CacheTypeWriteProtected}, // the flash window once more
    {0x0000'0000, 0x0A'0000, CacheTypeWriteBack     },
    {0x000C'0000, 0x01'0000, CacheTypeWriteProtected},
    {0x000D'0000, 0x01'0000, CacheTypeWriteProtected},
    {0x000E'0000, 0x02'0000, CacheTypeWriteProtected},
};

// Fixed-range MTRRs: eight one-byte memory types each, lowest byte for the lowest part.
constexpr UINT32 IA32_MTRR_FIX64K_00000 = 0x250;
constexpr UINT32 IA32_MTRR_FIX16K_80000 = 0x258;
constexpr UINT32 IA32_MTRR_FIX4K_C0000 = 0x268;
constexpr UINT32 IA32_MTRR_FIX4K_C8000 = 0x269;
constexpr UINT32 IA32_MTRR_FIX4K_D0000 = 0x26A;
constexpr UINT32 IA32_MTRR_FIX4K_D8000 = 0x26B;
constexpr UINT32 IA32_MTRR_FIX4K_E0000 = 0x26C;
constexpr UINT32 IA32_MTRR_FIX4K_E8000 = 0x26D;
constexpr UINT32 IA32_MTRR_FIX4K_F0000 = 0x26E;
constexpr UINT32 IA32_MTRR_FIX4K_F8000 = 0x26F;

constexpr UINT64 kAllWriteBack = 0x0606'0606'0606'0606;
constexpr UINT64 kAllWriteProtected = 0x0505'0505'0505'0505;

struct MSR_WRITE {
  UINT32 Index;
  UINT64 Value;
};

// 0 to 0x9FFFF write-back, 0xC0000 to 0xFFFFF write-protected. IA32_MTRR_FIX16K_A0000 (0x259)
// is left alone: the write-back plan for memory below 4 GiB spans that range.
constexpr MSR_WRITE mFixedMtrrWrites[] = {
  // Index                  Value
    {IA32_MTRR_FIX64K_00000, kAllWriteBack     },
    {IA32_MTRR_FIX16K_80000, kAllWriteBack     },
    {IA32_MTRR_FIX4K_C0000,  kAllWriteProtected},
    {IA32_MTRR_FIX4K_C8000,  kAllWriteProtected},
    {IA32_MTRR_FIX4K_D0000,  kAllWriteProtected},
    {IA32_MTRR_FIX4K_D8000,  kAllWriteProtected},
    {IA32_MTRR_FIX4K_E0000,  kAllWriteProtected},
    {IA32_MTRR_FIX4K_E8000,  kAllWriteProtected},
    {IA32_MTRR_FIX4K_F0000,  kAllWriteProtected},
    {IA32_MTRR_FIX4K_F8000,  kAllWriteProtected},
};

// Every request goes through CachePpi; without it there is nobody to ask.
VOID RequestCache(const EFI_PEI_SERVICES** PeiServices, const CACHE_PPI* CachePpi,
                  EFI_PHYSICAL_ADDRESS Base, UINT64 Length, EFI_MEMORY_CACHE_TYPE Type) {
  if (CachePpi != nullptr) {
    CachePpi->SetCache(PeiServices, CachePpi, Base, Length, Type);
  }
}

struct MEMORY_TOTALS {
  UINT64 Low;   // top of memory below 4 GiB, as one run from 0
  UINT64 High;  // amount of memory from 4 GiB up, as one run from 4 GiB
};

// Sums the system-memory resources of the HOB list. The first MiB always counts; a
// resource starting inside it adds nothing. A HOB shorter than its header ends the walk
// (the next one could not be found), and a resource HOB too short to hold the fields read
// here does not count.
MEMORY_TOTALS SumSystemMemory(const VOID* HobList) {
  MEMORY_TOTALS totals = {SIZE_1MB, 0};
  const auto* hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(HobList);
  while (hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST &&
         hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    if (hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR &&
        hob->HobLength >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
      const auto* resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(hob);
      if (resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
        if (resource->PhysicalStart >= BASE_4GB) {
          totals.High += resource->ResourceLength;
        } else if (resource->PhysicalStart >= SIZE_1MB) {
          totals.Low += resource->ResourceLength;
        }
      }
    }
    hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const UINT8*>(hob) +
                                                          hob->HobLength);
  }
  return totals;
}

// The smallest multiple of 512 MiB at or above the total. For a whole-MiB total the addend
// alone gets there; a total less than 1 MiB above a multiple lands one granule short.
UINT64 RoundUpTo512MB(UINT64 Total) {
  UINT64 rounded = (Total + kRoundingAddend) & kRoundingMask;
  if (rounded < Total) {
    rounded += SIZE_512MB;
  }
  return rounded;
}

// Write-back over [0, rounded low total), uncacheable back down to the real top.
VOID PlanBelow4GB(const EFI_PEI_SERVICES** PeiServices, const CACHE_PPI* CachePpi,
                  UINT64 LowTotal) {
  UINT64 rounded = RoundUpTo512MB(LowTotal);

  // Largest power of two first, each range aligned to its length.
  UINT64 base = 0;
  UINT64 remainder = rounded;
  while (remainder != 0) {
    UINT64 chunk = GetPowerOfTwo64(remainder);
    RequestCache(PeiServices, CachePpi, base, chunk, CacheTypeWriteBack);
    base += chunk;
    remainder -= chunk;
  }

  // Carve the overshoot out from the top down.
  UINT64 top = rounded;
  while (top != LowTotal) {
    UINT64 chunk = GetPowerOfTwo64(top - LowTotal);
    top -= chunk;
    RequestCache(PeiServices, CachePpi, top, chunk, CacheTypeUncacheable);
  }
}

// Write-back over [4 GiB, 4 GiB + rounded high total), uncacheable back down to the real top.
VOID PlanAbove4GB(const EFI_PEI_SERVICES** PeiServices, const CACHE_PPI* CachePpi,
                  UINT64 HighTotal) {
  UINT64 rounded = RoundUpTo512MB(HighTotal);

  // Chunks no larger than a limit that doubles after every chunk, so each stays aligned.
  // A limit doubled past bit 63 is no limit: the chunk must never become 0.
  UINT64 base = BASE_4GB;
  UINT64 limit = BASE_4GB;
  UINT64 remainder = rounded;
  while (remainder != 0) {
    UINT64 chunk = (limit != 0 && remainder >= limit) ? limit : GetPowerOfTwo64(remainder);
    RequestCache(PeiServices, CachePpi, base, chunk, CacheTypeWriteBack);
    base += chunk;
    remainder -= chunk;
    limit = LShiftU64(limit, 1);
  }

  // Carve the overshoot out from the top down.
  UINT64 top = rounded;
  while (top != HighTotal) {
    UINT64 chunk = GetPowerOfTwo64(top - HighTotal);
    top -= chunk;
    RequestCache(PeiServices, CachePpi, top + BASE_4GB, chunk, CacheTypeUncacheable);
  }
}

}  // namespace

EFI_STATUS EFIAPI MemoryDiscoveredNotify(const EFI_PEI_SERVICES** PeiServices,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/,
                                         VOID* /*Ppi*/) {
  const EFI_PEI_SERVICES* services = *PeiServices;

  // CachePpi is installed before permanent memory; its status tells nothing more.
  VOID* found = nullptr;
  services->LocatePpi(PeiServices, &gCachePpiGuid, 0, nullptr, &found);
  const auto* cachePpi = static_cast<const CACHE_PPI*>(found);

  // Discard what the caches held while memory was not yet there.
  AsmInvd();

  // Start from a clean set of cache settings.
  if (cachePpi != nullptr) {
    cachePpi->ResetCache(PeiServices, cachePpi);
  }

  // Flash window and legacy regions.
  for (const CACHE_REQUEST& request : mFixedCacheRequests) {
    RequestCache(PeiServices, cachePpi, request.Base, request.Length, request.Type);
  }

  // Without a HOB list there is no memory to plan for.
  VOID* hobList = nullptr;
  EFI_STATUS status = services->GetHobList(PeiServices, &hobList);
  if (!EFI_ERROR(status) && hobList != nullptr) {
    MEMORY_TOTALS totals = SumSystemMemory(hobList);
    PlanBelow4GB(PeiServices, cachePpi, totals.Low);
    PlanAbove4GB(PeiServices, cachePpi, totals.High);
  }

  // The first MiB directly, after every request.
  for (const MSR_WRITE& write : mFixedMtrrWrites) {
    AsmWriteMsr64(write.Index, write.Value);
  }

  return status;
}
