/*
 * Simulates three PPIs that other modules would provide. Each PPI table opens a wrapper that also
 * holds its owner, so a static callback can get from the table pointer to this object; GetVariable
 * receives no such pointer and looks its table up through the Foundation. A callback records its
 * arguments in the trace, asks for a fault, does its work unless an error stops it, lets an
 * after-work fault replace the status and records the result. Cache requests drive the MTRR
 * programmer and are logged for EffectiveMap.
 */
#include "OtherModulePpis.h"

#include <algorithm>
#include <cstring>

#include "module/interface/Guids.h"
#include "sim/foundation/Foundation.h"
#include "sim/foundation/UnexpectedCall.h"

namespace sim {
namespace {

// Each list here is a single descriptor, so that one must carry the terminate flag to end a walk.
constexpr UINT32 kLastPpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// Holds only while the table is the wrapper's first member, because both then have the same
// address.
template <typename Wrapper, typename Ppi>
auto* OwnerOf(const Ppi* ppi) {
  return reinterpret_cast<const Wrapper*>(ppi)->owner;
}

}  // namespace

template <MemberName Name>
const VOID* Unexpected() {
  return reinterpret_cast<const VOID*>(UnexpectedCall<Name>);
}

// The descriptors point at members and the wrappers hold `this`, so the object must stay alive and
// in place while its PPI lists are installed.
OtherModulePpis::OtherModulePpis(Trace& trace, FaultInjector& faults)
    : trace_(trace),
      faults_(faults),
      variablePpi_{
          {GetVariable, Unexpected<"EFI_PEI_READ_ONLY_VARIABLE_PPI.GetNextVariableName">()},
          this
},
      consumerPpi_{{Unexpected<"BOOT_STATE_CONSUMER_PPI.GetFlag">(), SetFlag}, this},
      cachePpi_{{SetCache, ResetCache, Unexpected<"CACHE_PPI.ActivateCache">()}, this},
      variableList_{kLastPpi, &gEfiPeiReadOnlyVariablePpiGuid, &variablePpi_},
      consumerList_{kLastPpi, &gBootStateConsumerPpiGuid, &consumerPpi_},
      cacheList_{kLastPpi, &gCachePpiGuid, &cachePpi_} {
  programmer_.Start(mtrrsAtPowerOn_);
}

void OtherModulePpis::SetProcessor(const mtrr::MtrrState& atPowerOn) {
  mtrrsAtPowerOn_ = atPowerOn;
  programmer_.Start(mtrrsAtPowerOn_);
}

mtrr::MtrrState OtherModulePpis::DefaultMtrrsAtPowerOn() {
  mtrr::MtrrState state = {};
  state.variableCount = 8;
  state.physicalAddressBits = 36;
  return state;
}

// Clears the variable setup as well, so tests fill it in after Reset; the processor from
// SetProcessor stays.
void OtherModulePpis::Reset() {
  variables.clear();
  variableStatus.reset();
  variableDataOnError = false;
  setFlagCalls.clear();
  cacheRequests.clear();
  firstRequestAfterReset = 0;
  resetCacheCalls = 0;
  programmer_.Start(mtrrsAtPowerOn_);
}

void OtherModulePpis::SetBootState(std::vector<uint8_t> data) {
  // Matches by name alone, so a BootState under another GUID goes too.
  variables.erase(std::remove_if(variables.begin(), variables.end(),
                                 [](const Variable& v) { return v.name == u"BootState"; }),
                  variables.end());
  variables.push_back({u"BootState", gBootStateVariableGuid, std::move(data)});
}

EFI_STATUS EFIAPI OtherModulePpis::GetVariable(const EFI_PEI_SERVICES** PeiServices,
                                               const CHAR16* VariableName,
                                               const EFI_GUID* VendorGuid, UINT32* Attributes,
                                               UINTN* DataSize, VOID* Data) {
  // The store behind the variable PPI the module found: the first one installed.
  Foundation& foundation = Foundation::From(PeiServices);
  const auto* installed =
      static_cast<const VariablePpi*>(foundation.Locate(gEfiPeiReadOnlyVariablePpiGuid));
  OtherModulePpis& self = *installed->owner;
  size_t length = 0;
  char text[256];
  // A null name ends up as an empty one. Characters from 0x80 up become '?' in the trace text
  // only; the lookup compares the originals.
  while (VariableName != nullptr && length < sizeof text && VariableName[length] != 0) {
    char16_t c = VariableName[length];
    text[length++] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  std::u16string_view name(reinterpret_cast<const char16_t*>(VariableName), length);
  long index;
  Event& event = self.trace_.AddCall(CallName::GetVariable, &index);
  event.guid = *VendorGuid;
  event.args[0] = *DataSize;
  if (index >= 0) {
    self.trace_.SetText(&event, std::string_view(text, length));
  }

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.faults_.FaultDue(CallName::GetVariable, &status);
  bool lateError = false;
  if (!fault && self.variableStatus) {
    fault = true;
    status = *self.variableStatus;
    lateError = EFI_ERROR(status) && self.variableDataOnError;
  }
  // An error skips the lookup unless it is a late one; a warning goes through it. The copying
  // branch leaves status alone, so a late EFI_DEVICE_ERROR comes back with the data, but a
  // variable that is not there turns it into EFI_NOT_FOUND.
  if (!(fault && EFI_ERROR(status)) || lateError) {
    const Variable* found = nullptr;
    for (const Variable& v : self.variables) {
      if (v.name == name && GuidEquals(v.guid, *VendorGuid)) {
        // The search runs on, so among duplicates the last one wins.
        found = &v;
      }
    }
    if (found == nullptr) {
      status = EFI_NOT_FOUND;
    } else if (*DataSize < found->data.size()) {
      *DataSize = found->data.size();
      // With 10 bytes stored and *DataSize at 4, the caller gets 10 back and Data stays untouched.
      status = EFI_BUFFER_TOO_SMALL;
    } else {
      if (!found->data.empty()) {
        std::memcpy(Data, found->data.data(), found->data.size());
      }
      *DataSize = found->data.size();
      if (Attributes != nullptr) {
        *Attributes = found->attributes;
      }
    }
  }
  self.faults_.FailAfterWork(CallName::GetVariable, &status);
  event.status = status;
  event.args[1] = *DataSize;
  return status;
}

EFI_STATUS EFIAPI OtherModulePpis::SetFlag(const BOOT_STATE_CONSUMER_PPI* This,
                                           const EFI_GUID* Guid, UINT32 Value, UINT32 Reserved) {
  OtherModulePpis& self = *OwnerOf<ConsumerPpi>(This);
  long index;
  Event& event = self.trace_.AddCall(CallName::SetFlag, &index);
  event.guid = *Guid;
  event.args[0] = Value;
  event.args[1] = Reserved;
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.faults_.FaultDue(CallName::SetFlag, &status);
  // A call stopped by an error is in the trace but not in setFlagCalls; one that fails after the
  // work is in both.
  if (!(fault && EFI_ERROR(status))) {
    self.setFlagCalls.push_back({*Guid, Value, Reserved});
  }
  self.faults_.FailAfterWork(CallName::SetFlag, &status);
  event.status = status;
  return status;
}

EFI_STATUS EFIAPI OtherModulePpis::SetCache(const EFI_PEI_SERVICES** /*PeiServices*/,
                                            const CACHE_PPI* This,
                                            EFI_PHYSICAL_ADDRESS MemoryAddress, UINT64 MemoryLength,
                                            EFI_MEMORY_CACHE_TYPE MemoryCacheType) {
  OtherModulePpis& self = *OwnerOf<SimCachePpi>(This);
  long index;
  Event& event = self.trace_.AddCall(CallName::SetCache, &index);
  event.args[0] = MemoryAddress;
  event.args[1] = MemoryLength;
  event.args[2] = MemoryCacheType;
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.faults_.FaultDue(CallName::SetCache, &status);
  if (!(fault && EFI_ERROR(status))) {
    // An injected warning stands whatever the programmer says.
    EFI_STATUS programmed = self.programmer_.SetCache(MemoryAddress, MemoryLength, MemoryCacheType);
    // Logged even when the programmer returns an error, so EffectiveMap shows what was asked for,
    // not what the MTRRs hold.
    self.cacheRequests.push_back({MemoryAddress, MemoryLength, MemoryCacheType});
    if (!fault) {
      status = programmed;
    }
  }
  self.faults_.FailAfterWork(CallName::SetCache, &status);
  event.status = status;
  return status;
}

EFI_STATUS EFIAPI OtherModulePpis::ResetCache(const EFI_PEI_SERVICES** /*PeiServices*/,
                                              const CACHE_PPI* This) {
  OtherModulePpis& self = *OwnerOf<SimCachePpi>(This);
  long index;
  Event& event = self.trace_.AddCall(CallName::ResetCache, &index);
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.faults_.FaultDue(CallName::ResetCache, &status);
  if (!(fault && EFI_ERROR(status))) {
    ++self.resetCacheCalls;
    // The log is kept: after 3 requests this becomes 3, and EffectiveMap starts at the fourth.
    self.firstRequestAfterReset = self.cacheRequests.size();
    self.programmer_.ResetCache();
  }
  self.faults_.FailAfterWork(CallName::ResetCache, &status);
  event.status = status;
  return status;
}

std::vector<CacheRange> OtherModulePpis::EffectiveMap() const {
  std::vector<CacheRequest> active(cacheRequests.begin() + firstRequestAfterReset,
                                   cacheRequests.end());
  return EffectiveCacheMap(active);
}

// Cuts the address space at every base and end, gives each piece one type and joins equal
// neighbours. Write-back over 0 to 0x3000 and uncacheable over 0x1000 to 0x2000 give the bounds 0,
// 0x1000, 0x2000 and 0x3000, hence three ranges, in whichever order the two were requested.
std::vector<CacheRange> EffectiveCacheMap(const std::vector<CacheRequest>& requests) {
  auto endOf = [](const CacheRequest& r) {
    // Base 0xFFFF'FFFF'FFFF'F000 plus length 0x1000 gives 0, so the end becomes UINT64_MAX.
    uint64_t end = r.base + r.length;
    return end < r.base ? UINT64_MAX : end;  // a range that wraps stops at the top
  };
  std::vector<uint64_t> bounds;
  for (const CacheRequest& r : requests) {
    if (r.length != 0) {
      bounds.push_back(r.base);
      bounds.push_back(endOf(r));
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  std::vector<CacheRange> map;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    uint64_t start = bounds[i];
    bool covered = false;
    bool uncacheable = false;
    uint32_t type = 0;
    for (const CacheRequest& r : requests) {
      // Testing the start is enough: all ends are bounds, so no request begins or stops inside a
      // piece.
      if (r.length != 0 && r.base <= start && start < endOf(r)) {
        covered = true;
        type = r.type;
        uncacheable = uncacheable || r.type == CacheTypeUncacheable;
      }
    }
    if (!covered) {
      continue;
    }
    if (uncacheable) {
      type = CacheTypeUncacheable;
    }
    if (!map.empty() && map.back().end == start && map.back().type == type) {
      map.back().end = bounds[i + 1];
    } else {
      map.push_back({start, bounds[i + 1], type});
    }
  }
  return map;
}

}  // namespace sim
