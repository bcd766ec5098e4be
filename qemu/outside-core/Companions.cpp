// The companion PEIMs that the PEI core dispatches beside the module. Their files hold
// images of a few bytes that jump here: the code runs in place from flash with our
// firmware's data in RAM, like our SEC. Each entry does one job:
//
//   StatusCodeListener  the status-code PPI: "peim begin NAME" / "peim end NAME" for every
//                       file the core dispatches, and the other codes recorded for the checks
//   CpuIoPciCfg         CpuIo and PciCfg into the services table (the core's own entries
//                       there do nothing useful)
//   ReadOnlyVariable    the read-only variable PPI with "BootState" = 1
//   BootStateConsumer   BootStateConsumerPpi, recording every SetFlag
//   Cache               CachePpi, recording every request
//   MemoryInit          resource descriptors from fw_cfg's etc/e820 with the board's holes,
//                       then InstallPeiMemory
//   DxeIpl              the DXE IPL PPI, whose entry runs the end-of-PEI checks
#include "HandOff.h"
#include "OutsideCore.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/CpuIoPpis.h"
#include "qemu/harness/Dispatcher.h"
#include "qemu/harness/FirmwareVolume.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/OtherModulePpis.h"
#include "qemu/harness/Stretch.h"

namespace q35 {
namespace {

constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kPresent = 0x1;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kInitialized = 0x2;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTested = 0x4;

// The file handle that the core gives as extended data of a PEIM's begin and end codes.
const UINT8* FileOfCode(const EFI_STATUS_CODE_DATA* data) {
  if (data == nullptr) {
    return nullptr;
  }
  const auto* header = reinterpret_cast<const StatusCodeDataHeader*>(data);
  if (header->Size < sizeof(UINT32)) {
    return nullptr;
  }
  auto handle =
      *reinterpret_cast<const UINT32*>(reinterpret_cast<const UINT8*>(data) + header->HeaderSize);
  bool inVolume = handle >= gBoot.romBase && handle - gBoot.romBase < gBoot.romSize;
  return inVolume ? reinterpret_cast<const UINT8*>(handle) : nullptr;
}

// The module's entry as a stretch for the access trace: from its begin code to its end
// code, the core's loading and calling of the image included. Named with the boot mode
// the module finds in the core.
void MarkModuleEntry(const EFI_PEI_SERVICES** services) {
  EFI_BOOT_MODE mode = 0;
  (*services)->GetBootMode(services, &mode);
  Print("stretch entry boot_mode 0x%X\n", mode);
  MarkStretchBegins();
}

// PEIMs do not nest: an end code closes the file that the last begin code named (the
// listener's own file, whose begin code came before the listener existed).
const UINT8* runningFile = nullptr;

void PrintDispatch(const char* what, const UINT8* file) {
  Print("peim %s ", what);
  if (file != nullptr) {
    PrintFileName(file);
  } else {
    Print("(no file handle)");
  }
  Print("\n");
}

EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID* /*CallerId*/, const EFI_STATUS_CODE_DATA* Data) {
  if (Type == EFI_PROGRESS_CODE && Value == kPeimBeginCode) {
    runningFile = FileOfCode(Data);
    PrintDispatch("begin", runningFile);
    if (runningFile != nullptr && runningFile == gBoot.moduleFile) {
      MarkModuleEntry(PeiServices);
    }
    return EFI_SUCCESS;
  }
  if (Type == EFI_PROGRESS_CODE && Value == kPeimEndCode) {
    if (runningFile != nullptr && runningFile == gBoot.moduleFile) {
      MarkStretchEnds();
    }
    PrintDispatch("end", runningFile);
    runningFile = nullptr;
    return EFI_SUCCESS;
  }
  FoundationState& f = gFoundation;
  if (f.statusCodeCount == FoundationState::kStatusCodeCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  f.statusCodes[f.statusCodeCount++] = {Type, Value, Instance};
  return EFI_SUCCESS;
}

const EFI_PEI_PROGRESS_CODE_PPI kStatusCodePpi = {ReportStatusCode};
const EFI_PEI_PPI_DESCRIPTOR kStatusCodePpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
     &kStatusCodePpi},
};

EFI_STATUS EFIAPI DxeIplEntry(const EFI_DXE_IPL_PPI* /*This*/, EFI_PEI_SERVICES** PeiServices,
                              VOID* /*HobList*/) {
  RunEndOfPeiChecks(const_cast<const EFI_PEI_SERVICES**>(PeiServices));
}

const EFI_DXE_IPL_PPI kDxeIplPpi = {DxeIplEntry};
const EFI_PEI_PPI_DESCRIPTOR kDxeIplPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiDxeIplPpiGuid,
     &kDxeIplPpi},
};

