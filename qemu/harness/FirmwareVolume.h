// Reading a firmware volume where it is mapped: the volume header, then the firmware files
// one after another (each on 8 bytes), then the sections of a file. Nothing here prints or
// judges beyond what the layout itself says; the callers turn the results into checks.
//
//   VolumeWalk walk;
//   WalkVolume(reinterpret_cast<const UINT8*>(0xFFFE'0000), 0x2'0000, &walk);
//   for (UINT32 i = 0; i < walk.count; ++i) if (walk.files[i].status == FileStatus::kValid) ...
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

constexpr UINT8 kFileTypeRaw = 0x01;
constexpr UINT8 kFileTypePeiCore = 0x04;
constexpr UINT8 kFileTypePeim = 0x06;
constexpr UINT8 kFileTypePad = 0xF0;

constexpr UINT8 kSectionPe32 = 0x10;
constexpr UINT8 kSectionUserInterface = 0x15;
constexpr UINT8 kSectionRaw = 0x19;
constexpr UINT8 kSectionPeiDepex = 0x1B;

constexpr UINT32 kFileHeaderSize = 24;

enum class VolumeFault {
  kNone,
  kSignature,     // no "_FVH"
  kRevision,      // not revision 2
  kFileSystem,    // not the second firmware file system
  kHeaderLength,  // shorter than the fixed header and its block map, or odd
  kChecksum,      // the header's 16-bit words do not sum to 0
  kLength,        // the volume is not as long as what is mapped
  kPolarity,      // erase polarity 0: the files' state bytes would read the other way
};

enum class FileStatus {
  kValid,           // data valid (or marked for update, whose data still holds)
  kSkipped,         // deleted, or its data not yet valid: passed over by its size
  kHeaderChecksum,  // the header does not sum to 0
  kDataChecksum,    // the data checksum does not match (or is not 0xAA where absent)
};

// Why the walk stopped.
enum class WalkEnd {
  kVolumeEnd,  // the last file ends where the volume does
  kFreeSpace,  // an erased header: free space to the end
  kBadHeader,  // a header under construction or marked invalid, a size out of the volume,
               // or a large-file header (not used here)
  kTooManyFiles,
};

struct FileEntry {
  UINT32 offset;  // from the volume's start
  UINT32 size;    // header included
  EFI_GUID name;
  UINT8 type;
  UINT8 attributes;
  UINT8 state;  // the state bits as set, the erase polarity taken out
  FileStatus status;

  const UINT8* Data(const UINT8* volume) const { return volume + offset + kFileHeaderSize; }
  UINT32 DataSize() const { return size - kFileHeaderSize; }
};

struct VolumeWalk {
  static constexpr UINT32 kFileCapacity = 16;
  VolumeFault fault;
  UINT32 headerLength;
  UINT32 volumeLength;
  FileEntry files[kFileCapacity];
  UINT32 count;
  WalkEnd end;
  UINT32 endOffset;  // where the walk stopped
};

// Checks the header of the volume mapped at `volume` with `mappedLength` bytes, then
// walks its files. On a header fault, no file is walked.
void WalkVolume(const UINT8* volume, UINT32 mappedLength, VolumeWalk* walk);

enum class SectionFind { kFound, kMissing, kMalformed };

// The first section of `type` among the sections that fill a file's data (each on 4
// bytes, 24-bit sizes; an extended size or a size outside the data is malformed).
SectionFind FindSection(const UINT8* data, UINT32 size, UINT8 type, const UINT8** body,
                        UINT32* bodySize);

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

}  // namespace q35
