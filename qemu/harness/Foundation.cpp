/*
 * Serves PEI services from one global state, gFoundation, which the checks read afterwards.
 * InitFoundation fills the services table, and PeiServices() hands out the pointer a module calls
 * through. NotifyPpi records callbacks; a later InstallPpi stores its descriptors and runs the
 * matching callbacks through DispatchCallbacks. Both databases keep the caller's pointers, so the
 * lists must stay in place, and no service here removes or frees anything. Full arrays refuse the
 * call with EFI_OUT_OF_RESOURCES, except the callback log, which drops the entry.
 */
#include "Foundation.h"

#include "CpuIoPpis.h"
#include "StackProbe.h"

namespace q35 {

// Starts zeroed as a global, and InitFoundation relies on that: it sets the table, its pointer,
// the boot mode and the HOB list but leaves databases, pool and counters as they are.
FoundationState gFoundation;

namespace {
// Set when another PEI Foundation runs the module: the checks then call through its table.
const EFI_PEI_SERVICES** foreignServices = nullptr;
}  // namespace

namespace {

constexpr UINT32 kPoolAlignment = 8;
// Stops the scan of a list that lacks its terminate flag.
constexpr UINT32 kListLimit = 64;

// Runs every callback registered for the GUID of `installed`. Callbacks run on their
// own painted stack, unless one is already running there (a callback that installs).
void DispatchCallbacks(const EFI_PEI_PPI_DESCRIPTOR* installed) {
  FoundationState& f = gFoundation;
  // The count is read anew each round, so a notification that a callback registers for the same
  // GUID runs in this loop too.
  for (UINT32 i = 0; i < f.notificationCount; ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* notify = f.notifications[i].descriptor;
    if ((notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0 ||
        !GuidEquals(*notify->Guid, *installed->Guid)) {
      continue;
    }
    UINT32 args[] = {reinterpret_cast<UINT32>(&f.tablePointer), reinterpret_cast<UINT32>(notify),
                     reinterpret_cast<UINT32>(installed->Ppi)};
    CallbackRun run = {notify, EFI_SUCCESS, 0};
    // Entering gCallbackStack again from a nested install would overwrite frames still in use
    // there. A nested callback is therefore called directly, and its stackBytes stays 0.
    if (f.callbackDepth == 0) {
      ++f.callbackDepth;
      CallResult r =
          CallOnProbeStack(gCallbackStack, reinterpret_cast<const void*>(notify->Notify), 3, args);
      --f.callbackDepth;
      run.status = r.value;
      run.stackBytes = r.stackBytes;
    } else {
      ++f.callbackDepth;
      run.status = notify->Notify(&f.tablePointer, notify, const_cast<VOID*>(installed->Ppi));
      --f.callbackDepth;
    }
    // Logged after the call returns, so a nested run stands before the one that caused it.
    if (f.callbackCount < FoundationState::kCallbackCapacity) {
      f.callbacks[f.callbackCount++] = run;
    }
  }
}

EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES** /*PeiServices*/,
                             const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  FoundationState& f = gFoundation;
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The list is taken as a whole or not at all.
  UINT32 count = 0;
  for (;; ++count) {
    if (count == kListLimit || (PpiList[count].Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 ||
        PpiList[count].Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if ((PpiList[count].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      ++count;
      break;
    }
  }
  if (f.ppiCount + count > FoundationState::kPpiCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  // All descriptors enter the database before the first callback, so a callback can locate any PPI
  // of its list. Callbacks may install more and raise ppiCount, hence the loop runs over first and
  // count rather than up to ppiCount.
  UINT32 first = f.ppiCount;
  for (UINT32 i = 0; i < count; ++i) {
    f.ppis[f.ppiCount++] = {&PpiList[i], f.installingForeign};
  }
  for (UINT32 i = first; i < first + count; ++i) {
    DispatchCallbacks(f.ppis[i].descriptor);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES** /*PeiServices*/, const EFI_GUID* Guid,
                            UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi) {
  FoundationState& f = gFoundation;
  if (Guid == nullptr || Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN seen = 0;
  for (UINT32 i = 0; i < f.ppiCount; ++i) {
    const EFI_PEI_PPI_DESCRIPTOR* d = f.ppis[i].descriptor;
    // seen advances only on a GUID match, as && skips it otherwise: with Instance 1 the first
    // match is passed over and the second returned, in order of installation.
    if (GuidEquals(*d->Guid, *Guid) && seen++ == Instance) {
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(d);
      }
      *Ppi = const_cast<VOID*>(d->Ppi);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES** /*PeiServices*/,
                            const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  FoundationState& f = gFoundation;
  if (NotifyList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT32 kNotifyTypes =
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;
  UINT32 count = 0;
  for (;; ++count) {
    if (count == kListLimit || (NotifyList[count].Flags & kNotifyTypes) == 0 ||
        NotifyList[count].Guid == nullptr || NotifyList[count].Notify == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if ((NotifyList[count].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      ++count;
      break;
    }
  }
  if (f.notificationCount + count > FoundationState::kNotifyCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Only later installs trigger these; a PPI already in the database does not run its callback
  // now.
  for (UINT32 i = 0; i < count; ++i) {
    f.notifications[f.notificationCount++] = {&NotifyList[i]};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES** /*PeiServices*/, EFI_BOOT_MODE* BootMode) {
  ++gFoundation.getBootModeCalls;
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = gFoundation.bootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES** /*PeiServices*/, EFI_BOOT_MODE BootMode) {
  ++gFoundation.setBootModeCalls;
  gFoundation.bootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES** /*PeiServices*/, VOID** HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = gFoundation.hobList;
  return gFoundation.hobList != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES** /*PeiServices*/, UINTN Size,
                               VOID** Buffer) {
  FoundationState& f = gFoundation;
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounds up to 8 so that each block starts aligned: 12 bytes take 16.
  UINT32 rounded = (Size + kPoolAlignment - 1) & ~(kPoolAlignment - 1);
  // Testing Size itself catches the wraparound in the rounding: 0xFFFF'FFFC rounds to 0 and would
  // pass the second test alone.
  if (Size > FoundationState::kPoolBytes || rounded > FoundationState::kPoolBytes - f.poolUsed ||
      f.poolBlockCount == FoundationState::kPoolBlockCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8* block = &f.pool[f.poolUsed];
  f.poolUsed += rounded;
  f.poolBlocks[f.poolBlockCount++] = {reinterpret_cast<UINT32>(block), Size};
  *Buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** /*PeiServices*/,
                                   EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID* /*CallerId*/,
                                   const EFI_STATUS_CODE_DATA* /*Data*/) {
  return RecordStatusCode(Type, Value, Instance);
}

}  // namespace

EFI_STATUS RecordStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                            UINT32 instance) {
  FoundationState& f = gFoundation;
  if (f.statusCodeCount == FoundationState::kStatusCodeCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  f.statusCodes[f.statusCodeCount++] = {type, value, instance};
  return EFI_SUCCESS;
}

// One function can fill slots of many signatures because it reads no arguments, and under EFI's C
// calling convention on IA-32 the caller removes them from the stack.
EFI_STATUS EFIAPI UnexpectedCall() {
  ++gFoundation.unexpectedCalls;
  return EFI_UNSUPPORTED;
}

bool GuidEquals(const EFI_GUID& a, const EFI_GUID& b) {
  const auto* x = reinterpret_cast<const UINT8*>(&a);
  const auto* y = reinterpret_cast<const UINT8*>(&b);
  for (UINT32 i = 0; i < sizeof(EFI_GUID); ++i) {
    if (x[i] != y[i]) {
      return false;
    }
  }
  return true;
}

void InitFoundation(EFI_BOOT_MODE bootMode, VOID* hobList) {
  FoundationState& f = gFoundation;
  const VOID* unexpected = reinterpret_cast<const VOID*>(UnexpectedCall);
  f.table = {
      .Hdr = {PEI_SERVICES_SIGNATURE, 0, sizeof(EFI_PEI_SERVICES), 0, 0},
      .InstallPpi = InstallPpi,
      .ReInstallPpi = unexpected,
      .LocatePpi = LocatePpi,
      .NotifyPpi = NotifyPpi,
      .GetBootMode = GetBootMode,
      .SetBootMode = SetBootMode,
      .GetHobList = GetHobList,
      .CreateHob = unexpected,
      .FfsFindNextVolume = unexpected,
      .FfsFindNextFile = unexpected,
      .FfsFindSectionData = unexpected,
      .InstallPeiMemory = unexpected,
      .AllocatePages = unexpected,
      .AllocatePool = AllocatePool,
      .CopyMem = unexpected,
      .SetMem = unexpected,
      .ReportStatusCode = ReportStatusCode,
      .ResetSystem = unexpected,
      .CpuIo = &kCpuIoPpi,
      .PciCfg = &kPciCfgPpi,
  };
  f.tablePointer = &f.table;
  // Written directly rather than through SetBootMode, so the starting value does not add to
  // setBootModeCalls.
  f.bootMode = bootMode;
  f.hobList = hobList;
}

const EFI_PEI_SERVICES** PeiServices() {
  return foreignServices != nullptr ? foreignServices : &gFoundation.tablePointer;
}

// Passing null goes back to the harness's own table.
void UseForeignServices(const EFI_PEI_SERVICES** services) {
  foreignServices = services;
}

EFI_STATUS InstallForeign(const EFI_PEI_PPI_DESCRIPTOR* list) {
  // InstallPpi copies this flag into each record. It is cleared on failure as well, so that the
  // module's next install is not marked foreign.
  gFoundation.installingForeign = true;
  EFI_STATUS status = gFoundation.table.InstallPpi(PeiServices(), list);
  gFoundation.installingForeign = false;
  return status;
}

// Measured against poolUsed, not the pool's capacity, so memory not yet handed out does not count:
// with 16 bytes used, 12 bytes at offset 8 are refused.
bool InPool(const void* pointer, UINT32 size) {
  auto address = reinterpret_cast<UINT32>(pointer);
  auto start = reinterpret_cast<UINT32>(gFoundation.pool);
  return address >= start && address - start + size <= gFoundation.poolUsed;
}

}  // namespace q35
