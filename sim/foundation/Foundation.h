// The simulated PEI Foundation: the services table the module is handed, a PPI
// database that keeps the pointers it is given, callback notifications, the boot mode,
// the HOB list, the pool, the status-code log, and fault injection for any service or
// PPI operation by call number.
//
//   sim::Board board;
//   board.faultInjector.faults.push_back({sim::CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES});
//   board.faultInjector.faults.push_back({sim::CallName::GetBootMode, 1, EFI_DEVICE_ERROR,
//                                         /*afterWork=*/true});
//   PlatformPeimEntry(nullptr, board.PeiServices());
//
// It records in a trace, takes its faults from a fault injector and reaches the hardware
// through a bus (the CPU I/O and PCI configuration PPIs); it knows no board.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "module/platform/PeiServices.h"
#include "sim/Trace.h"
#include "sim/foundation/Bus.h"
#include "sim/foundation/FaultInjector.h"

namespace sim {

class Foundation {
 public:
  Foundation(Trace& trace, FaultInjector& faults, Bus& bus);
  Foundation(const Foundation&) = delete;
  Foundation& operator=(const Foundation&) = delete;

  const EFI_PEI_SERVICES** PeiServices() { return &handle_.table; }
  static Foundation& From(const EFI_PEI_SERVICES** PeiServices) {
    return *reinterpret_cast<const Handle*>(PeiServices)->owner;
  }
  Trace& GetTrace() { return trace_; }
  FaultInjector& Faults() { return faults_; }
  Bus& GetBus() { return bus_; }

  // Nothing installed, registered or allocated, the boot mode and the HOB list as at
  // power-on; the storage stays for the next boot.
  void Reset();

  // Set up by tests and scenarios.
  EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<uint8_t> hobList;  // the bytes GetHobList hands out; empty: none
  bool hobListPresent = true;

  struct InstalledPpi {
    const EFI_PEI_PPI_DESCRIPTOR* descriptor;
    bool byModule;
  };
  struct PoolBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
  };
  struct StatusCode {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
  };

  const std::vector<InstalledPpi>& Ppis() const { return ppis_; }
  const std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*>& Notifications() const {
    return notifications_;
  }
  // This boot's allocations, in order.
  std::span<const PoolBlock> Pool() const { return {pool_.data(), poolUsed_}; }
  const std::vector<StatusCode>& StatusCodes() const { return statusCodes_; }
  // What each notification callback returned, in the order they ran.
  const std::vector<EFI_STATUS>& CallbackResults() const { return callbackResults_; }
  bool IsPool(const void* pointer) const;

  // Installs another module's PPI list; not recorded as a call of the module.
  void InstallForeign(const EFI_PEI_PPI_DESCRIPTOR* list) { Install(list, false); }
  // Installs the memory-discovered PPI and runs the callbacks registered for it.
  void InstallMemoryDiscovered();
  const void* Locate(const EFI_GUID& guid) const {
    for (const InstalledPpi& installed : ppis_) {
      if (GuidEquals(*installed.descriptor->Guid, guid)) {
        return installed.descriptor->Ppi;
      }
    }
    return nullptr;
  }

  // Counts a call of `call`; true with the status to return when a fault is due.
  bool FaultDue(CallName call, EFI_STATUS* status) { return faults_.FaultDue(call, status); }
  // After the work of the call that FaultDue just counted: replaces *status when an
  // after-work fault is due for it.
  void FailAfterWork(CallName call, EFI_STATUS* status) const {
    faults_.FailAfterWork(call, status);
  }

 private:
  struct Handle {
    const EFI_PEI_SERVICES* table;
    Foundation* owner;
  };

  void Install(const EFI_PEI_PPI_DESCRIPTOR* list, bool byModule);
  void Dispatch(const EFI_PEI_PPI_DESCRIPTOR* installed);
  void DispatchRegistered(const EFI_PEI_NOTIFY_DESCRIPTOR* notify);

  static EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR*);
  static EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID*, UINTN,
                                     EFI_PEI_PPI_DESCRIPTOR**, VOID**);
  static EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*);
  static EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE*);
  static EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE);
  static EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES**, VOID**);
  static EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES**, UINTN, VOID**);
  static EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE,
                                            EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                                            const EFI_STATUS_CODE_DATA*);

  Trace& trace_;
  FaultInjector& faults_;
  Bus& bus_;
  EFI_PEI_SERVICES table_ = {};
  Handle handle_;
  std::vector<InstalledPpi> ppis_;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> notifications_;
  // The first poolUsed_ blocks are this boot's; the rest are blocks of earlier boots,
  // handed out again by size.
  std::vector<PoolBlock> pool_;
  size_t poolUsed_ = 0;
  std::vector<StatusCode> statusCodes_;
  std::vector<EFI_STATUS> callbackResults_;
};

}  // namespace sim