EFI_STATUS Install(const EFI_PEI_SERVICES** services, const EFI_PEI_PPI_DESCRIPTOR* list,
                   const char* what) {
  EFI_STATUS status = (*services)->InstallPpi(services, list);
  Check(status == EFI_SUCCESS, "companion: %s installed (0x%X)", what, status);
  return status;
}

}  // namespace

void PrintFileName(const UINT8* file) {
  UINT32 size = (file[20] | file[21] << 8 | file[22] << 16) - kFileHeaderSize;
  const UINT8* name = nullptr;
  UINT32 nameSize = 0;
  if (FindSection(file + kFileHeaderSize, size, kSectionUserInterface, &name, &nameSize) !=
      SectionFind::kFound) {
    PrintGuid(*reinterpret_cast<const EFI_GUID*>(file));
    return;
  }
  for (UINT32 i = 0; i + 1 < nameSize && name[i] != 0; i += 2) {
    Print("%c", name[i]);
  }
}

}  // namespace q35

using namespace q35;

extern "C" EFI_STATUS EFIAPI StatusCodeListenerEntry(EFI_PEI_FILE_HANDLE file,
                                                     const EFI_PEI_SERVICES** services) {
  // The core reported this file's begin code before any listener existed.
  runningFile = static_cast<const UINT8*>(file);
  PrintDispatch("begin", runningFile);
  return Install(services, kStatusCodePpiList, "status-code listener");
}

extern "C" EFI_STATUS EFIAPI CpuIoPciCfgEntry(EFI_PEI_FILE_HANDLE,
                                              const EFI_PEI_SERVICES** services) {
  auto* table = const_cast<EFI_PEI_SERVICES*>(*services);
  table->CpuIo = &kCpuIoPpi;
  table->PciCfg = &kPciCfgPpi;
  Check((*services)->CpuIo == &kCpuIoPpi && (*services)->PciCfg == &kPciCfgPpi,
        "companion: CpuIo and PciCfg put into the services table at 0x%X",
        reinterpret_cast<UINT32>(table));
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI ReadOnlyVariableEntry(EFI_PEI_FILE_HANDLE,
                                                   const EFI_PEI_SERVICES** services) {
  return Install(services, kVariablePpiList, "read-only variable PPI (\"BootState\" = 1)");
}

extern "C" EFI_STATUS EFIAPI BootStateConsumerEntry(EFI_PEI_FILE_HANDLE,
                                                    const EFI_PEI_SERVICES** services) {
  return Install(services, kBootStateConsumerPpiList, "BootStateConsumerPpi");
}

extern "C" EFI_STATUS EFIAPI CacheEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  return Install(services, kCachePpiList, "CachePpi");
}

extern "C" EFI_STATUS EFIAPI MemoryInitEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  auto createHob = reinterpret_cast<EFI_PEI_CREATE_HOB>((*services)->CreateHob);
  const MemoryMap& map = gBoot.memoryMap;
  UINT32 created = 0;
  for (UINT32 i = 0; i < map.count; ++i) {
    const MemoryRange& r = map.ranges[i];
    VOID* hob = nullptr;
    if (createHob(services, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR),
                  &hob) != EFI_SUCCESS) {
      break;
    }
    auto* resource = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(hob);
    resource->Owner = {};
    resource->ResourceType = r.usable ? EFI_RESOURCE_SYSTEM_MEMORY : EFI_RESOURCE_MEMORY_RESERVED;
    resource->ResourceAttribute = r.usable ? kPresent | kInitialized | kTested : kPresent;
    resource->PhysicalStart = r.start;
    resource->ResourceLength = r.length;
    ++created;
  }
  Check(created == map.count, "memory init: %u resource descriptors from the memory map (%u)",
        map.count, created);
  bool usable = map.IsUsable(kPeiMemoryBase, kPeiMemoryLength);
  auto installPeiMemory =
      reinterpret_cast<EFI_PEI_INSTALL_PEI_MEMORY>((*services)->InstallPeiMemory);
  EFI_STATUS status =
      usable ? installPeiMemory(services, kPeiMemoryBase, kPeiMemoryLength) : EFI_OUT_OF_RESOURCES;
  Check(status == EFI_SUCCESS, "memory init: InstallPeiMemory 0x%X + 0x%X (0x%X)", kPeiMemoryBase,
        kPeiMemoryLength, status);
  return status;
}

extern "C" EFI_STATUS EFIAPI DxeIplPpiEntry(EFI_PEI_FILE_HANDLE,
                                            const EFI_PEI_SERVICES** services) {
  return Install(services, kDxeIplPpiList, "DXE IPL PPI");
}
