/*
 * Plays the other modules by answering calls through PPI tables and noting them in gOtherModules
 * for later checks. GetVariable serves a single variable, and SetFlag just records its arguments.
 * SetCache and ResetCache share one programmer: a request goes to it first, and the state it then
 * holds is written to the MTRRs. The descriptor lists at the end are what gets installed, each
 * pointing at a constant table here.
 */
#include "OtherModulePpis.h"

#include "Foundation.h"
#include "Mtrrs.h"
#include "module/interface/Guids.h"
#include "mtrr/MtrrProgrammer.h"

namespace q35 {

OtherModuleRecords gOtherModules;

namespace {

// The cache PPI's programmer, started from the processor's registers at each ResetCache.
mtrr::Programmer gCacheProgrammer;
// Lets SetCache work before any ResetCache: whichever comes first loads the programmer from the
// processor.
bool gCacheProgrammerStarted;

constexpr CHAR16 kBootStateName[] = u"BootState";
constexpr UINT32 kVariableAttributes = 0x7;  // non-volatile, boot service and runtime access

// Tests for the terminator only while the characters agree, so a name that is a mere prefix of the
// other differs at its end and fails.
bool NameEquals(const CHAR16* a, const CHAR16* b) {
  for (; *a == *b; ++a, ++b) {
    if (*a == 0) {
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_SERVICES** /*PeiServices*/, const CHAR16* VariableName,
                              const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                              VOID* Data) {
  ++gOtherModules.getVariableCalls;
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!NameEquals(VariableName, kBootStateName) ||
      !GuidEquals(*VendorGuid, gBootStateVariableGuid)) {
    return EFI_NOT_FOUND;
  }
  // Counted before the size check, so a call that only asks for the size counts as a read too.
  ++gOtherModules.bootStateReads;
  // A caller may pass size 0 to learn that 4 bytes are needed; Data is not looked at in that case.
  if (*DataSize < sizeof(UINT32)) {
    *DataSize = sizeof(UINT32);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *static_cast<UINT32*>(Data) = kBootStateValue;
  *DataSize = sizeof(UINT32);
  // Attributes is optional; a null pointer skips it.
  if (Attributes != nullptr) {
    *Attributes = kVariableAttributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetFlag(const BOOT_STATE_CONSUMER_PPI* This, const EFI_GUID* Guid, UINT32 Value,
                          UINT32 Reserved) {
  OtherModuleRecords& r = gOtherModules;
  // The count stops at the capacity, so 8 means eight calls or more. Later calls still succeed but
  // leave no record.
  if (r.setFlagCount < OtherModuleRecords::kSetFlagCapacity) {
    r.setFlags[r.setFlagCount++] = {This, Guid, Value, Reserved};
  }
  return EFI_SUCCESS;
}

// Declared ahead because kCachePpi needs the addresses of both functions, while their bodies
// compare This with the address of kCachePpi.
EFI_STATUS EFIAPI SetCache(const EFI_PEI_SERVICES** PeiServices, const CACHE_PPI* This,
                           EFI_PHYSICAL_ADDRESS MemoryAddress, UINT64 MemoryLength,
                           EFI_MEMORY_CACHE_TYPE MemoryCacheType);
EFI_STATUS EFIAPI ResetCache(const EFI_PEI_SERVICES** PeiServices, const CACHE_PPI* This);

// Slots the module is not expected to use hold UnexpectedCall.
const EFI_PEI_READ_ONLY_VARIABLE_PPI kVariablePpi = {GetVariable,
                                                     reinterpret_cast<const VOID*>(UnexpectedCall)};
const BOOT_STATE_CONSUMER_PPI kBootStateConsumerPpi = {
    reinterpret_cast<const VOID*>(UnexpectedCall), SetFlag};
const CACHE_PPI kCachePpi = {SetCache, ResetCache, reinterpret_cast<const VOID*>(UnexpectedCall)};

EFI_STATUS EFIAPI SetCache(const EFI_PEI_SERVICES** /*PeiServices*/, const CACHE_PPI* This,
                           EFI_PHYSICAL_ADDRESS MemoryAddress, UINT64 MemoryLength,
                           EFI_MEMORY_CACHE_TYPE MemoryCacheType) {
  OtherModuleRecords& r = gOtherModules;
  // The OR makes the flag stick: one wrong pointer stays visible after later correct calls.
  r.cacheThisWrong |= This != &kCachePpi;
  if (!gCacheProgrammerStarted) {
    gCacheProgrammer.Start(ReadMtrrs());
    gCacheProgrammerStarted = true;
  }
  EFI_STATUS status = gCacheProgrammer.SetCache(MemoryAddress, MemoryLength, MemoryCacheType);
  // A refused request leaves the MTRRs as they were, yet is still recorded below with its status.
  if (status == EFI_SUCCESS) {
    WriteMtrrs(gCacheProgrammer.State());
  }
  if (r.cacheRequestCount < OtherModuleRecords::kCacheCapacity) {
    r.cacheRequests[r.cacheRequestCount] = {MemoryAddress, MemoryLength, MemoryCacheType, status};
  }
  // Counts past the capacity on purpose: after 130 requests it reads 130 while 128 records are
  // kept.
  ++r.cacheRequestCount;
  return status;
}

EFI_STATUS EFIAPI ResetCache(const EFI_PEI_SERVICES** /*PeiServices*/, const CACHE_PPI* This) {
  OtherModuleRecords& r = gOtherModules;
  r.cacheThisWrong |= This != &kCachePpi;
  ++r.resetCacheCalls;
  // Overwritten by each reset, so it gives the position of the latest one in the sequence of
  // requests.
  r.requestsBeforeReset = r.cacheRequestCount;
  // Reloads from the processor even if already started, so the reset works on what the registers
  // hold now.
  gCacheProgrammer.Start(ReadMtrrs());
  gCacheProgrammerStarted = true;
  EFI_STATUS status = gCacheProgrammer.ResetCache();
  WriteMtrrs(gCacheProgrammer.State());
  return status;
}

}  // namespace

// A single entry carries both flags: it describes a PPI and also ends the list.
const EFI_PEI_PPI_DESCRIPTOR kVariablePpiList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiPeiReadOnlyVariablePpiGuid, &kVariablePpi}
};
const EFI_PEI_PPI_DESCRIPTOR kBootStateConsumerPpiList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gBootStateConsumerPpiGuid,
     &kBootStateConsumerPpi}
};
const EFI_PEI_PPI_DESCRIPTOR kCachePpiList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gCachePpiGuid,
     &kCachePpi}
};
// The memory-discovered PPI carries no interface.
const EFI_PEI_PPI_DESCRIPTOR kMemoryDiscoveredPpiList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiPeiMemoryDiscoveredPpiGuid, nullptr}
};

const char* CacheTypeName(EFI_MEMORY_CACHE_TYPE type) {
  switch (type) {
    case CacheTypeUncacheable:
      return "UC";
    case CacheTypeWriteProtected:
      return "WP";
    case CacheTypeWriteBack:
      return "WB";
    default:
      // Null marks a type without a name here, so callers must test the result before printing it.
      return nullptr;
  }
}

}  // namespace q35
