// The interfaces between our firmware and a PEI Foundation that we did not write: the
// hand-off from SEC, the temporary-RAM support PPI that SEC passes along, the services the
// companion PEIMs call beyond the module's (CreateHob, InstallPeiMemory), the status-code
// PPI that the Foundation reports through, and the DXE IPL PPI that it calls last. PI
// layouts on IA32.
//
//   EFI_SEC_PEI_HAND_OFF data = {sizeof(EFI_SEC_PEI_HAND_OFF), bfv, bfvSize, ...};
//   coreEntry(&data, kSecPpiList);
#pragma once

#include "module/platform/Hob.h"
#include "module/platform/PeiServices.h"

namespace q35 {

struct EFI_SEC_PEI_HAND_OFF {
  UINT16 DataSize;
  VOID* BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  VOID* TemporaryRamBase;
  UINTN TemporaryRamSize;
  VOID* PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  VOID* StackBase;
  UINTN StackSize;
};
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 0x24);

using PEI_CORE_ENTRY = VOID(EFIAPI*)(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                     const EFI_PEI_PPI_DESCRIPTOR* PpiList);

struct EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI {
  EFI_STATUS(EFIAPI* TemporaryRamMigration)
  (const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
   EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
};

using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type,
                                               UINT16 Length, VOID** Hob);
using EFI_PEI_INSTALL_PEI_MEMORY = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin,
                                                       UINT64 MemoryLength);

// EFI_STATUS_CODE_DATA: the header of a status code's extended data.
struct StatusCodeDataHeader {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};

struct EFI_PEI_PROGRESS_CODE_PPI {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
};

struct EFI_DXE_IPL_PPI;
using EFI_DXE_IPL_ENTRY = EFI_STATUS(EFIAPI*)(const EFI_DXE_IPL_PPI* This,
                                              EFI_PEI_SERVICES** PeiServices, VOID* HobList);
struct EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY Entry;
};

// The PEI core's progress codes around each PEIM's entry (class software, subclass PEI
// core, operations init begin and init end); the begin code carries the file handle as
// extended data, the end code nothing.
constexpr EFI_STATUS_CODE_VALUE kPeimBeginCode = 0x0302'0002;
constexpr EFI_STATUS_CODE_VALUE kPeimEndCode = 0x0302'0003;

extern const EFI_GUID gEfiTemporaryRamSupportPpiGuid;
extern const EFI_GUID gEfiPeiStatusCodePpiGuid;
extern const EFI_GUID gEfiDxeIplPpiGuid;

}  // namespace q35
