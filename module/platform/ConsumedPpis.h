// PPIs of other modules that this module calls: the read-only variable PPI, CachePpi
// and BootStateConsumerPpi. Operations the module never calls are opaque pointers.
#pragma once

#include "PeiServices.h"

struct EFI_PEI_READ_ONLY_VARIABLE_PPI;

using EFI_PEI_GET_VARIABLE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                 const CHAR16* VariableName,
                                                 const EFI_GUID* VendorGuid, UINT32* Attributes,
                                                 UINTN* DataSize, VOID* Data);

struct EFI_PEI_READ_ONLY_VARIABLE_PPI {
  EFI_PEI_GET_VARIABLE GetVariable;
  const VOID* GetNextVariableName;
};

// Cache types, the x86 memory type encodings.
using EFI_MEMORY_CACHE_TYPE = UINT32;
// PlanRange gives this type to the part that rounding added. A low total of 4080 MiB rounds up to
// 4096 MiB, so the 16 MiB from 0xFF00'0000 become uncacheable again.
constexpr EFI_MEMORY_CACHE_TYPE CacheTypeUncacheable = 0;
constexpr EFI_MEMORY_CACHE_TYPE CacheTypeWriteProtected = 5;
// Must fit in one byte, like the other types: the packed cache tables store a type as UINT8.
constexpr EFI_MEMORY_CACHE_TYPE CacheTypeWriteBack = 6;

struct CACHE_PPI;

using CACHE_PPI_SET_CACHE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                const CACHE_PPI* This,
                                                EFI_PHYSICAL_ADDRESS MemoryAddress,
                                                UINT64 MemoryLength,
                                                EFI_MEMORY_CACHE_TYPE MemoryCacheType);
using CACHE_PPI_RESET_CACHE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                  const CACHE_PPI* This);

struct CACHE_PPI {
  // Lengths need not be powers of two: the fixed write-back request from 0 passes 0xA'0000.
  CACHE_PPI_SET_CACHE SetCache;
  // Called before the first SetCache of the memory callback; any later, it would discard requests
  // already made.
  CACHE_PPI_RESET_CACHE ResetCache;
  const VOID* ActivateCache;
};

struct BOOT_STATE_CONSUMER_PPI;

using BOOT_STATE_CONSUMER_SET_FLAG = EFI_STATUS(EFIAPI*)(const BOOT_STATE_CONSUMER_PPI* This,
                                                         const EFI_GUID* Guid, UINT32 Value,
                                                         UINT32 Reserved);

// The member order is a binary contract with the module that installs the PPI: GetFlag is not
// called, but it keeps SetFlag in the second pointer slot.
struct BOOT_STATE_CONSUMER_PPI {
  const VOID* GetFlag;
  BOOT_STATE_CONSUMER_SET_FLAG SetFlag;
};
