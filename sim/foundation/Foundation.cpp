/*
 * Simulates the PEI services table: PPI database, notifications, boot mode, HOB list, pool and
 * status codes. Each service finds its Foundation from the services pointer, adds a trace event,
 * asks the fault injector, does its work, lets an after-work fault replace the status and records
 * the result. An error fault skips the work, while a warning stays as the status of work that
 * succeeds. Callbacks run synchronously inside the installing or registering call and may call the
 * services again, so the lists can grow during a loop. The database keeps pointers to the callers'
 * descriptors, which must stay valid until Reset().
 */
#include "Foundation.h"

#include <cstring>
#include <utility>

#include "module/interface/Guids.h"
#include "sim/foundation/CpuIoPpis.h"
#include "sim/foundation/UnexpectedCall.h"

namespace sim {
namespace {

// Has no interface, only the GUID as a signal. It is static because the database keeps a pointer
// to the entry.
constexpr EFI_PEI_PPI_DESCRIPTOR kMemoryDiscoveredList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiPeiMemoryDiscoveredPpiGuid, nullptr},
};

// Walks a descriptor list to its terminating entry, at most `limit` entries.
template <typename Descriptor, typename Visit>
void ForEachDescriptor(const Descriptor* list, Visit visit, int limit = 64) {
  // A null list has no entries, and the limit ends a list that lacks its terminator. The
  // terminating entry is a real one, so it is visited before its flag is tested.
  for (int i = 0; list != nullptr && i < limit; ++i) {
    visit(&list[i]);
    if ((list[i].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return;
    }
  }
}

}  // namespace

Foundation::Foundation(Trace& trace, FaultInjector& faults, Bus& bus)
    : trace_(trace), faults_(faults), bus_(bus) {
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  table_.InstallPpi = InstallPpi;
  table_.ReInstallPpi =
      reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.ReInstallPpi">);
  table_.LocatePpi = LocatePpi;
  table_.NotifyPpi = NotifyPpi;
  table_.GetBootMode = GetBootMode;
  table_.SetBootMode = SetBootMode;
  table_.GetHobList = GetHobList;
  table_.CreateHob = reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.CreateHob">);
  table_.FfsFindNextVolume =
      reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.FfsFindNextVolume">);
  table_.FfsFindNextFile =
      reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.FfsFindNextFile">);
  table_.FfsFindSectionData =
      reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.FfsFindSectionData">);
  table_.InstallPeiMemory =
      reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.InstallPeiMemory">);
  table_.AllocatePages =
      reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.AllocatePages">);
  table_.AllocatePool = AllocatePool;
  table_.CopyMem = reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.CopyMem">);
  table_.SetMem = reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.SetMem">);
  table_.ReportStatusCode = ReportStatusCode;
  table_.ResetSystem =
      reinterpret_cast<const VOID*>(UnexpectedCall<"EFI_PEI_SERVICES.ResetSystem">);
  table_.CpuIo = &kSimCpuIoPpi;
  table_.PciCfg = &kSimPciCfgPpi;
  // Both addresses point into this object, so it has to stay where it was constructed.
  handle_ = {&table_, this};
}

// The services table, the trace and the fault injector are not touched here.
void Foundation::Reset() {
  bootMode = BOOT_WITH_FULL_CONFIGURATION;
  hobList.clear();
  // The list counts as present but is empty, so GetHobList still returns EFI_NOT_FOUND until it is
  // filled.
  hobListPresent = true;
  ppis_.clear();
  notifications_.clear();
  // Only the count goes back; the blocks stay in pool_ for AllocatePool to hand out again, so
  // pointers from the boot before must no longer be used.
  poolUsed_ = 0;
  statusCodes_.clear();
  callbackResults_.clear();
}

// Compares integers because ordering pointers into unrelated blocks is unspecified. The end is
// exclusive, so a block of size 0 contains no address.
bool Foundation::IsPool(const void* pointer) const {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  for (const PoolBlock& block : Pool()) {
    auto start = reinterpret_cast<uintptr_t>(block.bytes.get());
    if (address >= start && address < start + block.size) {
      return true;
    }
  }
  return false;
}

void Foundation::Install(const EFI_PEI_PPI_DESCRIPTOR* list, bool byModule) {
  // Every descriptor is in the database before the first callback runs; a callback may
  // install more, after these.
  size_t first = ppis_.size();
  ForEachDescriptor(list, [&](const EFI_PEI_PPI_DESCRIPTOR* d) { ppis_.push_back({d, byModule}); });
  // Only a callback registers a notification, and none runs while none is registered.
  if (notifications_.empty()) {
    return;
  }
  // Fixed before the callbacks run: a PPI that a callback installs is dispatched by its own nested
  // Install(). With 3 PPIs present and a list of 2, this loop covers indices 3 and 4; one
  // installed meanwhile lands at 5 and is left out.
  size_t end = ppis_.size();
  for (size_t i = first; i < end; ++i) {
    Dispatch(ppis_[i].descriptor);
  }
}

