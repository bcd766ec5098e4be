// Our SEC for a PEI core that we did not write. At reset the firmware runs in place from
// flash with its data in RAM at 1 MiB (the reset vector and start-up of our own ROM). It
// reads the memory map, caches the RAM, puts the chipset where the module expects it
// (the PCI Express window at 0xE0000000 comes first), finds the PEI core file and the
// module in its boot volume, and hands off to the core on the temporary RAM's stack with
// the hand-off data and the temporary-RAM support PPI. The core never returns: the
// companion PEIMs that it dispatches take the boot to its end.
#include "DispatchLog.h"
#include "HandOff.h"
#include "OutsideCore.h"
#include "module/platform/HardwarePrimitives.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/Cpu.h"
#include "qemu/harness/Dispatcher.h"
#include "qemu/harness/FirmwareVolume.h"
#include "qemu/harness/Interrupts.h"
#include "qemu/harness/StackProbe.h"
#include "qemu/rom/Caching.h"
#include "qemu/rom/FwCfg.h"
#include "qemu/rom/RomMemoryMap.h"
#include "qemu/rom/Sleep.h"

extern "C" const UINT8 kRomBase[];
extern "C" EFI_STATUS EFIAPI TemporaryRamMigration(const EFI_PEI_SERVICES** PeiServices,
                                                   EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                                   EFI_PHYSICAL_ADDRESS PermanentMemoryBase,
                                                   UINTN CopySize);

namespace q35 {

OutsideCoreBoot gBoot;

namespace {

constexpr UINT32 kExpectedBist = 0;
constexpr UINT16 kFastA20Port = 0x92;
constexpr UINT8 kFastA20 = 0x02;
constexpr UINT32 kIdtVectors = 32;
// The RAM checked word by word (see the ROM run): fewer bytes when this file says so.
constexpr char kWordCheckFile[] = "opt/q35-rom/word-check-bytes";
// The core keeps its services pointer in the four bytes below the IDT's base.
struct alignas(8) IdtWithServicesSlot {
  UINT32 reserved;
  const EFI_PEI_SERVICES** services;
  UINT64 entries[kIdtVectors];
};
IdtWithServicesSlot idt;

alignas(8) UINT8 hobBuffer[0x2000];
VolumeWalk volume;
EFI_SEC_PEI_HAND_OFF handOff;

const EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI kTemporaryRamSupportPpi = {TemporaryRamMigration};
const EFI_PEI_PPI_DESCRIPTOR kSecPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiTemporaryRamSupportPpiGuid, &kTemporaryRamSupportPpi},
};

UINT32 RomBase() {
  return reinterpret_cast<UINT32>(kRomBase);
}

// The exception handlers of our own ROM, in an IDT with the services slot below it.
void InstallIdt() {
  InstallExceptionHandlers();
  DescriptorTablePointer ours;
  __asm__ __volatile__("sidt %0" : "=m"(ours));
  const auto* entries = reinterpret_cast<const UINT64*>(ours.base);
  for (UINT32 i = 0; i < kIdtVectors; ++i) {
    idt.entries[i] = entries[i];
  }
  LoadIdt({sizeof(idt.entries) - 1, reinterpret_cast<UINT32>(idt.entries)});
}

void CheckResetState(UINT32 eax, UINT32 edx) {
  Check(eax == kExpectedBist, "reset: EAX 0x%X (self test passed), EDX 0x%X (processor signature)",
        eax, edx);
  IoWrite8(kFastA20Port, (IoRead8(kFastA20Port) | kFastA20) & ~UINT8{1});
}

