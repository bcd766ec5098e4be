#include "Foundation.h"

#include <cstring>

#include "module/interface/Guids.h"
#include "sim/Board.h"
#include "sim/foundation/CpuIoPpis.h"

namespace sim {
namespace {

constexpr EFI_PEI_PPI_DESCRIPTOR kMemoryDiscoveredList[1] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiPeiMemoryDiscoveredPpiGuid, nullptr},
};

// Walks a descriptor list to its terminating entry, at most `limit` entries.
template <typename Descriptor, typename Visit>
void ForEachDescriptor(const Descriptor* list, Visit visit, int limit = 64) {
  for (int i = 0; list != nullptr && i < limit; ++i) {
    visit(&list[i]);
    if ((list[i].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return;
    }
  }
}

Event CallEvent(CallName name) {
  Event event;
  event.op = Op::Call;
  event.call = name;
  event.hasStatus = true;
  return event;
}

}  // namespace

Foundation::Foundation(Board& board) : board_(board) {
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  table_.InstallPpi = InstallPpi;
  table_.LocatePpi = LocatePpi;
  table_.NotifyPpi = NotifyPpi;
  table_.GetBootMode = GetBootMode;
  table_.SetBootMode = SetBootMode;
  table_.GetHobList = GetHobList;
  table_.AllocatePool = AllocatePool;
  table_.ReportStatusCode = ReportStatusCode;
  table_.CpuIo = &kSimCpuIoPpi;
  table_.PciCfg = &kSimPciCfgPpi;
  handle_ = {&table_, this};
}

Foundation& Foundation::From(const EFI_PEI_SERVICES** PeiServices) {
  return *reinterpret_cast<const Handle*>(PeiServices)->owner;
}

bool Foundation::FaultDue(CallName call, EFI_STATUS* status) {
  uint32_t count = ++callCounts_[static_cast<int>(call)];
  for (const Fault& fault : faults) {
    if (fault.call == call && (fault.nth == 0 || fault.nth == count)) {
      *status = fault.status;
      return true;
    }
  }
  return false;
}

bool Foundation::IsPool(const void* pointer) const {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  for (const PoolBlock& block : pool_) {
    auto start = reinterpret_cast<uintptr_t>(block.bytes.get());
    if (address >= start && address < start + block.size) {
      return true;
    }
  }
  return false;
}

const void* Foundation::Locate(const EFI_GUID& guid) const {
  for (const InstalledPpi& installed : ppis_) {
    if (GuidEquals(*installed.descriptor->Guid, guid)) {
      return installed.descriptor->Ppi;
    }
  }
  return nullptr;
}

void Foundation::Install(const EFI_PEI_PPI_DESCRIPTOR* list, bool byModule) {
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> added;
  ForEachDescriptor(list, [&](const EFI_PEI_PPI_DESCRIPTOR* d) {
    ppis_.push_back({d, byModule});
    added.push_back(d);
  });
  for (const EFI_PEI_PPI_DESCRIPTOR* d : added) {
    Dispatch(d);
  }
}

