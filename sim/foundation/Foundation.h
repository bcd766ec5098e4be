// The simulated PEI Foundation: the services table the module is handed, a PPI
// database that keeps the pointers it is given, callback notifications, the boot mode,
// the HOB list, the pool, the status-code log, and fault injection for any service or
// PPI operation by call number.
//
//   sim::Board board;
//   board.foundation.faults.push_back({sim::CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES});
//   PlatformPeimEntry(nullptr, board.PeiServices());
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "module/platform/PeiServices.h"
#include "sim/Trace.h"

namespace sim {

class Board;

// The nth call (1-based; 0: every call) of `call` returns `status`. An error status makes
// the call do nothing else; a warning lets it do its work and then returns the warning.
struct Fault {
  CallName call;
  uint32_t nth;
  EFI_STATUS status;
};

class Foundation {
 public:
  explicit Foundation(Board& board);
  Foundation(const Foundation&) = delete;
  Foundation& operator=(const Foundation&) = delete;

  const EFI_PEI_SERVICES** PeiServices() { return &handle_.table; }
  static Foundation& From(const EFI_PEI_SERVICES** PeiServices);
  Board& GetBoard() { return board_; }

  // Set up by tests and scenarios.
  EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<Fault> faults;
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
  const std::vector<PoolBlock>& Pool() const { return pool_; }
  const std::vector<StatusCode>& StatusCodes() const { return statusCodes_; }
  // What each notification callback returned, in the order they ran.
  const std::vector<EFI_STATUS>& CallbackResults() const { return callbackResults_; }
  bool IsPool(const void* pointer) const;

  // Installs another module's PPI list; not recorded as a call of the module.
  void InstallForeign(const EFI_PEI_PPI_DESCRIPTOR* list);
  // Installs the memory-discovered PPI and runs the callbacks registered for it.
  void InstallMemoryDiscovered();
  const void* Locate(const EFI_GUID& guid) const;

  // Counts a call of `call`; true with the status to return when a fault is due.
  bool FaultDue(CallName call, EFI_STATUS* status);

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

  Board& board_;
  EFI_PEI_SERVICES table_ = {};
  Handle handle_;
  std::vector<InstalledPpi> ppis_;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> notifications_;
  std::vector<PoolBlock> pool_;
  std::vector<StatusCode> statusCodes_;
  std::vector<EFI_STATUS> callbackResults_;
  uint32_t callCounts_[kCallNameCount] = {};
};

}  // namespace sim