// The core's file and the module's in the boot volume; the module's GUID names the board.
const UINT8* FindFiles() {
  WalkVolume(kRomBase, gBoot.romSize, &volume);
  if (!Check(volume.fault == VolumeFault::kNone && volume.end == WalkEnd::kVolumeEnd,
             "volume at 0x%X: a valid header, %u files, the last ending at the volume's end",
             RomBase(), volume.count)) {
    AbortRun();
  }
  const UINT8* core = nullptr;
  for (UINT32 i = 0; i < volume.count; ++i) {
    const FileEntry& f = volume.files[i];
    if (f.status != FileStatus::kValid) {
      continue;
    }
    Print("volume: file ");
    PrintFileName(kRomBase + f.offset);
    Print(" type 0x%02X at 0x%X\n", f.type, f.offset);
    const UINT8* body = nullptr;
    UINT32 size = 0;
    bool pe32 = FindSection(f.Data(kRomBase), f.DataSize(), kSectionPe32, &body, &size) ==
                SectionFind::kFound;
    if (f.type == kFileTypePeiCore && pe32) {
      core = body;
    }
    bool module =
        f.type == kFileTypePeim && pe32 && gBoot.moduleFile == nullptr && IsBoardModule(f.name);
    if (module) {
      gBoot.moduleFile = kRomBase + f.offset;
      Check(CheckImageInPlace(body, size, &gBoot.moduleImage),
            "volume: the module's file at 0x%X holds an image that runs where it lies", f.offset);
    }
  }
  if (!Check(core != nullptr && gBoot.moduleFile != nullptr,
             "volume: a PEI core file and the module's file")) {
    AbortRun();
  }
  return core;
}

// The core's entry point, from its PE32 headers; it must be linked where it lies.
PEI_CORE_ENTRY CoreEntry(const UINT8* image) {
  UINT32 pe = *reinterpret_cast<const UINT32*>(image + 0x3C);
  UINT32 entry = *reinterpret_cast<const UINT32*>(image + pe + 24 + 16);
  UINT32 base = *reinterpret_cast<const UINT32*>(image + pe + 24 + 28);
  if (!Check(base == reinterpret_cast<UINT32>(image),
             "core: the PE32 image is linked for 0x%X, where it lies (0x%X)", base,
             reinterpret_cast<UINT32>(image))) {
    AbortRun();
  }
  return reinterpret_cast<PEI_CORE_ENTRY>(base + entry);
}

[[noreturn]] void HandOffToCore(PEI_CORE_ENTRY entry) {
  constexpr UINT32 kHalf = kTemporaryRamSize / 2;
  auto* ram = reinterpret_cast<UINT8*>(kTemporaryRamBase);
  for (UINT32 i = 0; i < kTemporaryRamSize; ++i) {
    ram[i] = 0;
  }
  handOff = {sizeof(EFI_SEC_PEI_HAND_OFF),
             const_cast<UINT8*>(kRomBase),
             gBoot.romSize,
             ram,
             kTemporaryRamSize,
             ram,
             kHalf,
             ram + kHalf,
             kHalf};
  Print(
      "sec: hand-off DataSize 0x%X, boot volume 0x%X + 0x%X, temporary RAM 0x%X + 0x%X, heap "
      "0x%X + 0x%X, stack 0x%X + 0x%X; core entry 0x%X\n",
      handOff.DataSize, RomBase(), gBoot.romSize, kTemporaryRamBase, kTemporaryRamSize,
      kTemporaryRamBase, kHalf, kTemporaryRamBase + kHalf, kHalf, reinterpret_cast<UINT32>(entry));
  UINT32 args[] = {reinterpret_cast<UINT32>(&handOff), reinterpret_cast<UINT32>(kSecPpiList)};
  CallOnStack(ram + kTemporaryRamSize, reinterpret_cast<const void*>(entry), 2, args);
  Check(false, "core: the PEI core returned to SEC");
  AbortRun();
}

}  // namespace
}  // namespace q35

extern "C" [[noreturn]] void RomMain(UINT32 eax, UINT32 edx) {
  using namespace q35;
  InstallIdt();
  gBoot.romBase = RomBase();
  gBoot.romSize = 0u - RomBase();
  gBoot.s3Resume = ResumeRecordValid();
  Print(gBoot.s3Resume ? "boot: s3 resume\n" : "boot: cold\n");
  if (gBoot.s3Resume) {
    PrepareWake();
  }
  CheckResetState(eax, edx);
  if (!ReadRomMemoryMap(gBoot.romBase, gBoot.romSize, &gBoot.memoryMap)) {
    AbortRun();
  }
  PrintMemoryMap(gBoot.memoryMap);
  CheckProcessor();
  EnableCaching(gBoot.memoryMap, gBoot.romBase, gBoot.romSize);
  if (!gBoot.s3Resume) {
    PlacePcieWindow();
  }
  gBoot.wordCheckBytes = FwCfgNumber(kWordCheckFile, 0);
  const UINT8* core = FindFiles();
  gBoot.chipsetBefore = PrepareForEntry(gBoot.memoryMap, hobBuffer, sizeof(hobBuffer));
  HandOffToCore(CoreEntry(core));
}
