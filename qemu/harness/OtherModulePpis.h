// The PPIs of other modules that the module consumes, as the harness plays them: a
// read-only variable PPI holding "BootState" = 1, a BootStateConsumerPpi that records
// every SetFlag, a CachePpi that programs the processor's MTRRs through the MTRR
// programmer and records every request, and the memory-discovered PPI.
//
//   InstallForeign(kVariablePpiList);
//   InstallForeign(kBootStateConsumerPpiList);
//   ... entry ...
//   InstallForeign(kCachePpiList);
//   InstallForeign(kMemoryDiscoveredPpiList);
#pragma once

#include "module/platform/ConsumedPpis.h"

namespace q35 {

extern const EFI_PEI_PPI_DESCRIPTOR kVariablePpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR kBootStateConsumerPpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR kCachePpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR kMemoryDiscoveredPpiList[1];

constexpr UINT32 kBootStateValue = 1;

struct SetFlagRecord {
  const BOOT_STATE_CONSUMER_PPI* self;
  const EFI_GUID* guid;
  UINT32 value;
  UINT32 reserved;
};

struct CacheRequestRecord {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 length;
  EFI_MEMORY_CACHE_TYPE type;
  EFI_STATUS status;  // the programmer's
};

struct OtherModuleRecords {
  static constexpr UINT32 kSetFlagCapacity = 8;
  static constexpr UINT32 kCacheCapacity = 128;

  UINT32 getVariableCalls;
  UINT32 bootStateReads;  // GetVariable calls that named "BootState" under its GUID
  SetFlagRecord setFlags[kSetFlagCapacity];
  UINT32 setFlagCount;
  CacheRequestRecord cacheRequests[kCacheCapacity];
  UINT32 cacheRequestCount;  // may exceed the capacity; only the first are kept
  UINT32 resetCacheCalls;
  UINT32 requestsBeforeReset;  // requests made before the last ResetCache
  bool cacheThisWrong;         // a call passed another pointer as This
};

extern OtherModuleRecords gOtherModules;

const char* CacheTypeName(EFI_MEMORY_CACHE_TYPE type);

}  // namespace q35
