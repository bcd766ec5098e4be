#include "EntrySequence.h"

#include "../bootmode/BootState.h"
#include "../chipset/GpioTable.h"
#include "../chipset/RootComplex.h"
#include "../chipset/SouthBridge.h"
#include "../interface/Guids.h"
#include "../interface/PpiLists.h"
#include "../platform/PeiServicesHelpers.h"
#include "NotifyRegistration.h"

namespace {

// A hook's status, or InitChipsetEarly's result: warnings count too.
void RecordNonzero(EFI_STATUS* OverallStatus, EFI_STATUS Status) {
  if (Status != EFI_SUCCESS) {
    *OverallStatus = Status;
  }
}

// A PEI service's result: only errors count.
void RecordError(EFI_STATUS* OverallStatus, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    *OverallStatus = Status;
  }
}

constexpr UINT32 kChipsetControlKeepMask = 0xFFFF'FFFB;  // clears bit 2
constexpr UINT32 kAfterChipsetControlPhase = 1;

}  // namespace

extern "C" EFI_STATUS EFIAPI PlatformPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES** PeiServices) {
  return PlatformPeimEntryWithHooks(FileHandle, PeiServices, &mPlatformDefaultHooks);
}

EFI_STATUS PlatformPeimEntryWithHooks(EFI_PEI_FILE_HANDLE FileHandle,
                                      const EFI_PEI_SERVICES** PeiServices,
                                      const PLATFORM_HOOKS* Hooks) {
  const EFI_PEI_SERVICES* services = *PeiServices;
  EFI_STATUS hookStatus = EFI_SUCCESS;

  // A board that takes over the whole entry answers for it.
  if (Hooks->HookModuleEntry(FileHandle, PeiServices, &hookStatus) == 0) {
    return hookStatus;
  }
  EFI_STATUS overallStatus = EFI_SUCCESS;

  // Other modules may stall from now on.
  if (Hooks->HookInstallStallPpi(PeiServices, mStallPpiList, &hookStatus) == 0) {
    RecordNonzero(&overallStatus, hookStatus);
  } else {
    RecordError(&overallStatus, services->InstallPpi(PeiServices, mStallPpiList));
  }

  // Chipset register block, ACPI and GPIO bases, fixed chipset settings.
  RecordNonzero(&overallStatus, InitChipsetEarly(PeiServices));

  // The GPIO pins, once the GPIO block answers at its base.
  if (Hooks->HookProgramGpio(PeiServices, &hookStatus) == 0) {
    if (hookStatus != EFI_SUCCESS) {
      return hookStatus;
    }
  } else {
    ProgramGpioFromTable(PeiServices, services->CpuIo);
  }

  // Only whether the Foundation answers counts here.
  EFI_BOOT_MODE bootMode;
  RecordError(&overallStatus, services->GetBootMode(PeiServices, &bootMode));

  // Without variable access the boot state cannot be worked out.
  const auto* variablePpi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE_PPI*>(
      LocatePpiOrNull(PeiServices, &gEfiPeiReadOnlyVariablePpiGuid));
  if (variablePpi == nullptr) {
    return EFI_LOAD_ERROR;
  }

  // Boot mode and BootState flag; a failure in there is the consumer's business.
  PublishBootState(PeiServices, variablePpi, Hooks);

  // Reset, memory test and memory information, in one list.
  if (Hooks->HookInstallPlatformPpis(PeiServices, mPlatformPpiList, &hookStatus) == 0) {
    RecordNonzero(&overallStatus, hookStatus);
  } else {
    RecordError(&overallStatus, services->InstallPpi(PeiServices, mPlatformPpiList));
  }

  // The cache plan runs once permanent memory exists.
  if (RegisterNotifyListWithHooks(PeiServices, mMemoryDiscoveredNotifyList, &hookStatus, Hooks) ==
      0) {
    RecordNonzero(&overallStatus, hookStatus);
  } else {
    RecordError(&overallStatus, services->NotifyPpi(PeiServices, mMemoryDiscoveredNotifyList));
  }

  // Clear bit 2 of the chipset control register again, after every hook and registration
  // above; the block's base is read afresh for the read and for the write.
  UINT32 chipsetControl = MmioRead32(RootComplexBase() + GCS);
  MmioWrite32(RootComplexBase() + GCS, chipsetControl & kChipsetControlKeepMask);

  if (Hooks->HookAfterChipsetControl(PeiServices, kAfterChipsetControlPhase, &hookStatus) == 0) {
    RecordNonzero(&overallStatus, hookStatus);
  }

  // LPC decode and Super I/O; the module's own body declines after doing its work.
  if (Hooks->HookBoardInit(FileHandle, PeiServices, &hookStatus) == 0) {
    RecordNonzero(&overallStatus, hookStatus);
  }

  return overallStatus;
}