void Foundation::Dispatch(const EFI_PEI_PPI_DESCRIPTOR* installed) {
  // Index loop: a callback may register further notifications.
  for (size_t i = 0; i < notifications_.size(); ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* notify = notifications_[i];
    if ((notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 &&
        GuidEquals(*notify->Guid, *installed->Guid)) {
      callbackResults_.push_back(
          notify->Notify(PeiServices(), notify, const_cast<VOID*>(installed->Ppi)));
    }
  }
}

void Foundation::DispatchRegistered(const EFI_PEI_NOTIFY_DESCRIPTOR* notify) {
  if ((notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) {
    return;
  }
  for (size_t i = 0; i < ppis_.size(); ++i) {
    if (GuidEquals(*ppis_[i].descriptor->Guid, *notify->Guid)) {
      callbackResults_.push_back(
          notify->Notify(PeiServices(), notify, const_cast<VOID*>(ppis_[i].descriptor->Ppi)));
      return;
    }
  }
}

void Foundation::InstallForeign(const EFI_PEI_PPI_DESCRIPTOR* list) {
  Install(list, false);
}

void Foundation::InstallMemoryDiscovered() {
  Install(kMemoryDiscoveredList, false);
}

EFI_STATUS EFIAPI Foundation::InstallPpi(const EFI_PEI_SERVICES** PeiServices,
                                         const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  Foundation& self = From(PeiServices);
  Trace& trace = self.board_.trace;
  Event event = CallEvent(CallName::InstallPpi);
  event.pointer = PpiList;
  event.guidFirst = static_cast<uint32_t>(trace.Guids().size());
  ForEachDescriptor(PpiList, [&](const EFI_PEI_PPI_DESCRIPTOR* d) {
    trace.AddGuid(*d->Guid);
    ++event.guidCount;
  });
  long index = trace.Add(std::move(event));

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::InstallPpi, &status);
  if (PpiList == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (!(fault && EFI_ERROR(status))) {
    self.Install(PpiList, true);
  }
  if (Event* e = trace.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::LocatePpi(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                        UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                        VOID** Ppi) {
  Foundation& self = From(PeiServices);
  Event event = CallEvent(CallName::LocatePpi);
  event.guid = *Guid;
  event.args[0] = Instance;
  long index = self.board_.trace.Add(std::move(event));

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::LocatePpi, &status);
  if (!(fault && EFI_ERROR(status))) {
    UINTN seen = 0;
    const EFI_PEI_PPI_DESCRIPTOR* found = nullptr;
    for (const InstalledPpi& installed : self.ppis_) {
      if (GuidEquals(*installed.descriptor->Guid, *Guid) && seen++ == Instance) {
        found = installed.descriptor;
        break;
      }
    }
    if (found == nullptr) {
      status = EFI_NOT_FOUND;
    } else {
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(found);
      }
      *Ppi = const_cast<VOID*>(found->Ppi);
    }
  }
  if (Event* e = self.board_.trace.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::NotifyPpi(const EFI_PEI_SERVICES** PeiServices,
                                        const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  Foundation& self = From(PeiServices);
  Event event = CallEvent(CallName::NotifyPpi);
  event.pointer = NotifyList;
  if (NotifyList != nullptr) {
    event.guid = *NotifyList->Guid;
    event.args[0] = NotifyList->Flags;
    event.args[1] = self.IsPool(NotifyList) ? 1 : 0;
  }
  long index = self.board_.trace.Add(std::move(event));

  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::NotifyPpi, &status);
  if (NotifyList == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (!(fault && EFI_ERROR(status))) {
    std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> added;
    ForEachDescriptor(NotifyList, [&](const EFI_PEI_NOTIFY_DESCRIPTOR* d) {
      self.notifications_.push_back(d);
      added.push_back(d);
    });
    for (const EFI_PEI_NOTIFY_DESCRIPTOR* d : added) {
      self.DispatchRegistered(d);
    }
  }
  if (Event* e = self.board_.trace.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::GetBootMode(const EFI_PEI_SERVICES** PeiServices,
                                          EFI_BOOT_MODE* BootMode) {
  Foundation& self = From(PeiServices);
  long index = self.board_.trace.Add(CallEvent(CallName::GetBootMode));
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::GetBootMode, &status);
  if (!(fault && EFI_ERROR(status))) {
    *BootMode = self.bootMode;
  }
  if (Event* e = self.board_.trace.At(index)) {
    e->status = status;
    e->value = self.bootMode;
  }
  return status;
}

EFI_STATUS EFIAPI Foundation::SetBootMode(const EFI_PEI_SERVICES** PeiServices,
                                          EFI_BOOT_MODE BootMode) {
  Foundation& self = From(PeiServices);
  Event event = CallEvent(CallName::SetBootMode);
  event.args[0] = BootMode;
  long index = self.board_.trace.Add(std::move(event));
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::SetBootMode, &status);
  if (!(fault && EFI_ERROR(status))) {
    self.bootMode = BootMode;
  }
  if (Event* e = self.board_.trace.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::GetHobList(const EFI_PEI_SERVICES** PeiServices, VOID** HobList) {
  Foundation& self = From(PeiServices);
  long index = self.board_.trace.Add(CallEvent(CallName::GetHobList));
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::GetHobList, &status);
  if (!self.hobListPresent || self.hobList.empty()) {
    status = fault ? status : EFI_NOT_FOUND;
  } else if (!(fault && EFI_ERROR(status))) {
    *HobList = self.hobList.data();
  }
  if (Event* e = self.board_.trace.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::AllocatePool(const EFI_PEI_SERVICES** PeiServices, UINTN Size,
                                           VOID** Buffer) {
  Foundation& self = From(PeiServices);
  Event event = CallEvent(CallName::AllocatePool);
  event.args[0] = Size;
  long index = self.board_.trace.Add(std::move(event));
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::AllocatePool, &status);
  if (!(fault && EFI_ERROR(status))) {
    PoolBlock block{std::make_unique<uint8_t[]>(Size == 0 ? 1 : Size), Size};
    std::memset(block.bytes.get(), 0xAF, Size);  // pool memory holds no useful value
    *Buffer = block.bytes.get();
    self.pool_.push_back(std::move(block));
  }
  if (Event* e = self.board_.trace.At(index)) e->status = status;
  return status;
}

EFI_STATUS EFIAPI Foundation::ReportStatusCode(const EFI_PEI_SERVICES** PeiServices,
                                               EFI_STATUS_CODE_TYPE Type,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                               const EFI_GUID* /*CallerId*/,
                                               const EFI_STATUS_CODE_DATA* /*Data*/) {
  Foundation& self = From(PeiServices);
  Event event = CallEvent(CallName::ReportStatusCode);
  event.args[0] = Type;
  event.args[1] = Value;
  event.args[2] = Instance;
  long index = self.board_.trace.Add(std::move(event));
  EFI_STATUS status = EFI_SUCCESS;
  bool fault = self.FaultDue(CallName::ReportStatusCode, &status);
  if (!(fault && EFI_ERROR(status))) {
    self.statusCodes_.push_back({Type, Value});
  }
  if (Event* e = self.board_.trace.At(index)) e->status = status;
  return status;
}

}  // namespace sim
