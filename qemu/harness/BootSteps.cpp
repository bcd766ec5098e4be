// The steps both runs take before and at the entry: the processor model, the PCI Express
// window, the memory controller's top of low memory, the preparation for the entry, and the
// call of the entry itself.
#include "Checks.h"
#include "Console.h"
#include "Cpu.h"
#include "Foundation.h"
#include "HarnessSteps.h"
#include "HobList.h"
#include "Hpet.h"
#include "PciConfig.h"
#include "StackProbe.h"
#include "Stretch.h"
#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

constexpr UINT32 kPcieConfigBase = 0xE000'0000;
constexpr UINT64 kPciExBarExpected = kPcieConfigBase | 1;
constexpr UINT32 kTopOfLowMemoryRegister = 0xB0;
constexpr UINT32 kOneMiB = 0x10'0000;

}  // namespace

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

// The module expects the window at 0xE0000000: the BIOS leaves it at 0xB0000000, a reset
// leaves it disabled.
void PlacePcieWindow() {
  UINT64 before = ReadPciExBar();
  MovePcieWindow(kPcieConfigBase);
  UINT64 after = ReadPciExBar();
  Check(after == kPciExBarExpected, "PCIEXBAR 0x%llX after the move (was 0x%llX)", after, before);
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
void ProgramTopOfLowMemory(const MemoryMap& memoryMap) {
  UINT16 before = PciRead16(kHostBridge, kTopOfLowMemoryRegister);
  if (before == 0) {
    UINT32 top = static_cast<UINT32>(memoryMap.UsableEnd(kOneMiB)) & ~(kOneMiB - 1);
    PciWrite16(kHostBridge, kTopOfLowMemoryRegister, static_cast<UINT16>((top >> 16) | 1));
  }
  Print("top of low usable memory: 0:0.0 reg 0xB0 0x%04X (was 0x%04X)\n",
        PciRead16(kHostBridge, kTopOfLowMemoryRegister), before);
}

ChipsetBefore PrepareForEntry(const MemoryMap& memoryMap, UINT8* hobBuffer, UINT32 hobBufferSize) {
  bool hpet = HpetEnable();
  if (!Check(hpet, "hpet: main counter enabled, period %u fs", HpetPeriodFs())) {
    AbortRun();
  }
  ProgramTopOfLowMemory(memoryMap);
  ChipsetBefore chipsetBefore;
  PrepareChipset(&chipsetBefore);
  PrepareCacheChecks();
  VOID* hobList = BuildHobList(memoryMap, BOOT_WITH_FULL_CONFIGURATION, hobBuffer, hobBufferSize);
  if (!Check(hobList != nullptr, "hob list: %u resource descriptors from the memory map",
             memoryMap.count)) {
    AbortRun();
  }
  InitFoundation(BOOT_WITH_FULL_CONFIGURATION, hobList);
  return chipsetBefore;
}

void RunEntry(const LoadedImage& image, UINT32 fileHandle) {
  UINT32 args[] = {fileHandle, reinterpret_cast<UINT32>(PeiServices())};
  ArmStretch("entry boot_mode 0x%X", gFoundation.bootMode);
  CallResult r = CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(image.entry), 2, args);
  Check(r.value == EFI_SUCCESS, "entry returns EFI_SUCCESS (0x%X)", r.value);
  Print("stack entry %u bytes\n", r.stackBytes);
  PrintOwnStack("entry", gCallStack);
}

}  // namespace q35
