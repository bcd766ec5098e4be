// The companion PEIM of the coexistence run: inserted, with the module, into the PEI
// volume of the production firmware package, which its own SEC runs from RAM. It gives the
// module what that firmware lacks (CpuIo and PciCfg in the services table, the read-only
// variable PPI with "BootState" = 1, BootStateConsumerPpi, CachePpi) and waits for the end
// of PEI, when the package's DXE IPL installs the end-of-PEI signal. There it checks what
// the module left, prints the memory map the package's memory initialisation built (for
// peisim's cache plan) and resets the machine through the module.
#include "module/interface/Guids.h"
#include "module/platform/Hob.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/CpuIoPpis.h"
#include "qemu/harness/Dispatcher.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/HarnessSteps.h"
#include "qemu/harness/OtherModulePpis.h"
#include "qemu/harness/PciConfig.h"

namespace q35 {
namespace {

constexpr EFI_GUID gEfiEndOfPeiSignalPpiGuid = {
    0x605E'A650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}
};
constexpr EFI_GUID kPeiCoreFileGuid = {
    0x52C0'5B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}
};

struct ModulePpi {
  const EFI_GUID* guid;
  const char* name;
};
constexpr ModulePpi kModulePpis[] = {
    {&gEfiPeiStallPpiGuid,        "gEfiPeiStallPpiGuid"       },
    {&gEfiPeiResetPpiGuid,        "gEfiPeiResetPpiGuid"       },
    {&gBaseMemoryTestPpiGuid,     "gBaseMemoryTestPpiGuid"    },
    {&gPlatformMemoryInfoPpiGuid, "gPlatformMemoryInfoPpiGuid"},
};

// The memory map as the HOB list holds it: system memory, and every other resource as
// reserved (the module's cache plan reads the system memory only).
void PrintHobMemoryMap(const EFI_PEI_SERVICES** services) {
  VOID* list = nullptr;
  if (!Check((*services)->GetHobList(services, &list) == EFI_SUCCESS && list != nullptr,
             "hob list: the core hands it over")) {
    return;
  }
  auto* hob = static_cast<const UINT8*>(list);
  UINT32 resources = 0;
  for (;;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength == 0) {
      break;
    }
    if (header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      const auto* r = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(hob);
      Print("memory 0x%llX 0x%llX %s\n", r->PhysicalStart, r->ResourceLength,
            r->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY ? "system" : "reserved");
      ++resources;
    }
    hob += header->HobLength;
  }
  Check(resources > 0, "hob list: %u resource descriptors", resources);
}

void CheckModule(const EFI_PEI_SERVICES** services) {
  for (const ModulePpi& p : kModulePpis) {
    EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
    VOID* ppi = nullptr;
    EFI_STATUS status = (*services)->LocatePpi(services, p.guid, 0, &descriptor, &ppi);
    Check(status == EFI_SUCCESS, "core: %s located, descriptor flags 0x%X (0x%X)", p.name,
          status == EFI_SUCCESS ? descriptor->Flags : 0, status);
  }
  const OtherModuleRecords& r = gOtherModules;
  const SetFlagRecord* s = r.setFlagCount == 1 ? &r.setFlags[0] : nullptr;
  Check(r.bootStateReads == 1, "boot state: \"BootState\" read once (%u GetVariable calls)",
        r.getVariableCalls);
  Check(s != nullptr && s->value == 1 && s->reserved == 0 && s->guid != nullptr &&
            GuidEquals(*s->guid, gBootStateFlagGuid),
        "boot state: SetFlag receives 1 with gBootStateFlagGuid and 0 (%u calls)", r.setFlagCount);
  EFI_BOOT_MODE mode = 0xFFFF'FFFF;
  EFI_STATUS status = (*services)->GetBootMode(services, &mode);
  Check(status == EFI_SUCCESS && mode == BOOT_WITH_FULL_CONFIGURATION,
        "boot mode: the core's GetBootMode reports 0x%X on a cold boot", mode);
}

EFI_STATUS EFIAPI EndOfPei(const EFI_PEI_SERVICES** services,
                           const EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/, VOID* /*Ppi*/) {
  Print("end of PEI: the package's DXE IPL signals it\n");
  UseForeignServices(services);
  const EFI_PEI_SERVICES& table = **services;
  Print("core: ");
  PrintGuid(kPeiCoreFileGuid);
  Print(" revision 0x%08X header %u\n", table.Hdr.Revision, table.Hdr.HeaderSize);
  Check(table.Hdr.Signature == PEI_SERVICES_SIGNATURE,
        "core: the services table is signed \"PEI SERV\"");
  // Where the package's own PEIMs left the PM block: the module's stall counts its timer.
  Print("coexistence: PMBASE 0x%04X, RCBA 0x%08X at the end of PEI\n",
        PciRead32(kLpcBridge, 0x40) & 0xFFFF, PciRead32(kLpcBridge, 0xF0));
  PrintHobMemoryMap(services);
  CheckModule(services);
  CheckCacheRequests();
  CheckReset();
}

const EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiEndOfPeiSignalPpiGuid, EndOfPei},
};

}  // namespace
}  // namespace q35

using namespace q35;

extern "C" EFI_STATUS EFIAPI CoexistenceCompanionEntry(EFI_PEI_FILE_HANDLE,
                                                       const EFI_PEI_SERVICES** services) {
  Print("boot: cold\n");
  Print("coexistence: the companion runs inside the package's PEI phase\n");
  // Named in the a-priori file, the companion and then the module run before the
  // package's memory initialisation, as the module would on a board.
  VOID* memory = nullptr;
  Check((*services)->LocatePpi(services, &gEfiPeiMemoryDiscoveredPpiGuid, 0, nullptr, &memory) ==
            EFI_NOT_FOUND,
        "coexistence: the companion runs before permanent memory is installed");
  auto* table = const_cast<EFI_PEI_SERVICES*>(*services);
  table->CpuIo = &kCpuIoPpi;
  table->PciCfg = &kPciCfgPpi;
  Check((*services)->CpuIo == &kCpuIoPpi && (*services)->PciCfg == &kPciCfgPpi,
        "companion: CpuIo and PciCfg put into the services table");
  struct Producer {
    const EFI_PEI_PPI_DESCRIPTOR* list;
    const char* name;
  };
  const Producer producers[] = {
      {kVariablePpiList,          "read-only variable PPI (\"BootState\" = 1)"},
      {kBootStateConsumerPpiList, "BootStateConsumerPpi"                      },
      {kCachePpiList,             "CachePpi"                                  },
  };
  for (const Producer& p : producers) {
    Check((*services)->InstallPpi(services, p.list) == EFI_SUCCESS, "companion: %s installed",
          p.name);
  }
  Check((*services)->NotifyPpi(services, kEndOfPeiNotify) == EFI_SUCCESS,
        "companion: end-of-PEI notification registered");
  return EFI_SUCCESS;
}
