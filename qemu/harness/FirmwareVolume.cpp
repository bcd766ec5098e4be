/*
 * Parses a mapped firmware volume from raw bytes at fixed header offsets, without copying file
 * data. WalkVolume first has CheckHeader accept the volume header, then steps from file to file by
 * size, recording each with a checksum and state verdict. FindSection afterwards searches the data
 * of one such file and hands back a pointer into the volume. File and section sizes are compared
 * with the space left before they are used to advance.
 */
#include "FirmwareVolume.h"

namespace q35 {
namespace {

constexpr UINT32 kSignature = 0x4856'465F;  // "_FVH"
constexpr UINT8 kRevision = 2;
constexpr UINT32 kFixedHeaderSize = 0x38;
constexpr UINT32 kBlockMapEntrySize = 8;
constexpr UINT32 kErasePolarity = 0x800;
// 8c8ce578-8a3d-4f1c-9935-896185c32dd3
constexpr EFI_GUID kFileSystem2 = {
    0x8C8C'E578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}
};

constexpr UINT8 kAttributeLargeFile = 0x01;
constexpr UINT8 kAttributeChecksum = 0x40;
constexpr UINT8 kFixedChecksum = 0xAA;

// State bits, set one after another as a file is written.
constexpr UINT8 kHeaderValid = 0x02;
constexpr UINT8 kDataValid = 0x04;
constexpr UINT8 kMarkedForUpdate = 0x08;
constexpr UINT8 kDeleted = 0x10;
constexpr UINT8 kHeaderInvalid = 0x20;

constexpr UINT32 kSectionHeaderSize = 4;
constexpr UINT32 kExtendedSize = 0xFF'FFFF;

UINT16 Read16(const UINT8* p) {
  return static_cast<UINT16>(p[0] | p[1] << 8);
}
UINT32 Read24(const UINT8* p) {
  return UINT32{p[0]} | UINT32{p[1]} << 8 | UINT32{p[2]} << 16;
}
UINT32 Read32(const UINT8* p) {
  return UINT32{p[0]} | UINT32{p[1]} << 8 | UINT32{p[2]} << 16 | UINT32{p[3]} << 24;
}
UINT64 Read64(const UINT8* p) {
  return UINT64{Read32(p)} | UINT64{Read32(p + 4)} << 32;
}

void CopyGuid(const UINT8* p, EFI_GUID* guid) {
  auto* bytes = reinterpret_cast<UINT8*>(guid);
  for (UINT32 i = 0; i < sizeof(EFI_GUID); ++i) {
    bytes[i] = p[i];
  }
}

// Gives the most advanced state reached, as the bits pile up: 0x07 yields 0x04. Zero yields 0.
UINT8 HighestBit(UINT8 value) {
  UINT8 bit = 0x80;
  while (bit != 0 && (value & bit) == 0) {
    bit >>= 1;
  }
  return bit;
}

// Returns the first fault found and writes headerLength only when there is none. The length is
// bounded and known to be even before the sum runs, so its two-byte reads stay within the mapping.
VolumeFault CheckHeader(const UINT8* volume, UINT32 mappedLength, UINT32* headerLength) {
  if (mappedLength < kFixedHeaderSize || Read32(volume + 0x28) != kSignature) {
    return VolumeFault::kSignature;
  }
  if (volume[0x37] != kRevision) {
    return VolumeFault::kRevision;
  }
  EFI_GUID fileSystem;
  CopyGuid(volume + 0x10, &fileSystem);
  if (!SameGuid(fileSystem, kFileSystem2)) {
    return VolumeFault::kFileSystem;
  }
  UINT32 length = Read16(volume + 0x30);
  if (length < kFixedHeaderSize + kBlockMapEntrySize || length > mappedLength ||
      (length & 1) != 0) {
    return VolumeFault::kHeaderLength;
  }
  UINT16 sum = 0;
  for (UINT32 i = 0; i < length; i += 2) {
    sum = static_cast<UINT16>(sum + Read16(volume + i));
  }
  if (sum != 0) {
    return VolumeFault::kChecksum;
  }
  if (Read64(volume + 0x20) != mappedLength) {
    return VolumeFault::kLength;
  }
  if ((Read32(volume + 0x2C) & kErasePolarity) == 0) {
    return VolumeFault::kPolarity;
  }
  *headerLength = length;
  return VolumeFault::kNone;
}

bool Erased(const UINT8* p, UINT32 size) {
  for (UINT32 i = 0; i < size; ++i) {
    if (p[i] != 0xFF) {
      return false;
    }
  }
  return true;
}

FileStatus Checksums(const UINT8* header, UINT32 size, UINT8 attributes) {
  UINT8 sum = 0;
  for (UINT32 i = 0; i < kFileHeaderSize; ++i) {
    // The state and the data checksum are left out of the header's sum.
    sum = static_cast<UINT8>(sum + (i == 17 || i == 23 ? 0 : header[i]));
  }
  if (sum != 0) {
    return FileStatus::kHeaderChecksum;
  }
  if ((attributes & kAttributeChecksum) == 0) {
    return header[17] == kFixedChecksum ? FileStatus::kValid : FileStatus::kDataChecksum;
  }
  // Starting from the stored checksum makes a good file sum to 0 modulo 256: data bytes adding up
  // to 0x30 need 0xD0 in byte 17.
  sum = header[17];
  for (UINT32 i = kFileHeaderSize; i < size; ++i) {
    sum = static_cast<UINT8>(sum + header[i]);
  }
  return sum == 0 ? FileStatus::kValid : FileStatus::kDataChecksum;
}

}  // namespace

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  const auto* x = reinterpret_cast<const UINT8*>(&a);
  const auto* y = reinterpret_cast<const UINT8*>(&b);
  for (UINT32 i = 0; i < sizeof(EFI_GUID); ++i) {
    if (x[i] != y[i]) {
      return false;
    }
  }
  return true;
}

