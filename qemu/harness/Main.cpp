// The harness's main line: it plays the firmware before the module. It takes over from
// the multiboot loader, moves the PCI Express window to where the module expects it,
// builds the PEI Foundation and the HOB list, loads the shipped image read-only, calls
// its entry point, installs the memory-discovered PPI, calls the published services and
// resets through the module, checking what the emulated hardware shows at every step.
#include "Checks.h"
#include "Console.h"
#include "Cpu.h"
#include "Foundation.h"
#include "HarnessSteps.h"
#include "HobList.h"
#include "Hpet.h"
#include "Interrupts.h"
#include "OtherModulePpis.h"
#include "Paging.h"
#include "PciConfig.h"
#include "StackProbe.h"
#include "module/platform/HardwarePrimitives.h"

extern "C" const UINT8 kHarnessEnd[];

namespace q35 {
namespace {

constexpr UINT32 kPcieConfigBase = 0xE000'0000;
constexpr UINT64 kPciExBarExpected = kPcieConfigBase | 1;
constexpr UINT32 kTopOfLowMemoryRegister = 0xB0;
constexpr UINT32 kOneMiB = 0x10'0000;

MemoryMap memoryMap;
alignas(8) UINT8 hobBuffer[0x2000];

UINT32 AlignUp(UINT32 value, UINT32 alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

void CheckProcessor() {
  CpuidResult features = Cpuid(1);
  if (!Check((features.edx & kCpuidPse) != 0 && (features.edx & kCpuidMsr) != 0,
             "cpu: 4 MiB pages and MSRs (CPUID.1 EDX 0x%08X)", features.edx)) {
    AbortRun();
  }
  if (!Check((features.edx & kCpuidMtrr) != 0,
             "cpu: MTRRs reported (run QEMU with -cpu qemu32,+mtrr)")) {
    AbortRun();
  }
}

// The BIOS leaves the window at 0xB0000000; the module expects it at 0xE0000000.
void PlacePcieWindow() {
  UINT64 before = ReadPciExBar();
  MovePcieWindow(kPcieConfigBase);
  UINT64 after = ReadPciExBar();
  Check(after == kPciExBarExpected, "PCIEXBAR 0x%llX after the move (the BIOS left 0x%llX)", after,
        before);
  UINT32 hostId = PciRead32(kHostBridge, 0);
  UINT32 lpcId = PciRead32(kLpcBridge, 0);
  UINT32 hostIdWindow = MmioRead32(kPcieConfigBase);
  UINT32 lpcIdWindow = MmioRead32(kPcieConfigBase + (31u << 15));
  if (!Check(hostIdWindow == hostId && lpcIdWindow == lpcId && hostId != 0xFFFF'FFFF,
             "MMCONFIG at 0x%X decodes: 0:0.0 id 0x%08X, 0:31.0 id 0x%08X (CF8/CFC: 0x%08X, "
             "0x%08X)",
             kPcieConfigBase, hostIdWindow, lpcIdWindow, hostId, lpcId)) {
    AbortRun();
  }
}

// The memory controller's top of low usable memory (0:0.0 register 0xB0, bits 4-15 are
// address bits 20-31, bit 0 the lock) is set by the firmware that sizes memory. QEMU
// leaves it zero; the harness sets it from the memory map as that firmware would.
void ProgramTopOfLowMemory() {
  UINT16 before = PciRead16(kHostBridge, kTopOfLowMemoryRegister);
  if (before == 0) {
    UINT32 top = static_cast<UINT32>(memoryMap.UsableEnd(kOneMiB)) & ~(kOneMiB - 1);
    PciWrite16(kHostBridge, kTopOfLowMemoryRegister, static_cast<UINT16>((top >> 16) | 1));
  }
  Print("top of low usable memory: 0:0.0 reg 0xB0 0x%04X (was 0x%04X)\n",
        PciRead16(kHostBridge, kTopOfLowMemoryRegister), before);
}

// Copies the image to a 4 MiB page of its own above the harness and the module, then
// write-protects that page.
LoadedImage LoadImage(const MultibootModule& file) {
  UINT32 base = AlignUp(reinterpret_cast<UINT32>(kHarnessEnd) > file.end
                            ? reinterpret_cast<UINT32>(kHarnessEnd)
                            : file.end,
                        kLargePageSize);
  if (!Check(memoryMap.IsUsable(base, kLargePageSize),
             "image: load region 0x%X to 0x%X is usable RAM", base, base + kLargePageSize)) {
    AbortRun();
  }
  LoadedImage image;
  if (!LoadPeImage(reinterpret_cast<const UINT8*>(file.start), file.end - file.start, base,
                   kLargePageSize, &image)) {
    AbortRun();
  }
  SetImageRange(image.base, image.size);
  ProtectLargePage(image.base);
  Check(ProbeWrite(reinterpret_cast<volatile UINT32*>(image.base)) == 1,
        "image: region 0x%X is mapped read-only, a write faults", image.base);
  Print("image: 0x%X bytes at 0x%X, entry 0x%X\n", image.size, image.base, image.entry);
  return image;
}

void RunEntry(const LoadedImage& image, const MultibootModule& file) {
  // The file handle is only handed on to the board hooks; the file as loaded stands in.
  UINT32 args[] = {file.start, reinterpret_cast<UINT32>(PeiServices())};
  CallResult r = CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(image.entry), 2, args);
  Check(r.value == EFI_SUCCESS, "entry returns EFI_SUCCESS (0x%X)", r.value);
  Print("stack entry %u bytes\n", r.stackBytes);
}

}  // namespace
}  // namespace q35

