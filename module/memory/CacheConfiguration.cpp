#include "CacheConfiguration.h"

#include "../interface/Guids.h"
#include "../platform/ConsumedPpis.h"
#include "../platform/HardwarePrimitives.h"
#include "../platform/Hob.h"
#include "../platform/PeiServicesHelpers.h"
#include "../platform/RegisterMap.h"
#include "Math64.h"

// Called only from constant evaluation when a fixed row does not fit its packed form, so
// that such a table does not compile.
void FixedCacheRowDoesNotFitItsPackedForm();

namespace {

constexpr UINT64 SIZE_1MB = 0x10'0000;
constexpr UINT64 SIZE_512MB = 0x2000'0000;
constexpr UINT64 BASE_4GB = 0x1'0000'0000;

// Rounding a whole-MiB total up to 512 MiB: add 512 MiB less 1 MiB, clear the low 29 bits.
constexpr UINT64 kRoundingAddend = 0x1FF0'0000;
constexpr UINT64 kRoundingMask = ~(SIZE_512MB - 1);

// One request to CachePpi. The fixed ones all lie below 4 GiB.
struct CACHE_REQUEST {
  UINT32 Base;
  UINT32 Length;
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
// A register's value is its type in every one of its eight bytes, so each half holds the
// type four times: 0x0606'0606'0606'0606 for write-back, 0x0505'0505'0505'0505 for
// write-protected.
constexpr UINT32 kFourParts = 0x0101'0101;

struct MSR_WRITE {
  UINT16 Index;
  UINT8 Type;
};

// 0 to 0x9FFFF write-back, 0xC0000 to 0xFFFFF write-protected. IA32_MTRR_FIX16K_A0000 (0x259)
// is left alone: the write-back plan for memory below 4 GiB spans that range.
constexpr MSR_WRITE mFixedMtrrWrites[] = {
  // Index                  Type of all eight parts
    {IA32_MTRR_FIX64K_00000, CacheTypeWriteBack     },
    {IA32_MTRR_FIX16K_80000, CacheTypeWriteBack     },
    {IA32_MTRR_FIX4K_C0000,  CacheTypeWriteProtected},
    {IA32_MTRR_FIX4K_C8000,  CacheTypeWriteProtected},
    {IA32_MTRR_FIX4K_D0000,  CacheTypeWriteProtected},
    {IA32_MTRR_FIX4K_D8000,  CacheTypeWriteProtected},
    {IA32_MTRR_FIX4K_E0000,  CacheTypeWriteProtected},
    {IA32_MTRR_FIX4K_E8000,  CacheTypeWriteProtected},
    {IA32_MTRR_FIX4K_F0000,  CacheTypeWriteProtected},
    {IA32_MTRR_FIX4K_F8000,  CacheTypeWriteProtected},
};

constexpr UINT32 Checked(bool Holds, UINT32 Value) {
  if (!Holds) {
    FixedCacheRowDoesNotFitItsPackedForm();
  }
  return Value;
}

// The tables as the image holds them, packed when the module is compiled: a request's base
// and length in 64 KiB units, an MTRR's index from 0x200.
constexpr UINT32 kRequestUnitShift = 16;
constexpr UINT32 kMtrrIndexBase = 0x200;

struct PACKED_CACHE_REQUEST {
  UINT16 Base;   // in 64 KiB units
  UINT8 Length;  // in 64 KiB units
  UINT8 Type;
};

struct PACKED_MSR_WRITE {
  UINT8 Index;  // from kMtrrIndexBase
  UINT8 Type;
};

constexpr UINTN kCacheRequestCount = sizeof(mFixedCacheRequests) / sizeof(mFixedCacheRequests[0]);
constexpr UINTN kMtrrWriteCount = sizeof(mFixedMtrrWrites) / sizeof(mFixedMtrrWrites[0]);

struct PACKED_FIXED_CACHE_TABLES {
  PACKED_CACHE_REQUEST Requests[kCacheRequestCount];
  PACKED_MSR_WRITE MtrrWrites[kMtrrWriteCount];
};

consteval PACKED_FIXED_CACHE_TABLES PackFixedCacheTables() {
  PACKED_FIXED_CACHE_TABLES tables{};
  constexpr UINT32 unit = UINT32{1} << kRequestUnitShift;
  for (UINTN i = 0; i < kCacheRequestCount; ++i) {
    const CACHE_REQUEST& request = mFixedCacheRequests[i];
    tables.Requests[i].Base =
        static_cast<UINT16>(Checked(request.Base % unit == 0, request.Base >> kRequestUnitShift));
    tables.Requests[i].Length = static_cast<UINT8>(
        Checked(request.Length % unit == 0 && request.Length >> kRequestUnitShift <= 0xFF,
                request.Length >> kRequestUnitShift));
    tables.Requests[i].Type = static_cast<UINT8>(Checked(request.Type <= 0xFF, request.Type));
  }
  for (UINTN i = 0; i < kMtrrWriteCount; ++i) {
    const MSR_WRITE& write = mFixedMtrrWrites[i];
    tables.MtrrWrites[i].Index = static_cast<UINT8>(
        Checked(write.Index >= kMtrrIndexBase && write.Index - kMtrrIndexBase <= 0xFF,
                write.Index - kMtrrIndexBase));
    tables.MtrrWrites[i].Type = write.Type;
  }
  return tables;
}
constexpr PACKED_FIXED_CACHE_TABLES kFixedCacheTables = PackFixedCacheTables();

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

// Where the list ends: the address of its end HOB, as the handoff HOB that opens every list
// gives it. A handoff HOB whose end lies before the HOB that follows it names no end (the
// field was never filled in), and the list is then trusted to close with an end HOB: the
// result is 0, no bound.
UINT64 EndOfHobList(const EFI_HOB_GENERIC_HEADER* First) {
  if (First->HobType != EFI_HOB_TYPE_HANDOFF ||
      First->HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return 0;
  }
  UINT64 end = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(First)->EfiEndOfHobList;
  UINT64 next = UINT64{reinterpret_cast<UINTN>(First)} + First->HobLength;
  return end >= next ? end : 0;
}

// Sums the system-memory resources of the HOB list. The first MiB always counts; a
// resource starting inside it adds nothing. A HOB shorter than its header, or whose length
// would leave the next one off the alignment of the HOB structures, ends the walk (the
// next one could not be found), and a resource HOB too short to hold the fields read here
// does not count. Where the handoff HOB says where the list ends, nothing past its end
// HOB is read, whatever the lengths on the way say.
MEMORY_TOTALS SumSystemMemory(const VOID* HobList) {
  MEMORY_TOTALS totals = {SIZE_1MB, 0};
  const auto* hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(HobList);
  const UINT64 end = EndOfHobList(hob);
  for (;;) {
    const UINT64 at = reinterpret_cast<UINTN>(hob);
    if (end != 0 && at > end) {
      break;
    }
    if (hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
        hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
        hob->HobLength % alignof(EFI_HOB_RESOURCE_DESCRIPTOR) != 0) {
      break;
    }
    const bool inList = end == 0 || at + sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) <=
                                        end + sizeof(EFI_HOB_GENERIC_HEADER);
    if (hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR &&
        hob->HobLength >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) && inList) {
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

// Write-back from Base over the total rounded up to 512 MiB, then uncacheable from that end
// back down to Base + Total. Below 4 GiB and above it alike, every range is a power of two
// aligned to its length.
VOID PlanRange(const EFI_PEI_SERVICES** PeiServices, const CACHE_PPI* CachePpi,
               EFI_PHYSICAL_ADDRESS Base, UINT64 Total) {
  UINT64 rounded = RoundUpTo512MB(Total);

  // The largest power of two left, but no larger than a limit that starts at Base and
  // doubles after every chunk. A limit of 0 (from 0, or one doubled past bit 63) caps
  // nothing: the chunk must never become 0.
  UINT64 limit = Base;
  UINT64 base = Base;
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
  while (top != Total) {
    UINT64 chunk = GetPowerOfTwo64(top - Total);
    top -= chunk;
    RequestCache(PeiServices, CachePpi, Base + top, chunk, CacheTypeUncacheable);
  }
}

}  // namespace

EFI_STATUS EFIAPI MemoryDiscoveredNotify(const EFI_PEI_SERVICES** PeiServices,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/,
                                         VOID* /*Ppi*/) {
  const EFI_PEI_SERVICES* services = *PeiServices;

  // CachePpi is installed before permanent memory; its status tells nothing more.
  const auto* cachePpi =
      static_cast<const CACHE_PPI*>(LocatePpiOrNull(PeiServices, &gCachePpiGuid));

  // Discard what the caches held while memory was not yet there.
  AsmInvd();

  // Start from a clean set of cache settings.
  if (cachePpi != nullptr) {
    cachePpi->ResetCache(PeiServices, cachePpi);
  }

  // Flash window and legacy regions.
  for (const PACKED_CACHE_REQUEST& request : kFixedCacheTables.Requests) {
    RequestCache(PeiServices, cachePpi, UINT32{request.Base} << kRequestUnitShift,
                 UINT32{request.Length} << kRequestUnitShift, request.Type);
  }

  // Without a HOB list there is no memory to plan for.
  VOID* hobList = nullptr;
  EFI_STATUS status = services->GetHobList(PeiServices, &hobList);
  if (!EFI_ERROR(status) && hobList != nullptr) {
    MEMORY_TOTALS totals = SumSystemMemory(hobList);
    // Below 4 GiB from 0, largest power of two first; above it from 4 GiB, in chunks of at
    // most 4 GiB, 8 GiB, 16 GiB and so on.
    PlanRange(PeiServices, cachePpi, 0, totals.Low);
    PlanRange(PeiServices, cachePpi, BASE_4GB, totals.High);
  }

  // The first MiB directly, after every request.
  for (const PACKED_MSR_WRITE& write : kFixedCacheTables.MtrrWrites) {
    UINT32 half = kFourParts * write.Type;
    AsmWriteMsr64(kMtrrIndexBase + write.Index, (UINT64{half} << 32) | half);
  }

  return status;
}
