// The companion PEIM of the coexistence run: inserted, with the module, into the PEI
// volume of the production firmware package, which its own SEC runs from RAM. The core
// dispatches it first. It listens to the core's status codes (through a status-code PPI of
// its own until the package's status-code router is there, then as a handler registered
// with that router), so that every file the core dispatches shows as "peim begin NAME" /
// "peim end NAME" and the module's entry is marked as a stretch. It places the PCI Express
// window, through which the module programs the chipset, and gives the module what that
// firmware lacks (CpuIo and PciCfg in the services table, the read-only variable PPI with
// "BootState" = 1, BootStateConsumerPpi, CachePpi). At the end of PEI, when the package's
// DXE IPL installs the end-of-PEI signal, it checks what the module left, prints the memory
// map the package's memory initialisation built (for peisim's cache plan and the replay),
// calls the module's services as the other runs do, and resets through the module.
#include "module/interface/Guids.h"
#include "module/platform/Hob.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/CpuIoPpis.h"
#include "qemu/harness/Dispatcher.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/HarnessSteps.h"
#include "qemu/harness/Hpet.h"
#include "qemu/harness/MemoryMap.h"
#include "qemu/harness/OtherModulePpis.h"
#include "qemu/harness/PciConfig.h"
#include "qemu/harness/PeImage.h"
#include "qemu/outside-core/DispatchLog.h"

namespace q35 {
namespace {

constexpr EFI_GUID gEfiEndOfPeiSignalPpiGuid = {
    0x605E'A650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}
};
constexpr EFI_GUID kPeiCoreFileGuid = {
    0x52C0'5B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}
};

// The package's code flash, which ends at 4 GiB: ROM to the memory test, and served by QEMU
// without its device log, while the HOB list does not describe it.
constexpr UINT64 kCodeFlashBytes = 0x40'0000;
constexpr UINT64 kFourGiB = 0x1'0000'0000;
constexpr UINT16 kPmBaseRegister = 0x40;
constexpr UINT32 kVolumeLengthOffset = 0x20;  // FvLength in the volume header
constexpr UINT16 kModulePmBase = 0x400;       // PMBASE as the module's register map gives it

// The status-code router's handler interface.
constexpr EFI_GUID gEfiPeiRscHandlerPpiGuid = {
    0x0065'D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51}
};
using EFI_PEI_RSC_HANDLER_CALLBACK = EFI_PEI_REPORT_STATUS_CODE;
struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_STATUS(EFIAPI* Register)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
  EFI_STATUS(EFIAPI* Unregister)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
};

using EFI_PEI_FFS_FIND_NEXT_VOLUME2 = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                          UINTN Instance, VOID** VolumeHandle);

// The PEI volume that holds our file, where the core's file handles point.
UINT32 volumeBase = 0;
UINT32 volumeSize = 0;
MemoryMap hobMemoryMap;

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
// reserved (the module's cache plan reads the system memory only); then the code flash.
void ReadHobMemoryMap(const EFI_PEI_SERVICES** services, MemoryMap* map) {
  map->count = 0;
  VOID* list = nullptr;
  if (!Check((*services)->GetHobList(services, &list) == EFI_SUCCESS && list != nullptr,
             "hob list: the core hands it over")) {
    return;
  }
  auto* hob = static_cast<const UINT8*>(list);
  for (;;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength == 0) {
      break;
    }
    if (header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR &&
        map->count < MemoryMap::kCapacity - 1) {
      const auto* r = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(hob);
      map->ranges[map->count++] = {r->PhysicalStart, r->ResourceLength,
                                   r->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY};
    }
    hob += header->HobLength;
  }
  Check(map->count > 0, "hob list: %u resource descriptors", map->count);
  map->ranges[map->count++] = {kFourGiB - kCodeFlashBytes, kCodeFlashBytes, false};
  PrintMemoryMap(*map);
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
        PciRead32(kLpcBridge, kPmBaseRegister) & 0xFFFF, PciRead32(kLpcBridge, 0xF0));
  ReadHobMemoryMap(services, &hobMemoryMap);
  CheckModule(services);
  CheckCacheRequests();
  // The module's stall counts the PM timer at the base the module gave the PM block (its
  // register map's PMBASE, 0x400). With the block moved, nothing would answer there: the
  // timer would read all ones and never advance, and the stall would never return.
  UINT16 pmBase = PciRead16(kLpcBridge, kPmBaseRegister) & 0xFFFE;
  if (!Check(pmBase == kModulePmBase,
             "coexistence: the package's PEIMs kept the PM block at the module's 0x%04X (0x%04X)",
             kModulePmBase, pmBase)) {
    AbortRun();
  }
  Print("top of low usable memory: 0:0.0 reg 0xB0 0x%04X (as the package left it)\n",
        PciRead16(kHostBridge, 0xB0));
  bool hpet = HpetEnable();
  Check(hpet, "hpet: main counter enabled, period %u fs", HpetPeriodFs());
  // The module runs in place from the PEI volume below 16 MiB: not in the memory tests' way.
  CheckServices(hobMemoryMap, LoadedImage{}, kExtensiveTestBytes);
  CheckReset();
}

