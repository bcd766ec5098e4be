// Fault injection for the simulated services and PPIs: counts every call by name and
// says when a call is to fail or warn.
//
//   board.faults.faults.push_back({sim::CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES});
//   EFI_STATUS status;
//   if (faults.FaultDue(sim::CallName::InstallPpi, &status)) { ... }
//   ... the call's work ...
//   faults.FailAfterWork(sim::CallName::InstallPpi, &status);
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Trace.h"

namespace sim {

// The nth call (1-based; 0: every call) of `call` returns `status`. An error status makes
// the call do nothing else; a warning lets it do its work and then returns the warning.
// With `afterWork` the call does all of its work, writes its outputs, and then returns
// `status` in place of whatever its work gave: a Foundation that fails after it has
// already written, so that a caller who trusts the outputs of a failed call shows.
struct Fault {
  CallName call;
  uint32_t nth;
  EFI_STATUS status;
  bool afterWork = false;
};

class FaultInjector {
 public:
  std::vector<Fault> faults;

  // Counts a call of `call`; true with the status to return when a fault is due before
  // the call's work.
  bool FaultDue(CallName call, EFI_STATUS* status) {
    uint32_t count = ++callCounts_[static_cast<int>(call)];
    for (const Fault& fault : faults) {
      if (!fault.afterWork && fault.call == call && (fault.nth == 0 || fault.nth == count)) {
        *status = fault.status;
        return true;
      }
    }
    return false;
  }

  // After the work of the call that FaultDue just counted: replaces *status when an
  // after-work fault is due for it.
  void FailAfterWork(CallName call, EFI_STATUS* status) const {
    uint32_t count = callCounts_[static_cast<int>(call)];
    for (const Fault& fault : faults) {
      if (fault.afterWork && fault.call == call && (fault.nth == 0 || fault.nth == count)) {
        *status = fault.status;
        return;
      }
    }
  }

  // No faults and no calls counted, keeping the storage.
  void Reset() {
    faults.clear();
    for (uint32_t& count : callCounts_) count = 0;
  }

 private:
  uint32_t callCounts_[kCallNameCount] = {};
};

}  // namespace sim
