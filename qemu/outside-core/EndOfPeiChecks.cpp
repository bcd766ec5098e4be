// The end of PEI under the outside core: the DXE IPL PPI's entry. What the module left is
// read back through the core's own services (its PPIs, the boot mode) and our companions'
// records (the variable read, the flag, the cache requests); the chipset and the MTRRs
// from the hardware; then the services are called as on our own ROM. A cold boot goes on
// to S3, the wake ends with a reset through the module.
#include "HandOff.h"
#include "OutsideCore.h"
#include "module/interface/Guids.h"
#include "module/platform/HardwarePrimitives.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/Dispatcher.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/HarnessSteps.h"
#include "qemu/harness/OtherModulePpis.h"
#include "qemu/rom/FwCfg.h"
#include "qemu/rom/Sleep.h"

namespace q35 {
namespace {

constexpr char kColdOnlyFile[] = "opt/q35-rom/cold-boot-only";
constexpr EFI_GUID kPeiCoreFileGuid = {
    0x52C0'5B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}
};

struct ModulePpi {
  const EFI_GUID* guid;
  const char* name;
  bool s3Only;
};
constexpr ModulePpi kModulePpis[] = {
    {&gEfiPeiStallPpiGuid,          "gEfiPeiStallPpiGuid",          false},
    {&gEfiPeiMasterBootModePpiGuid, "gEfiPeiMasterBootModePpiGuid", true },
    {&gEfiPeiResetPpiGuid,          "gEfiPeiResetPpiGuid",          false},
    {&gBaseMemoryTestPpiGuid,       "gBaseMemoryTestPpiGuid",       false},
    {&gPlatformMemoryInfoPpiGuid,   "gPlatformMemoryInfoPpiGuid",   false},
};

bool InImage(const void* pointer) {
  auto address = reinterpret_cast<UINT32>(pointer);
  const LoadedImage& image = gBoot.moduleImage;
  return address >= image.base && address - image.base < image.size;
}

void CheckServicesTable(const EFI_PEI_SERVICES** services) {
  const EFI_PEI_SERVICES& table = **services;
  Print("core: ");
  PrintGuid(kPeiCoreFileGuid);
  Print(" revision 0x%08X header %u\n", table.Hdr.Revision, table.Hdr.HeaderSize);
  if (!Check(table.Hdr.Signature == PEI_SERVICES_SIGNATURE,
             "core: the services table at 0x%X is signed \"PEI SERV\"",
             reinterpret_cast<UINT32>(&table))) {
    AbortRun();
  }
}

// The module's PPIs, located through the core, each descriptor constant data of the image.
void CheckModulePpis(const EFI_PEI_SERVICES** services) {
  for (const ModulePpi& p : kModulePpis) {
    EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
    VOID* ppi = nullptr;
    EFI_STATUS status = (*services)->LocatePpi(services, p.guid, 0, &descriptor, &ppi);
    bool expected = !p.s3Only || gBoot.s3Resume;
    if (!expected) {
      Check(status == EFI_NOT_FOUND, "core: no %s on a cold boot (0x%X)", p.name, status);
      continue;
    }
    Check(status == EFI_SUCCESS && InImage(descriptor) && InImage(descriptor->Guid) &&
              (ppi == nullptr || InImage(ppi)),
          "core: %s located, descriptor flags 0x%X, descriptor and PPI in the image (0x%X)", p.name,
          status == EFI_SUCCESS ? descriptor->Flags : 0, status);
  }
}

void CheckBootMode(const EFI_PEI_SERVICES** services) {
  EFI_BOOT_MODE mode = 0xFFFF'FFFF;
  EFI_STATUS status = (*services)->GetBootMode(services, &mode);
  EFI_BOOT_MODE expected = gBoot.s3Resume ? BOOT_ON_S3_RESUME : BOOT_WITH_FULL_CONFIGURATION;
  Check(status == EFI_SUCCESS && mode == expected,
        "boot mode: the core's GetBootMode reports 0x%X on the %s boot (0x%X)", mode,
        gBoot.s3Resume ? "s3 resume" : "cold", expected);
}

void CheckWake() {
  UINT16 after = IoRead16(kPm1ControlPort);
  Check((after & kSleepTypeMask) == 0, "wake: the module cleared SLP_TYP in PM1a_CNT (0x%04X)",
        after);
  CheckPatternAfterWake();
}

}  // namespace

[[noreturn]] void RunEndOfPeiChecks(const EFI_PEI_SERVICES** services) {
  Print("end of PEI: the core calls the DXE IPL PPI\n");
  UseForeignServices(services);
  CheckServicesTable(services);
  CheckModulePpis(services);
  CheckBootStateFlag();
  CheckBootMode(services);
  CheckChipset(gBoot.chipsetBefore);
  CheckCachePlan();
  if (gBoot.s3Resume) {
    CheckWake();
    CheckReset();
  }
  bool shortened = gBoot.wordCheckBytes != 0 && gBoot.wordCheckBytes < kExtensiveTestBytes;
  CheckServices(gBoot.memoryMap, gBoot.moduleImage,
                shortened ? gBoot.wordCheckBytes : kExtensiveTestBytes);
  FwCfgFile coldOnly;
  if (FwCfgFind(kColdOnlyFile, &coldOnly)) {
    Print("s3: %s given: the run ends after the cold boot\n", kColdOnlyFile);
    CheckReset();
  }
  // The pattern clear of the core's permanent memory, which the core fills again on the wake.
  shortened = gBoot.wordCheckBytes != 0 && gBoot.wordCheckBytes < kPatternBytes;
  SleepAfterColdBoot(gBoot.memoryMap, shortened ? gBoot.wordCheckBytes : kPatternBytes,
                     {kPeiMemoryBase, kPeiMemoryLength});
}

}  // namespace q35