// Every code the core reports: the begin and end codes as dispatch lines, the others kept
// for the checks.
EFI_STATUS EFIAPI Listen(const EFI_PEI_SERVICES** services, EFI_STATUS_CODE_TYPE type,
                         EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID*,
                         const EFI_STATUS_CODE_DATA* data) {
  if (IsDispatchCode(type, value)) {
    LogDispatchCode(services, value, FileOfCode(data, volumeBase, volumeSize));
    return EFI_SUCCESS;
  }
  return RecordStatusCode(type, value, instance);
}

// Until the package's status-code router is dispatched, the core reports through our
// status-code PPI, installed first of all. Once the router's handler PPI is there the
// listener registers with it, so the router calls it with every code, before the package's
// own handler (which registers later); our PPI then only passes codes on to the router's.
bool routed = false;

EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** services, EFI_STATUS_CODE_TYPE type,
                                   EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data);

const EFI_PEI_PROGRESS_CODE_PPI kStatusCodePpi = {ReportStatusCode};
const EFI_PEI_PPI_DESCRIPTOR kStatusCodePpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
     &kStatusCodePpi},
};

EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES** services, EFI_STATUS_CODE_TYPE type,
                                   EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  if (!routed) {
    return Listen(services, type, value, instance, callerId, data);
  }
  for (UINTN i = 0;; ++i) {
    VOID* ppi = nullptr;
    if ((*services)->LocatePpi(services, &gEfiPeiStatusCodePpiGuid, i, nullptr, &ppi) !=
        EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
    if (ppi != &kStatusCodePpi) {
      const auto* router = static_cast<const EFI_PEI_PROGRESS_CODE_PPI*>(ppi);
      return router->ReportStatusCode(services, type, value, instance, callerId, data);
    }
  }
}

EFI_STATUS EFIAPI RouterInstalled(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*,
                                  VOID* ppi) {
  EFI_STATUS status = static_cast<const EFI_PEI_RSC_HANDLER_PPI*>(ppi)->Register(Listen);
  routed = status == EFI_SUCCESS;
  Check(routed, "companion: listener registered with the package's status-code router (0x%X)",
        status);
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR kRouterNotify[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiPeiRscHandlerPpiGuid, RouterInstalled},
};

// The volume that holds `file`, through the core's volume search.
void FindOwnVolume(const EFI_PEI_SERVICES** services, const UINT8* file) {
  auto findNextVolume =
      reinterpret_cast<EFI_PEI_FFS_FIND_NEXT_VOLUME2>((*services)->FfsFindNextVolume);
  auto at = reinterpret_cast<UINT32>(file);
  for (UINTN instance = 0;; ++instance) {
    VOID* handle = nullptr;
    if (findNextVolume(services, instance, &handle) != EFI_SUCCESS) {
      break;
    }
    auto base = reinterpret_cast<UINT32>(handle);
    auto length = static_cast<UINT32>(*reinterpret_cast<const UINT64*>(base + kVolumeLengthOffset));
    if (at >= base && at - base < length) {
      volumeBase = base;
      volumeSize = length;
    }
  }
  Check(volumeSize != 0, "companion: its volume at 0x%X + 0x%X, through the core", volumeBase,
        volumeSize);
}

const EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiEndOfPeiSignalPpiGuid, EndOfPei},
};

}  // namespace
}  // namespace q35

using namespace q35;

extern "C" EFI_STATUS EFIAPI CoexistenceCompanionEntry(EFI_PEI_FILE_HANDLE file,
                                                       const EFI_PEI_SERVICES** services) {
  Print("boot: cold\n");
  Print("coexistence: the companion runs inside the package's PEI phase\n");
  LogOwnBegin(static_cast<const UINT8*>(file));
  FindOwnVolume(services, static_cast<const UINT8*>(file));
  // First of all files: the core reports through the first status-code PPI installed.
  Check((*services)->InstallPpi(services, kStatusCodePpiList) == EFI_SUCCESS &&
            (*services)->NotifyPpi(services, kRouterNotify) == EFI_SUCCESS,
        "companion: status-code listener installed, and a notification on the package's router");
  // The module programs the chipset through the PCI Express window at 0xE0000000, which a
  // board has in place before the module runs; the package's SEC leaves it disabled, and
  // its own platform PEIM places it (at 0xB0000000) only later.
  PlacePcieWindow();
  Print("chipset background: lpc 0xA4 0x%02X (as the package's SEC left it)\n",
        PciRead8(kLpcBridge, 0xA4));
  // Named first in the a-priori file, and the module after the package's own entry: both
  // run before the package's memory initialisation, as the module would on a board.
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
