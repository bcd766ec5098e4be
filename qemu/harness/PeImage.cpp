#include "PeImage.h"

#include "Checks.h"

namespace q35 {
namespace {

constexpr UINT16 kDosSignature = 0x5A4D;      // "MZ"
constexpr UINT32 kPeSignature = 0x0000'4550;  // "PE\0\0"
constexpr UINT16 kMachineI386 = 0x014C;
constexpr UINT16 kPe32Magic = 0x010B;
constexpr UINT16 kSubsystemEfiBootServiceDriver = 11;
constexpr UINT32 kDirectoryBaseRelocation = 5;
constexpr UINT32 kSectionCode = 0x0000'0020;
constexpr UINT32 kSectionExecute = 0x2000'0000;
constexpr UINT32 kSectionWrite = 0x8000'0000;
constexpr UINT16 kRelocationAbsolute = 0;
constexpr UINT16 kRelocationHighLow = 3;

struct FileHeader {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  UINT32 VirtualAddress;
  UINT32 Size;
};

struct OptionalHeader32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 Versions[6];
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  DataDirectory Directories[16];
};
static_assert(offsetof(OptionalHeader32, Subsystem) == 68);
static_assert(offsetof(OptionalHeader32, Directories) == 96);

struct SectionHeader {
  char Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

template <typename T>
const T* At(const UINT8* file, UINT32 offset) {
  return reinterpret_cast<const T*>(file + offset);
}

// [offset, offset + length) lies within [0, limit).
bool Inside(UINT32 offset, UINT32 length, UINT32 limit) {
  return offset <= limit && length <= limit - offset;
}

void Copy(UINT8* to, const UINT8* from, UINT32 size) {
  for (UINT32 i = 0; i < size; ++i) {
    to[i] = from[i];
  }
}

bool ApplyRelocations(UINT8* image, UINT32 imageSize, const DataDirectory& directory, UINT32 delta,
                      UINT32* fixups) {
  UINT32 offset = directory.VirtualAddress;
  UINT32 end = directory.VirtualAddress + directory.Size;
  *fixups = 0;
  while (offset < end) {
    if (!Inside(offset, 8, imageSize)) {
      return false;
    }
    UINT32 page = *reinterpret_cast<const UINT32*>(image + offset);
    UINT32 blockSize = *reinterpret_cast<const UINT32*>(image + offset + 4);
    if (blockSize < 8 || !Inside(offset, blockSize, imageSize)) {
      return false;
    }
    for (UINT32 at = offset + 8; at + 2 <= offset + blockSize; at += 2) {
      UINT16 entry = *reinterpret_cast<const UINT16*>(image + at);
      UINT16 type = entry >> 12;
      UINT32 target = page + (entry & 0xFFF);
      if (type == kRelocationAbsolute) {
        continue;
      }
      if (type != kRelocationHighLow || !Inside(target, 4, imageSize)) {
        return false;
      }
      *reinterpret_cast<UINT32*>(image + target) += delta;
      ++*fixups;
    }
    offset += blockSize;
  }
  return true;
}

struct ImageHeaders {
  const OptionalHeader32* optional;
  UINT32 sectionsOffset;
  UINT32 sectionCount;
};

// The header checks both ways of running an image share; each is one PASS/FAIL line.
bool CheckHeaders(const UINT8* file, UINT32 fileSize, UINT32 maxSize, ImageHeaders* headers) {
  if (!Check(fileSize >= 0x40 && *At<UINT16>(file, 0) == kDosSignature,
             "image: MZ header (%u bytes handed over)", fileSize)) {
    return false;
  }
  UINT32 peOffset = *At<UINT32>(file, 0x3C);
  UINT32 headersEnd = peOffset + 4 + sizeof(FileHeader);
  if (!Check(Inside(peOffset, 4 + sizeof(FileHeader), fileSize) &&
                 *At<UINT32>(file, peOffset) == kPeSignature,
             "image: PE signature at 0x%X", peOffset)) {
    return false;
  }
  const FileHeader& header = *At<FileHeader>(file, peOffset + 4);
  if (!Check(header.Machine == kMachineI386, "image: machine 0x%X (IA32 is 0x14C)",
             header.Machine)) {
    return false;
  }
  const UINT32 optionalOffset = headersEnd;
  if (!Check(header.SizeOfOptionalHeader >= offsetof(OptionalHeader32, Directories) &&
                 Inside(optionalOffset, header.SizeOfOptionalHeader, fileSize) &&
                 At<OptionalHeader32>(file, optionalOffset)->Magic == kPe32Magic,
             "image: PE32 optional header")) {
    return false;
  }
  const OptionalHeader32& optional = *At<OptionalHeader32>(file, optionalOffset);
  Check(optional.Subsystem == kSubsystemEfiBootServiceDriver,
        "image: subsystem %u (EFI boot service driver is 11)", optional.Subsystem);
  if (!Check(optional.SizeOfImage != 0 && optional.SizeOfImage <= maxSize &&
                 optional.SizeOfHeaders <= optional.SizeOfImage &&
                 optional.SizeOfHeaders <= fileSize,
             "image: SizeOfImage 0x%X fits the 0x%X-byte load region", optional.SizeOfImage,
             maxSize)) {
    return false;
  }

  const UINT32 sectionsOffset = optionalOffset + header.SizeOfOptionalHeader;
  const UINT32 sectionCount = header.NumberOfSections;
  bool sectionsFit =
      sectionCount > 0 && Inside(sectionsOffset, sectionCount * sizeof(SectionHeader), fileSize);
  bool anyWritable = false;
  bool entryInCode = false;
  for (UINT32 i = 0; sectionsFit && i < sectionCount; ++i) {
    const SectionHeader& s = *At<SectionHeader>(file, sectionsOffset + i * sizeof(SectionHeader));
    UINT32 mapped = s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
    sectionsFit = Inside(s.VirtualAddress, mapped, optional.SizeOfImage) &&
                  Inside(s.PointerToRawData, s.SizeOfRawData, fileSize) &&
                  s.VirtualAddress >= optional.SizeOfHeaders;
    anyWritable |= (s.Characteristics & kSectionWrite) != 0;
    entryInCode |= (s.Characteristics & (kSectionCode | kSectionExecute)) != 0 &&
                   optional.AddressOfEntryPoint >= s.VirtualAddress &&
                   optional.AddressOfEntryPoint - s.VirtualAddress < mapped;
  }
  if (!Check(sectionsFit, "image: %u sections lie inside the file and the image", sectionCount)) {
    return false;
  }
  Check(!anyWritable, "image: no writable section");
  if (!Check(entryInCode, "image: entry point 0x%X inside a code section",
             optional.AddressOfEntryPoint)) {
    return false;
  }
  *headers = {&optional, sectionsOffset, sectionCount};
  return true;
}

}  // namespace

bool LoadPeImage(const UINT8* file, UINT32 fileSize, UINT32 loadBase, UINT32 maxSize,
                 LoadedImage* image) {
  ImageHeaders headers;
  if (!CheckHeaders(file, fileSize, maxSize, &headers)) {
    return false;
  }
  const OptionalHeader32& optional = *headers.optional;
  const UINT32 sectionsOffset = headers.sectionsOffset;
  const UINT32 sectionCount = headers.sectionCount;

  // Headers and sections to their places; what no section fills stays zero.
  auto* target = reinterpret_cast<UINT8*>(loadBase);
  for (UINT32 i = 0; i < optional.SizeOfImage; ++i) {
    target[i] = 0;
  }
  Copy(target, file, optional.SizeOfHeaders);
  for (UINT32 i = 0; i < sectionCount; ++i) {
    const SectionHeader& s = *At<SectionHeader>(file, sectionsOffset + i * sizeof(SectionHeader));
    UINT32 size =
        s.SizeOfRawData < s.VirtualSize || s.VirtualSize == 0 ? s.SizeOfRawData : s.VirtualSize;
    Copy(target + s.VirtualAddress, file + s.PointerToRawData, size);
  }

  UINT32 delta = loadBase - optional.ImageBase;
  UINT32 fixups = 0;
  bool hasRelocations = optional.NumberOfRvaAndSizes > kDirectoryBaseRelocation &&
                        optional.Directories[kDirectoryBaseRelocation].Size != 0;
  bool relocated = hasRelocations &&
                   ApplyRelocations(target, optional.SizeOfImage,
                                    optional.Directories[kDirectoryBaseRelocation], delta, &fixups);
  if (!Check(relocated,
             "image: base relocations applied (%u fixups, ImageBase 0x%X, loaded at 0x%X)", fixups,
             optional.ImageBase, loadBase)) {
    return false;
  }
  *image = {loadBase, optional.SizeOfImage, loadBase + optional.AddressOfEntryPoint, fixups};
  return true;
}

bool CheckImageInPlace(const UINT8* file, UINT32 fileSize, LoadedImage* image) {
  ImageHeaders headers;
  if (!CheckHeaders(file, fileSize, fileSize, &headers)) {
    return false;
  }
  const OptionalHeader32& optional = *headers.optional;
  const UINT32 base = reinterpret_cast<UINT32>(file);
  if (!Check(optional.ImageBase == base, "image: linked for 0x%X, where it lies (0x%X)",
             optional.ImageBase, base)) {
    return false;
  }
  // Every section's bytes must already lie at their address: nothing is copied or zeroed.
  bool inPlace = optional.SizeOfImage <= fileSize;
  for (UINT32 i = 0; inPlace && i < headers.sectionCount; ++i) {
    const SectionHeader& s =
        *At<SectionHeader>(file, headers.sectionsOffset + i * sizeof(SectionHeader));
    inPlace = s.PointerToRawData == s.VirtualAddress && s.VirtualSize <= s.SizeOfRawData;
  }
  if (!Check(inPlace,
             "image: every section lies in the file at its own address, SizeOfImage 0x%X within "
             "the 0x%X-byte body",
             optional.SizeOfImage, fileSize)) {
    return false;
  }
  *image = {base, optional.SizeOfImage, base + optional.AddressOfEntryPoint, 0};
  return true;
}

}  // namespace q35
