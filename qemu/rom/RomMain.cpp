// The ROM run's main line: our own firmware at reset. The foundation runs in place from
// the ROM with its data and stack in RAM; it reads the memory map from fw_cfg, walks its
// own boot volume, dispatches the module from flash once its dependency holds, and makes
// the checks the multiboot run makes. The cold boot then suspends to S3 with an RTC alarm
// armed; the wake comes back through the reset vector, puts the chipset back, dispatches
// the module again on its resume path, checks what it did and resets through it.
#include "Caching.h"
#include "FwCfg.h"
#include "RomMemoryMap.h"
#include "Sleep.h"
#include "module/platform/HardwarePrimitives.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/Dispatcher.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/HarnessSteps.h"
#include "qemu/harness/Interrupts.h"
#include "qemu/harness/OtherModulePpis.h"
#include "qemu/harness/PciConfig.h"
#include "qemu/harness/Stretch.h"

extern "C" const UINT8 kRomBase[];

namespace q35 {
namespace {

constexpr UINT32 kExpectedBist = 0;
constexpr UINT16 kFastA20Port = 0x92;
constexpr UINT8 kFastA20 = 0x02;
// With this fw_cfg file present the run ends after the cold boot (for timing it alone).
constexpr char kColdOnlyFile[] = "opt/q35-rom/cold-boot-only";
// The RAM checked word by word, by the extensive memory test and by the pattern kept
// through S3: 64 MiB and 16 MiB unless this file gives fewer bytes for both (the KVM
// run on a host where every guest store costs microseconds).
constexpr char kWordCheckFile[] = "opt/q35-rom/word-check-bytes";

// 16-byte GUID of the volume top file, which ends the volume with the reset vector.
constexpr EFI_GUID kVolumeTopFileGuid = {
    0x1BA0'062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}
};

MemoryMap memoryMap;
alignas(8) UINT8 hobBuffer[0x2000];
VolumeWalk volume;
PeimTable peims;
UINT8 imageCopy[0x4000];  // the module's PE32 body as the dispatcher found it

UINT32 RomBase() {
  return reinterpret_cast<UINT32>(kRomBase);
}
UINT32 RomSize() {
  return 0u - RomBase();
}
const UINT8* Rom() {
  return kRomBase;
}

const char* VolumeFaultName(VolumeFault fault) {
  switch (fault) {
    case VolumeFault::kNone:
      return "none";
    case VolumeFault::kSignature:
      return "no _FVH signature";
    case VolumeFault::kRevision:
      return "not revision 2";
    case VolumeFault::kFileSystem:
      return "not the second firmware file system";
    case VolumeFault::kHeaderLength:
      return "header length";
    case VolumeFault::kChecksum:
      return "header checksum";
    case VolumeFault::kLength:
      return "length other than the ROM's";
    default:
      return "erase polarity 0";
  }
}

const char* FileStatusName(FileStatus status) {
  switch (status) {
    case FileStatus::kValid:
      return "header and data checksums valid, data valid";
    case FileStatus::kSkipped:
      return "not valid data (deleted or unfinished): passed over";
    case FileStatus::kHeaderChecksum:
      return "header checksum wrong";
    default:
      return "data checksum wrong";
  }
}

void CheckResetState(UINT32 eax, UINT32 edx) {
  Check(eax == kExpectedBist, "reset: EAX 0x%X (self test passed), EDX 0x%X (processor signature)",
        eax, edx);
  IoWrite8(kFastA20Port, (IoRead8(kFastA20Port) | kFastA20) & ~UINT8{1});
}

void CheckVolume() {
  WalkVolume(Rom(), RomSize(), &volume);
  if (!Check(volume.fault == VolumeFault::kNone,
             "volume at 0x%X: _FVH, revision 2, file system 2, length 0x%X, header checksum "
             "sums to 0 over 0x%X bytes, erase polarity 1 (fault: %s)",
             RomBase(), RomSize(), volume.headerLength, VolumeFaultName(volume.fault))) {
    AbortRun();
  }
  bool core = false;
  bool top = false;
  for (UINT32 i = 0; i < volume.count; ++i) {
    const FileEntry& f = volume.files[i];
    Print("file ");
    PrintGuid(f.name);
    Print(" type 0x%02X at 0x%X, 0x%X bytes, state 0x%02X\n", f.type, f.offset, f.size, f.state);
    Check(f.status == FileStatus::kValid || f.status == FileStatus::kSkipped,
          "volume: file at 0x%X: %s", f.offset, FileStatusName(f.status));
    core |= f.type == kFileTypePeiCore && f.status == FileStatus::kValid;
    top |= SameGuid(f.name, kVolumeTopFileGuid) && f.status == FileStatus::kValid &&
           f.offset + f.size == RomSize();
  }
  Check(volume.end == WalkEnd::kVolumeEnd,
        "volume: %u files, the last ending at the volume's end (walk stopped at 0x%X)",
        volume.count, volume.endOffset);
  Check(core, "volume: the foundation's PEI core file is valid");
  Check(top && *reinterpret_cast<const volatile UINT8*>(0xFFFF'FFF0) == 0xE9,
        "volume: the volume top file ends the volume, with the reset vector's jump at "
        "0xFFFFFFF0");
}

// Finds the module among the volume's PEIMs: the dispatcher's first pass must leave it
// waiting for the read-only variable PPI, which the foundation installs only then.
void DispatchModule() {
  CollectPeims(Rom(), volume, &peims);
  if (!Check(peims.count >= 1, "volume: %u PEIM files", peims.count)) {
    AbortRun();
  }
  PeimRecord& module = peims.peims[0];
  bool copied = module.pe32 != nullptr && module.pe32Size <= sizeof(imageCopy);
  for (UINT32 i = 0; copied && i < module.pe32Size; ++i) {
    imageCopy[i] = module.pe32[i];
  }
  Check(copied, "image: PE32 body of 0x%X bytes copied for the comparison afterwards",
        module.pe32Size);
  UINT32 first = Dispatch(&peims);
  Check(first == 0 && !module.dispatched && module.lastDepex == DepexResult::kFalse,
        "dispatch: with no read-only variable PPI installed, the module's dependency does not "
        "hold and nothing runs (%u dispatched)",
        first);
  Check(InstallForeign(kVariablePpiList) == EFI_SUCCESS &&
            InstallForeign(kBootStateConsumerPpiList) == EFI_SUCCESS,
        "foundation: read-only variable PPI (\"BootState\" = %u) and BootStateConsumerPpi "
        "installed after the first dispatch",
        kBootStateValue);
  UINT32 second = Dispatch(&peims);
  if (!Check(second == 1 && module.dispatched,
             "dispatch: the module's dependency holds now, and the dispatcher calls its entry "
             "(%u dispatched, pass %u)",
             second, module.pass)) {
    AbortRun();
  }
  Check(module.status == EFI_SUCCESS, "entry returns EFI_SUCCESS (0x%X)", module.status);
  Print("stack entry %u bytes\n", module.stackBytes);
}

// The flash ignores writes, and the image the module ran from still holds its bytes.
void CheckImageUnchanged() {
  const PeimRecord& module = peims.peims[0];
  auto* word = reinterpret_cast<volatile UINT32*>(module.image.base);
  UINT32 before = *word;
  *word = ~before;
  Check(*word == before, "flash: a write into the image at 0x%X is ignored", module.image.base);
  bool same = true;
  for (UINT32 i = 0; i < module.pe32Size; ++i) {
    same &= module.pe32[i] == imageCopy[i];
  }
  Check(same, "image: the 0x%X bytes in the ROM equal the file's bytes after the run",
        module.pe32Size);
}

void CheckFoundationCalls() {
  Check(gFoundation.unexpectedCalls == 0,
        "foundation: no service or operation outside the module's contract was called (%u)",
        gFoundation.unexpectedCalls);
}

void StartBoot(UINT32 eax, UINT32 edx) {
  CheckResetState(eax, edx);
  if (!ReadRomMemoryMap(RomBase(), RomSize(), &memoryMap)) {
    AbortRun();
  }
  PrintMemoryMap(memoryMap);
  CheckProcessor();
  EnableCaching(memoryMap, RomBase(), RomSize());
}

// From the foundation to the memory-discovered callback, the same on both boots.
void RunModule(const BootExpectation& boot) {
  const ChipsetBefore chipsetBefore = PrepareForEntry(memoryMap, hobBuffer, sizeof(hobBuffer));
  CheckVolume();
  DispatchModule();
  const LoadedImage& image = peims.peims[0].image;
  CheckEntryResults(image, boot);
  CheckChipset(chipsetBefore);
  Check(InstallForeign(kCachePpiList) == EFI_SUCCESS, "foundation: CachePpi installed");
  // The first call that installing the PPI makes on a probe stack is the module's callback.
  ArmStretch("callback");
  Check(InstallForeign(kMemoryDiscoveredPpiList) == EFI_SUCCESS,
        "foundation: memory-discovered PPI installed");
  TakeArmedStretch();  // when no callback ran, the next call must not take its mark
  CheckCacheResults();
}

[[noreturn]] void ColdBoot(UINT32 eax, UINT32 edx) {
  Print("boot: cold\n");
  StartBoot(eax, edx);
  PlacePcieWindow();
  RunModule(kColdBoot);
  const LoadedImage& image = peims.peims[0].image;
  UINT32 wordCheck = FwCfgNumber(kWordCheckFile, 0);
  bool shortened = wordCheck != 0 && wordCheck < kPatternBytes;
  if (shortened) {
    Print("memtest: %s gives 0x%X bytes for the word-by-word checks\n", kWordCheckFile, wordCheck);
  }
  CheckServices(memoryMap, image, shortened ? wordCheck : kExtensiveTestBytes);
  CheckFoundationCalls();
  CheckImageUnchanged();
  FwCfgFile coldOnly;
  if (FwCfgFind(kColdOnlyFile, &coldOnly)) {
    Print("s3: %s given: the run ends after the cold boot\n", kColdOnlyFile);
    CheckReset();
  }
  SleepAfterColdBoot(memoryMap, shortened ? wordCheck : kPatternBytes);
}

[[noreturn]] void S3Resume(UINT32 eax, UINT32 edx) {
  Print("boot: s3 resume\n");
  PrepareWake();
  StartBoot(eax, edx);
  RunModule(kS3Resume);
  UINT16 after = IoRead16(kPm1ControlPort);
  Check((after & kSleepTypeMask) == 0, "wake: the module cleared SLP_TYP in PM1a_CNT (0x%04X)",
        after);
  CheckPatternAfterWake();
  CheckFoundationCalls();
  CheckImageUnchanged();
  CheckReset();
}

}  // namespace
}  // namespace q35

extern "C" [[noreturn]] void RomMain(UINT32 eax, UINT32 edx) {
  using namespace q35;
  InstallExceptionHandlers();
  if (ResumeRecordValid()) {
    S3Resume(eax, edx);
  }
  ColdBoot(eax, edx);
}