extern "C" void HarnessMain(UINT32 magic, const q35::MultibootInfo* info) {
  using namespace q35;
  InstallExceptionHandlers();
  Print("q35 harness: the shipped image as a PEIM on QEMU's q35 machine\n");
  if (!Check(magic == kMultibootBootloaderMagic, "multiboot: loader magic 0x%X", magic)) {
    AbortRun();
  }
  bool haveMap = ReadMemoryMap(*info, &memoryMap);
  if (!Check(haveMap, "multiboot: memory map of %u ranges", memoryMap.count)) {
    AbortRun();
  }
  PrintMemoryMap(memoryMap);
  bool hasModule = (info->flags & kMultibootInfoModules) != 0 && info->modsCount >= 1;
  if (!Check(hasModule, "multiboot: the image handed over as a module (%u)",
             hasModule ? info->modsCount : 0)) {
    AbortRun();
  }
  const MultibootModule file = *reinterpret_cast<const MultibootModule*>(info->modsAddr);

  CheckProcessor();
  EnablePaging(memoryMap);
  Check((ReadCr0() & (kCr0Paging | kCr0WriteProtect)) == (kCr0Paging | kCr0WriteProtect),
        "paging: identity map in 4 MiB pages, CR0.WP set (CR0 0x%08X)", ReadCr0());
  PlacePcieWindow();
  bool hpet = HpetEnable();
  if (!Check(hpet, "hpet: main counter enabled, period %u fs", HpetPeriodFs())) {
    AbortRun();
  }

  ProgramTopOfLowMemory();
  ChipsetBefore chipsetBefore;
  PrepareChipset(&chipsetBefore);
  PrepareCacheChecks();

  VOID* hobList =
      BuildHobList(memoryMap, BOOT_WITH_FULL_CONFIGURATION, hobBuffer, sizeof(hobBuffer));
  if (!Check(hobList != nullptr, "hob list: %u resource descriptors from the memory map",
             memoryMap.count)) {
    AbortRun();
  }
  InitFoundation(BOOT_WITH_FULL_CONFIGURATION, hobList);
  Check(InstallForeign(kVariablePpiList) == EFI_SUCCESS &&
            InstallForeign(kBootStateConsumerPpiList) == EFI_SUCCESS,
        "foundation: read-only variable PPI (\"BootState\" = %u) and BootStateConsumerPpi "
        "installed",
        kBootStateValue);

  const LoadedImage image = LoadImage(file);
  RunEntry(image, file);
  CheckEntryResults(image);
  CheckChipset(chipsetBefore);

  Check(InstallForeign(kCachePpiList) == EFI_SUCCESS, "foundation: CachePpi installed");
  Check(InstallForeign(kMemoryDiscoveredPpiList) == EFI_SUCCESS,
        "foundation: memory-discovered PPI installed");
  CheckCacheResults();

  CheckServices(memoryMap, image);
  Check(gFoundation.unexpectedCalls == 0,
        "foundation: no service or operation outside the module's contract was called (%u)",
        gFoundation.unexpectedCalls);
  CheckReset();
}