void Foundation::Dispatch(const EFI_PEI_PPI_DESCRIPTOR* installed) {
  // Index loop: a callback may register further notifications.
  for (size_t i = 0; i < notifications_.size(); ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* notify = notifications_[i];
    // Descriptors without the callback flag stay registered but are not run.
    if ((notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 &&
        GuidEquals(*notify->Guid, *installed->Guid)) {
      // The result is stored once the callback returns, so results of nested callbacks come before
      // the outer one's. It does not affect the status of the service that led here.
      callbackResults_.push_back(
          notify->Notify(PeiServices(), notify, const_cast<VOID*>(installed->Ppi)));
    }
  }
}

// Lets a notification registered after its PPI still run.
void Foundation::DispatchRegistered(const EFI_PEI_NOTIFY_DESCRIPTOR* notify) {
  if ((notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) {
    return;
  }
  for (size_t i = 0; i < ppis_.size(); ++i) {
    if (GuidEquals(*ppis_[i].descriptor->Guid, *notify->Guid)) {
      callbackResults_.push_back(
          notify->Notify(PeiServices(), notify, const_cast<VOID*>(ppis_[i].descriptor->Ppi)));
      // Only the earliest PPI with the GUID is reported, even if several are installed.
      return;
    }
  }
}

void Foundation::InstallMemoryDiscovered() {
  // Goes around the InstallPpi service, so it adds no InstallPpi event and does not count as a
  // call for the fault injector.
  Install(kMemoryDiscoveredList, false);
}

EFI_STATUS EFIAPI Foundation::InstallPpi(const EFI_PEI_SERVICES** PeiServices,
                                         const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  Foundation& self = From(PeiServices);
  Trace& trace = self.trace_;
  long index;
  Event& event = trace.AddCall(CallName::InstallPpi, &index);
  event.pointer = PpiList;
  // The list's GUIDs lie in a row in the trace's GUID store: with 5 stored before and a list of 2,
  // guidFirst is 5 and two are counted. They are recorded before the fault check, so a failed call
  // still shows what it was given.
  event.guidFirst = static_cast<uint32_t>(trace.Guids().size());
  ForEachDescriptor(PpiList, [&](const EFI_PEI_PPI_DESCRIPTOR* d) {
    trace.AddGuid(*d->Guid);
    ++event.guidCount;
  });

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::InstallPpi, &status);
  // A null list wins over the status of a due fault, but the call has been counted.
  if (PpiList == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (!(fault && EFI_ERROR(status))) {
    self.Install(PpiList, true);
  }
  self.FailAfterWork(CallName::InstallPpi, &status);
  // The callbacks may have added events since: the event is found again by its index.
  if (Event* e = trace.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::LocatePpi(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                        UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                        VOID** Ppi) {
  Foundation& self = From(PeiServices);
  long index;
  Event& event = self.trace_.AddCall(CallName::LocatePpi, &index);
  event.guid = *Guid;
  event.args[0] = Instance;

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::LocatePpi, &status);
  if (!(fault && EFI_ERROR(status))) {
    UINTN seen = 0;
    const EFI_PEI_PPI_DESCRIPTOR* found = nullptr;
    for (const InstalledPpi& installed : self.ppis_) {
      // Instance counts from 0 among the PPIs with this GUID, and `seen` advances only on a GUID
      // match. With matches at positions 1 and 4, Instance 1 skips the first (0 == 1 fails) and
      // takes position 4.
      if (GuidEquals(*installed.descriptor->Guid, *Guid) && seen++ == Instance) {
        found = installed.descriptor;
        break;
      }
    }
    if (found == nullptr) {
      // Replaces a due warning too; the outputs stay unwritten.
      status = EFI_NOT_FOUND;
    } else {
      // The descriptor output is optional, while Ppi must be a valid pointer whenever a PPI is
      // found.
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(found);
      }
      *Ppi = const_cast<VOID*>(found->Ppi);
    }
  }
  self.FailAfterWork(CallName::LocatePpi, &status);
  // No callback runs in this service, so the reference to the event is still good.
  event.status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::NotifyPpi(const EFI_PEI_SERVICES** PeiServices,
                                        const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  Foundation& self = From(PeiServices);
  long index;
  Event& event = self.trace_.AddCall(CallName::NotifyPpi, &index);
  event.pointer = NotifyList;
  // Only the first descriptor of the list is described in the event, with whether it lies in pool
  // memory.
  if (NotifyList != nullptr) {
    event.guid = *NotifyList->Guid;
    event.args[0] = NotifyList->Flags;
    event.args[1] = self.IsPool(NotifyList) ? 1 : 0;
  }

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::NotifyPpi, &status);
  if (NotifyList == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (!(fault && EFI_ERROR(status))) {
    // As in Install(), the whole list is registered before a callback runs, and the range is fixed
    // so that notifications registered by callbacks are left to their own nested call. Indexing
    // afresh each time matters because the vector may have reallocated.
    size_t first = self.notifications_.size();
    ForEachDescriptor(
        NotifyList, [&](const EFI_PEI_NOTIFY_DESCRIPTOR* d) { self.notifications_.push_back(d); });
    size_t end = self.notifications_.size();
    for (size_t i = first; i < end; ++i) {
      self.DispatchRegistered(self.notifications_[i]);
    }
  }
  self.FailAfterWork(CallName::NotifyPpi, &status);
  // Callbacks may have added events, so the one from the start is looked up again.
  if (Event* e = self.trace_.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::GetBootMode(const EFI_PEI_SERVICES** PeiServices,
                                          EFI_BOOT_MODE* BootMode) {
  Foundation& self = From(PeiServices);
  long index;
  Event& event = self.trace_.AddCall(CallName::GetBootMode, &index);
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::GetBootMode, &status);
  if (!(fault && EFI_ERROR(status))) {
    *BootMode = self.bootMode;
  }
  self.FailAfterWork(CallName::GetBootMode, &status);
  event.status = status;
  // Records the mode held, even when a fault kept it from the caller.
  event.value = self.bootMode;
  return status;
}

EFI_STATUS EFIAPI Foundation::SetBootMode(const EFI_PEI_SERVICES** PeiServices,
                                          EFI_BOOT_MODE BootMode) {
  Foundation& self = From(PeiServices);
  long index;
  Event& event = self.trace_.AddCall(CallName::SetBootMode, &index);
  event.args[0] = BootMode;
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::SetBootMode, &status);
  if (!(fault && EFI_ERROR(status))) {
    self.bootMode = BootMode;
  }
  // An after-work fault returns its status with the new mode already in force.
  self.FailAfterWork(CallName::SetBootMode, &status);
  event.status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::GetHobList(const EFI_PEI_SERVICES** PeiServices, VOID** HobList) {
  Foundation& self = From(PeiServices);
  long index;
  Event& event = self.trace_.AddCall(CallName::GetHobList, &index);
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::GetHobList, &status);
  // Without a list, a due fault's status wins over EFI_NOT_FOUND, even when it is only a warning.
  // Otherwise the caller gets a pointer into hobList's own storage, which holds until that vector
  // reallocates or is cleared.
  if (!self.hobListPresent || self.hobList.empty()) {
    status = fault ? status : EFI_NOT_FOUND;
  } else if (!(fault && EFI_ERROR(status))) {
    *HobList = self.hobList.data();
  }
  self.FailAfterWork(CallName::GetHobList, &status);
  event.status = status;
  return status;
}

// The first poolUsed_ entries of pool_ are this boot's blocks in order of allocation; those after
// them are spare. With sizes 16, 32, 64 and one in use, a request for 64 stops at entry 2 and
// swaps it with entry 1, giving 16, 64, 32 with two in use.
EFI_STATUS EFIAPI Foundation::AllocatePool(const EFI_PEI_SERVICES** PeiServices, UINTN Size,
                                           VOID** Buffer) {
  Foundation& self = From(PeiServices);
  long index;
  Event& event = self.trace_.AddCall(CallName::AllocatePool, &index);
  event.args[0] = Size;
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::AllocatePool, &status);
  if (!(fault && EFI_ERROR(status))) {
    // A block of an earlier boot of the same size serves again; a block is never shared.
    std::vector<PoolBlock>& pool = self.pool_;
    size_t used = self.poolUsed_;
    size_t spare = used;
    while (spare < pool.size() && pool[spare].size != Size) {
      ++spare;
    }
    if (spare == pool.size()) {
      // A request for 0 bytes still gets a block of its own, with an address no other block has;
      // its recorded size stays 0.
      pool.push_back({std::make_unique<uint8_t[]>(Size == 0 ? 1 : Size), Size});
    }
    if (spare != used) {
      // Swaps the owning pointers, not the bytes, so no block changes its address.
      std::swap(pool[spare], pool[used]);
    }
    self.poolUsed_ = used + 1;
    uint8_t* bytes = pool[used].bytes.get();
    // Also wipes what an earlier boot left in a reused block.
    std::memset(bytes, 0xAF, Size);  // pool memory holds no useful value
    *Buffer = bytes;
  }
  self.FailAfterWork(CallName::AllocatePool, &status);
  event.status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::ReportStatusCode(const EFI_PEI_SERVICES** PeiServices,
                                               EFI_STATUS_CODE_TYPE Type,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                               const EFI_GUID* /*CallerId*/,
                                               const EFI_STATUS_CODE_DATA* /*Data*/) {
  Foundation& self = From(PeiServices);
  long index;
  Event& event = self.trace_.AddCall(CallName::ReportStatusCode, &index);
  event.args[0] = Type;
  event.args[1] = Value;
  event.args[2] = Instance;
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::ReportStatusCode, &status);
  if (!(fault && EFI_ERROR(status))) {
    // The instance is kept only in the trace event. An error fault leaves the code out of this
    // list, though the event still shows it.
    self.statusCodes_.push_back({Type, Value});
  }
  self.FailAfterWork(CallName::ReportStatusCode, &status);
  event.status = status;
  return status;
}

}  // namespace sim