void WalkVolume(const UINT8* volume, UINT32 mappedLength, VolumeWalk* walk) {
  walk->count = 0;
  walk->headerLength = 0;
  walk->volumeLength = mappedLength;
  walk->fault = CheckHeader(volume, mappedLength, &walk->headerLength);
  walk->end = WalkEnd::kBadHeader;
  walk->endOffset = 0;
  if (walk->fault != VolumeFault::kNone) {
    return;
  }
  UINT32 offset = (walk->headerLength + 7) & ~7u;
  for (;;) {
    walk->endOffset = offset;
    if (offset == mappedLength) {
      walk->end = WalkEnd::kVolumeEnd;
      return;
    }
    if (mappedLength - offset < kFileHeaderSize) {
      walk->end = Erased(volume + offset, mappedLength - offset) ? WalkEnd::kFreeSpace
                                                                 : WalkEnd::kBadHeader;
      return;
    }
    const UINT8* header = volume + offset;
    if (Erased(header, kFileHeaderSize)) {
      walk->end = WalkEnd::kFreeSpace;
      return;
    }
    UINT8 attributes = header[19];
    UINT32 size = Read24(header + 20);
    // Erased flash reads as ones and writing clears bits, so the byte is inverted: 0xF8 becomes
    // 0x07, whose highest bit 0x04 means data valid.
    UINT8 state = static_cast<UINT8>(~header[23]);
    UINT8 highest = HighestBit(state);
    // A size below the header's would make DataSize wrap, and one beyond the space left would send
    // the checksum out of the volume. The walk cannot go on from here, since the size is what
    // leads to the next file.
    if ((attributes & kAttributeLargeFile) != 0 || size < kFileHeaderSize ||
        size > mappedLength - offset || highest > kDeleted || highest < kHeaderValid ||
        (state & kHeaderInvalid) != 0) {
      walk->end = WalkEnd::kBadHeader;
      return;
    }
    if (walk->count == VolumeWalk::kFileCapacity) {
      walk->end = WalkEnd::kTooManyFiles;
      return;
    }
    FileEntry& file = walk->files[walk->count++];
    file.offset = offset;
    file.size = size;
    CopyGuid(header, &file.name);
    file.type = header[18];
    file.attributes = attributes;
    file.state = state;
    bool dataHolds = highest == kDataValid || highest == kMarkedForUpdate;
    // Checksums come first and win: a deleted file with a broken header is reported as
    // kHeaderChecksum, not kSkipped.
    file.status = Checksums(header, size, attributes);
    if (file.status == FileStatus::kValid && !dataHolds) {
      file.status = FileStatus::kSkipped;
    }
    // Files start on multiples of 8 from the volume's start: offset 0x48 and size 0x35 end at
    // 0x7D, so the next begins at 0x80.
    offset = (offset + size + 7) & ~7u;
    // Stopping here keeps mappedLength - offset from wrapping in the next round.
    if (offset > mappedLength) {
      walk->end = WalkEnd::kBadHeader;
      return;
    }
  }
}

// body and bodySize are written only on kFound. Sections before the match must be well formed;
// those after it are not read.
SectionFind FindSection(const UINT8* data, UINT32 size, UINT8 type, const UINT8** body,
                        UINT32* bodySize) {
  UINT32 at = 0;
  while (at < size) {
    if (size - at < kSectionHeaderSize) {
      return SectionFind::kMalformed;
    }
    UINT32 length = Read24(data + at);
    if (length == kExtendedSize || length < kSectionHeaderSize || length > size - at) {
      return SectionFind::kMalformed;
    }
    if (data[at + 3] == type) {
      *body = data + at + kSectionHeaderSize;
      *bodySize = length - kSectionHeaderSize;
      return SectionFind::kFound;
    }
    // Padding may be absent after the last section: with size 10 and length 10, at becomes 12, the
    // loop ends and the answer is kMissing.
    at = (at + length + 3) & ~3u;
  }
  return SectionFind::kMissing;
}

}  // namespace q35
