// The harness's main line: it plays the firmware before the module. It takes over from
// the multiboot loader, moves the PCI Express window to where the module expects it,
// builds the PEI Foundation and the HOB list, loads the shipped image read-only, calls
// its entry point, installs the memory-discovered PPI, calls the published services and
// resets through the module, checking what the emulated hardware shows at every step.
#include "Multiboot.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/Cpu.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/HarnessSteps.h"
#include "qemu/harness/Interrupts.h"
#include "qemu/harness/OtherModulePpis.h"
#include "qemu/harness/Paging.h"
#include "qemu/harness/StackProbe.h"
#include "qemu/harness/Stretch.h"

extern "C" const UINT8 kHarnessEnd[];

namespace q35 {
namespace {

MemoryMap memoryMap;
alignas(8) UINT8 hobBuffer[0x2000];

UINT32 AlignUp(UINT32 value, UINT32 alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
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
  const ChipsetBefore chipsetBefore = PrepareForEntry(memoryMap, hobBuffer, sizeof(hobBuffer));
  Check(InstallForeign(kVariablePpiList) == EFI_SUCCESS &&
            InstallForeign(kBootStateConsumerPpiList) == EFI_SUCCESS,
        "foundation: read-only variable PPI (\"BootState\" = %u) and BootStateConsumerPpi "
        "installed",
        kBootStateValue);

  const LoadedImage image = LoadImage(file);
  // The file handle is only handed on to the board hooks; the file as loaded stands in.
  RunEntry(image, file.start);
  CheckEntryResults(image, kColdBoot);
  CheckChipset(chipsetBefore);

  Check(InstallForeign(kCachePpiList) == EFI_SUCCESS, "foundation: CachePpi installed");
  // The first call that installing the PPI makes on a probe stack is the module's callback.
  ArmStretch("callback");
  Check(InstallForeign(kMemoryDiscoveredPpiList) == EFI_SUCCESS,
        "foundation: memory-discovered PPI installed");
  TakeArmedStretch();  // when no callback ran, the next call must not take its mark
  CheckCacheResults();

  CheckServices(memoryMap, image);
  Check(gFoundation.unexpectedCalls == 0,
        "foundation: no service or operation outside the module's contract was called (%u)",
        gFoundation.unexpectedCalls);
  CheckReset();
}
