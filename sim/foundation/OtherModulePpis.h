// The PPIs of other modules that the module consumes: the read-only variable PPI over
// a small variable store, a recording BootStateConsumerPpi, and a recording CachePpi
// that programs MTRRs through the MTRR programmer and also keeps the effective cache type
// of every address range that the requests ask for. They record in a
// trace and take their faults from a fault injector; the members they do not implement
// are unexpected calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/platform/ConsumedPpis.h"
#include "mtrr/MtrrProgrammer.h"
#include "sim/Trace.h"
#include "sim/foundation/FaultInjector.h"

namespace sim {

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  std::vector<uint8_t> data;
  UINT32 attributes = 0x7;  // non-volatile, boot-service and runtime access
};

struct SetFlagCall {
  EFI_GUID guid;
  UINT32 value;
  UINT32 reserved;
};

struct CacheRequest {
  uint64_t base;
  uint64_t length;
  uint32_t type;
  friend bool operator==(const CacheRequest&, const CacheRequest&) = default;
};

// A range of the address space with one effective cache type. `end` is exclusive; 2^64 is
// not representable, so a range reaching the top of the address space stops at 2^64 - 1.
struct CacheRange {
  uint64_t base;
  uint64_t end;
  uint32_t type;
  friend bool operator==(const CacheRange&, const CacheRange&) = default;
};

// Uncacheable wins where requests overlap; otherwise the later request wins.
std::vector<CacheRange> EffectiveCacheMap(const std::vector<CacheRequest>& requests);

class OtherModulePpis {
 public:
  OtherModulePpis(Trace& trace, FaultInjector& faults);
  OtherModulePpis(const OtherModulePpis&) = delete;
  OtherModulePpis& operator=(const OtherModulePpis&) = delete;

  // The variable store. `variableStatus`, when set, is what GetVariable returns: an error
  // without handing out data, a warning with the data. With `variableDataOnError`, an
  // error from `variableStatus` comes after the data has been copied out all the same, as
  // from a store that fails late.
  std::vector<Variable> variables;
  std::optional<EFI_STATUS> variableStatus;
  bool variableDataOnError = false;
  void SetBootState(std::vector<uint8_t> data);

  std::vector<SetFlagCall> setFlagCalls;
  std::vector<CacheRequest> cacheRequests;  // every request, in order
  size_t firstRequestAfterReset = 0;        // requests before it were undone by ResetCache
  int resetCacheCalls = 0;
  std::vector<CacheRange> EffectiveMap() const;

  // The processor the cache PPI programs: its MTRRs at power-on, VCNT and the address width
  // included (default 8 and 36, every register 0). It holds for every later boot too.
  void SetProcessor(const mtrr::MtrrState& atPowerOn);
  static mtrr::MtrrState DefaultMtrrsAtPowerOn();
  // The MTRR values the cache PPI has set (the module's own MSR writes are the board's).
  const mtrr::MtrrState& CachePpiMtrrs() const { return programmer_.State(); }

  // No variables, nothing recorded; the storage stays for the next boot.
  void Reset();

  const EFI_PEI_PPI_DESCRIPTOR* VariablePpiList() const { return &variableList_; }
  const EFI_PEI_PPI_DESCRIPTOR* ConsumerPpiList() const { return &consumerList_; }
  const EFI_PEI_PPI_DESCRIPTOR* CachePpiList() const { return &cacheList_; }

 private:
  struct VariablePpi {
    EFI_PEI_READ_ONLY_VARIABLE_PPI ppi;
    OtherModulePpis* owner;
  };
  struct ConsumerPpi {
    BOOT_STATE_CONSUMER_PPI ppi;
    OtherModulePpis* owner;
  };
  struct SimCachePpi {
    CACHE_PPI ppi;
    OtherModulePpis* owner;
  };

  static EFI_STATUS EFIAPI GetVariable(const EFI_PEI_SERVICES**, const CHAR16*, const EFI_GUID*,
                                       UINT32*, UINTN*, VOID*);
  static EFI_STATUS EFIAPI SetFlag(const BOOT_STATE_CONSUMER_PPI*, const EFI_GUID*, UINT32, UINT32);
  static EFI_STATUS EFIAPI SetCache(const EFI_PEI_SERVICES**, const CACHE_PPI*,
                                    EFI_PHYSICAL_ADDRESS, UINT64, EFI_MEMORY_CACHE_TYPE);
  static EFI_STATUS EFIAPI ResetCache(const EFI_PEI_SERVICES**, const CACHE_PPI*);

  Trace& trace_;
  FaultInjector& faults_;
  VariablePpi variablePpi_;
  ConsumerPpi consumerPpi_;
  SimCachePpi cachePpi_;
  EFI_PEI_PPI_DESCRIPTOR variableList_;
  EFI_PEI_PPI_DESCRIPTOR consumerList_;
  EFI_PEI_PPI_DESCRIPTOR cacheList_;
  mtrr::MtrrState mtrrsAtPowerOn_ = DefaultMtrrsAtPowerOn();
  mtrr::Programmer programmer_;
};

}  // namespace sim
