// The companion PEIMs that the PEI core dispatches beside the module. Their files hold
// images of a few bytes that jump here: the code runs in place from flash with our
// firmware's data in RAM, like our SEC. Each entry does one job:
//
//   StatusCodeListener  the status-code PPI: "peim begin NAME" / "peim end NAME" for every
//                       file the core dispatches (DispatchLog.h), and the other codes
//                       recorded for the checks
//   CpuIoPciCfg         CpuIo and PciCfg into the services table (the core's own entries
//                       there do nothing useful)
//   ReadOnlyVariable    the read-only variable PPI with "BootState" = 1
//   BootStateConsumer   BootStateConsumerPpi, recording every SetFlag
//   Cache               CachePpi, recording every request
//   MemoryInit          resource descriptors from fw_cfg's etc/e820 with the board's holes,
//                       then InstallPeiMemory
//   DxeIpl              the DXE IPL PPI, whose entry runs the end-of-PEI checks
#include "DispatchLog.h"
#include "HandOff.h"
#include "OutsideCore.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/CpuIoPpis.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/OtherModulePpis.h"

namespace q35 {
namespace {

constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kPresent = 0x1;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kInitialized = 0x2;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTested = 0x4;

EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID* /*CallerId*/, const EFI_STATUS_CODE_DATA* Data) {
  if (IsDispatchCode(Type, Value)) {
    LogDispatchCode(PeiServices, Value, FileOfCode(Data, gBoot.romBase, gBoot.romSize));
    return EFI_SUCCESS;
  }
  return RecordStatusCode(Type, Value, Instance);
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
}  // namespace q35

using namespace q35;

extern "C" EFI_STATUS EFIAPI StatusCodeListenerEntry(EFI_PEI_FILE_HANDLE file,
                                                     const EFI_PEI_SERVICES** services) {
  LogOwnBegin(static_cast<const UINT8*>(file));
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
