/*
 * Turns the core's begin and end status codes into console lines and, for files listed as board
 * modules, into stretch marks. A begin code stores the file and whether it is such a module; the
 * end code reads both back and then clears them. One file is remembered at a time, so a second
 * begin before an end replaces the first.
 */
#include "DispatchLog.h"

#include "BoardModules.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/Dispatcher.h"
#include "qemu/harness/FirmwareVolume.h"
#include "qemu/harness/Foundation.h"
#include "qemu/harness/Stretch.h"

namespace q35 {
namespace {

const UINT8* runningFile = nullptr;
bool moduleRunning = false;

void PrintDispatch(const char* what, const UINT8* file) {
  Print("peim %s ", what);
  if (file != nullptr) {
    PrintFileName(file);
  } else {
    Print("(no file handle)");
  }
  Print("\n");
}

// From its begin code to its end code, the core's loading and calling of the image
// included. Named with the boot mode the module finds in the core.
void MarkModuleEntry(const EFI_PEI_SERVICES** services) {
  EFI_BOOT_MODE mode = 0;
  (*services)->GetBootMode(services, &mode);
  // Printed before the begin mark, so that this line's console output stays outside the stretch.
  Print("stretch entry boot_mode 0x%X\n", mode);
  MarkStretchBegins();
}

}  // namespace

bool IsDispatchCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  return type == EFI_PROGRESS_CODE && (value == kPeimBeginCode || value == kPeimEndCode);
}

const UINT8* FileOfCode(const EFI_STATUS_CODE_DATA* data, UINT32 volumeBase, UINT32 volumeSize) {
  if (data == nullptr) {
    return nullptr;
  }
  const auto* header = reinterpret_cast<const StatusCodeDataHeader*>(data);
  if (header->Size < sizeof(UINT32)) {
    return nullptr;
  }
  auto handle =
      *reinterpret_cast<const UINT32*>(reinterpret_cast<const UINT8*>(data) + header->HeaderSize);
  // Subtracting avoids a wrap: with base 0xFFE00000 and size 0x200000, base + size would be 0 in
  // 32 bits.
  bool inVolume = handle >= volumeBase && handle - volumeBase < volumeSize;
  return inVolume ? reinterpret_cast<const UINT8*>(handle) : nullptr;
}

void LogDispatchCode(const EFI_PEI_SERVICES** services, EFI_STATUS_CODE_VALUE value,
                     const UINT8* file) {
  if (value == kPeimBeginCode) {
    runningFile = file;
    moduleRunning = file != nullptr && IsBoardModule(*reinterpret_cast<const EFI_GUID*>(file));
    PrintDispatch("begin", runningFile);
    if (moduleRunning) {
      MarkModuleEntry(services);
    }
    return;
  }
  if (moduleRunning) {
    MarkStretchEnds();
  }
  // The remembered file is printed, not the argument, so the end line names the same file as the
  // begin line.
  PrintDispatch("end", runningFile);
  runningFile = nullptr;
  moduleRunning = false;
}

void LogOwnBegin(const UINT8* file) {
  runningFile = file;
  moduleRunning = false;
  PrintDispatch("begin", file);
}

bool IsBoardModule(const EFI_GUID& name) {
  for (const EFI_GUID& guid : kBoardModuleGuids) {
    if (GuidEquals(name, guid)) {
      return true;
    }
  }
  return false;
}

void PrintFileName(const UINT8* file) {
  // The size is 24 bits, low byte first: 0x34, 0x12, 0x00 give 0x1234, header included.
  UINT32 size = (file[20] | file[21] << 8 | file[22] << 16) - kFileHeaderSize;
  const UINT8* name = nullptr;
  UINT32 nameSize = 0;
  if (FindSection(file + kFileHeaderSize, size, kSectionUserInterface, &name, &nameSize) !=
      SectionFind::kFound) {
    PrintGuid(*reinterpret_cast<const EFI_GUID*>(file));
    return;
  }
  // Names hold two bytes per character; the low one is printed, and an odd last byte is left out.
  for (UINT32 i = 0; i + 1 < nameSize && name[i] != 0; i += 2) {
    Print("%c", name[i]);
  }
}

}  // namespace q35
