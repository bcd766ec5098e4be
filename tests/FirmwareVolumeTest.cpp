// The ROM foundation's volume walk, section search and dependency evaluation, on volumes
// and expressions built here byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qemu/harness/Depex.h"
#include "qemu/harness/FirmwareVolume.h"

namespace {

using q35::DepexResult;
using q35::FileStatus;
using q35::VolumeFault;
using q35::WalkEnd;
using Bytes = std::vector<UINT8>;

// The two low length bytes that Volume writes and its single block entry both assume this 4 KiB,
// so another size means changing the block map bytes as well.
constexpr UINT32 kVolumeSize = 0x1000;
constexpr UINT8 kFileSystem2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                    0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
// Under erase polarity 1 a state bit counts as set once it is cleared: 0xFF with bits 0 to 2
// cleared gives 0xF8.
constexpr UINT8 kValidState = 0xF8;  // header construction, header valid, data valid; inverted

// Stores the low 16 bits little-endian and drops the rest. The index is not checked, so at + 1
// must lie inside the vector.
void Put16(Bytes& b, UINT32 at, UINT32 v) {
  b[at] = static_cast<UINT8>(v);
  b[at + 1] = static_cast<UINT8>(v >> 8);
}

// A volume header of 0x48 bytes whose checksum holds, then erased space.
Bytes Volume() {
  // 0xFF is the erased value under polarity 1, so whatever no file overwrites reads as free space
  // and ends the walk.
  Bytes b(kVolumeSize, 0xFF);
  // Fields not written below stay 0, among them the block map's terminator at 0x40 and the
  // checksum, which has to be 0 while the sum is taken.
  std::fill(b.begin(), b.begin() + 0x48, 0);
  std::memcpy(&b[0x10], kFileSystem2, 16);
  b[0x20] = kVolumeSize & 0xFF;
  b[0x21] = kVolumeSize >> 8;
  std::memcpy(&b[0x28], "_FVH", 4);
  Put16(b, 0x2C, 0x0E06);  // memory-mapped, erase polarity 1, readable
  b[0x2E] = 0x04;          // 16-byte alignment
  // 0x38 fixed bytes, one 8-byte block entry and the 8-byte terminator make 0x48.
  Put16(b, 0x30, 0x48);
  b[0x37] = 2;
  b[0x38] = 1;  // one 4 KiB block
  b[0x3D] = 0x10;
  // The header's 16-bit words must add up to 0 modulo 0x10000. Here they sum to 0x3839 with the
  // checksum field still 0, so its negation 0xC7C7 is stored.
  UINT16 sum = 0;
  for (UINT32 i = 0; i < 0x48; i += 2) sum = static_cast<UINT16>(sum + b[i] + (b[i + 1] << 8));
  Put16(b, 0x32, static_cast<UINT16>(-sum));
  return b;
}

// A file with valid checksums at `offset`; returns the offset after it, on 8 bytes.
UINT32 AddFile(Bytes& b, UINT32 offset, UINT8 type, const Bytes& data, UINT8 state = kValidState,
               bool dataChecksum = true) {
  // The size counts the 24-byte header. Only its two low bytes are written below, so a file must
  // stay under 64 KiB, and the caller must leave room for it in the volume, as nothing here checks
  // that.
  UINT32 size = 24 + static_cast<UINT32>(data.size());
  UINT8* h = &b[offset];
  std::memset(h, 0, 24);
  h[0] = static_cast<UINT8>(offset);  // a name of its own
  h[18] = type;
  h[19] = dataChecksum ? 0x40 : 0;
  h[20] = static_cast<UINT8>(size);
  h[21] = static_cast<UINT8>(size >> 8);
  // The header checksum leaves out the file checksum at 17 and the state at 23. Both are therefore
  // still 0 during this sum and are filled in afterwards; writing them earlier would spoil the
  // result.
  UINT8 sum = 0;
  for (UINT32 i = 0; i < 24; ++i) sum = static_cast<UINT8>(sum + h[i]);
  h[16] = static_cast<UINT8>(-sum);
  // Data and checksum add up to 0 modulo 256: thirteen bytes of 7 sum to 0x5B, which gives 0xA5.
  // Without the attribute bit 0x40 the format wants the fixed value 0xAA instead.
  UINT8 dataSum = 0;
  for (UINT8 d : data) dataSum = static_cast<UINT8>(dataSum + d);
  h[17] = dataChecksum ? static_cast<UINT8>(-dataSum) : 0xAA;
  h[23] = state;
  std::memcpy(h + 24, data.data(), data.size());
  // Files start on 8-byte boundaries: 13 data bytes at 0x48 make a size of 37 and an end at 0x6D,
  // so the next file goes to 0x70.
  return (offset + size + 7) & ~7u;
}

// The vector's size is passed as the mapped size, against which the length in the header is
// judged.
q35::VolumeWalk Walk(const Bytes& b) {
  q35::VolumeWalk walk;
  q35::WalkVolume(b.data(), static_cast<UINT32>(b.size()), &walk);
  return walk;
}

struct HeaderCase {
  const char* name;
  void (*spoil)(Bytes&);
  VolumeFault fault;
};

// Renews the checksum after a header field was changed, so that a case shows its own fault and not
// a checksum fault. The old value is cleared first, or it would be part of the sum. With revision
// 1 the words sum to 0x3739 and 0xC8C7 is stored.
void Resum(Bytes& b) {
  Put16(b, 0x32, 0);
  UINT16 sum = 0;
  for (UINT32 i = 0; i < 0x48; i += 2) sum = static_cast<UINT16>(sum + b[i] + (b[i + 1] << 8));
  Put16(b, 0x32, static_cast<UINT16>(-sum));
}

// The signature case leaves the checksum broken too, so it also holds the walk to naming the
// signature first. The short header is summed over 0x48 bytes although it claims 0x38, so its
// length has to be judged before its checksum. A length byte of 0x20 claims 0x2000 bytes where
// 0x1000 are mapped.
const HeaderCase kHeaderCases[] = {
    {"intact",                            [](Bytes&) {},                                    VolumeFault::kNone      },
    {"signature",                         [](Bytes& b) { b[0x28] = 'X'; },                  VolumeFault::kSignature },
    {"revision_1",                        [](Bytes& b) { b[0x37] = 1, Resum(b); },          VolumeFault::kRevision  },
    {"file_system",                       [](Bytes& b) { b[0x10] ^= 1, Resum(b); },         VolumeFault::kFileSystem},
    {"header_shorter_than_its_block_map", [](Bytes& b) { Put16(b, 0x30, 0x38), Resum(b); },
     VolumeFault::kHeaderLength                                                                                     },
    {"checksum",                          [](Bytes& b) { b[0x32] ^= 1; },                   VolumeFault::kChecksum  },
    {"length_other_than_mapped",          [](Bytes& b) { b[0x21] = 0x20, Resum(b); },       VolumeFault::kLength    },
    {"erase_polarity_0",                  [](Bytes& b) { b[0x2D] &= ~0x08, Resum(b); },     VolumeFault::kPolarity  },
};

class VolumeHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(VolumeHeaderTest, FaultIsNamedAndNoFileIsWalked) {
  Bytes b = Volume();
  // A valid file right behind the header, so that a walk which went on in spite of a header fault
  // would count 1 and fail the test.
  AddFile(b, 0x48, q35::kFileTypePeim, Bytes(8, 1));
  GetParam().spoil(b);
  q35::VolumeWalk walk = Walk(b);
  EXPECT_EQ(walk.fault, GetParam().fault);
  EXPECT_EQ(walk.count, GetParam().fault == VolumeFault::kNone ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeHeaderTest, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
  const char* name;
  UINT8 state;
  bool dataChecksum;
  // Runs after both files are in place and gets the offset of the first one.
  void (*spoil)(Bytes&, UINT32 file);
  FileStatus status;
};

// 0xF0 also clears bit 3, and such a file still counts as valid; 0xE8 clears bit 4, which deletes
// it; 0xFC has not yet cleared bit 2. Changing a data byte from 7 to 6 makes data and checksum add
// up to 0xFF instead of 0. Byte 17 lies outside the header sum, so spoiling it shows as a data
// checksum fault alone.
const FileCase kFileCases[] = {
    {"valid",                   kValidState, true,  [](Bytes&,   UINT32) {},                    FileStatus::kValid  },
    {"no_data_checksum_0xAA",   kValidState, false, [](Bytes&,   UINT32) {},                    FileStatus::kValid  },
    {"marked_for_update",       0xF0,        true,  [](Bytes&,   UINT32) {},                    FileStatus::kValid  },
    {"deleted",                 0xE8,        true,  [](Bytes&,   UINT32) {},                    FileStatus::kSkipped},
    {"data_not_yet_valid",      0xFC,        true,  [](Bytes&,   UINT32) {},                    FileStatus::kSkipped},
    {"header_checksum",         kValidState, true,  [](Bytes& b, UINT32 f) { b[f + 16] ^= 1; },
     FileStatus::kHeaderChecksum                                                                                    },
    {"data_byte_changed",       kValidState, true,  [](Bytes& b, UINT32 f) { b[f + 24] ^= 1; },
     FileStatus::kDataChecksum                                                                                      },
    {"fixed_checksum_not_0xAA", kValidState, false, [](Bytes& b, UINT32 f) { b[f + 17] = 0; },
     FileStatus::kDataChecksum                                                                                      },
};

class FileStateTest : public testing::TestWithParam<FileCase> {};

// The file's status, and the walk going on past it by its size to the next file.
TEST_P(FileStateTest, StatusAndTheWalkGoesOn) {
  const FileCase& c = GetParam();
  Bytes b = Volume();
  // With 13 bytes the file ends off the 8-byte boundary, so the walk must use both the size and
  // the rounding to find the next one.
  UINT32 next = AddFile(b, 0x48, q35::kFileTypePeim, Bytes(13, 7), c.state, c.dataChecksum);
  AddFile(b, next, q35::kFileTypeRaw, Bytes(8, 2));
  c.spoil(b, 0x48);
  q35::VolumeWalk walk = Walk(b);
  // A skipped or damaged file still takes an entry, so the second file is at index 1 in every
  // case.
  ASSERT_EQ(walk.count, 2u);
  EXPECT_EQ(walk.files[0].status, c.status);
  EXPECT_EQ(walk.files[1].offset, next);
  EXPECT_EQ(walk.files[1].status, FileStatus::kValid);
  EXPECT_EQ(walk.end, WalkEnd::kFreeSpace);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileStateTest, testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  void (*build)(Bytes&);
  WalkEnd end;
  UINT32 files;
};

// A file with 4000 data bytes is 0xFB8 long and ends exactly at 0x1000, leaving no free space to
// find. State 0xFE never marked the header valid, and 0xD8 clears bit 5, which marks it invalid.
// In both the walk stops without listing the file.
const EndCase kEndCases[] = {
    {"erased_space",              [](Bytes& b) { AddFile(b, 0x48, 1, Bytes(8)); },       WalkEnd::kFreeSpace, 1},
    {"last_file_ends_the_volume",
     [](Bytes& b) { AddFile(b, 0x48, 1, Bytes(kVolumeSize - 0x48 - 24)); },              WalkEnd::kVolumeEnd, 1},
    {"header_under_construction", [](Bytes& b) { AddFile(b, 0x48, 1, Bytes(8), 0xFE); },
     WalkEnd::kBadHeader,                                                                                     0},
    {"header_marked_invalid",     [](Bytes& b) { AddFile(b, 0x48, 1, Bytes(8), 0xD8); },
     WalkEnd::kBadHeader,                                                                                     0},
    {"size_past_the_volume",
     [](Bytes& b) {
       AddFile(b, 0x48, 1, Bytes(8));
       // The size becomes 0x10020, far past the volume. The header checksum is now wrong as well,
       // but that alone would list the file and go on, so kBadHeader with no files shows that the
       // size is judged first. The next two cases rely on the same order.
       b[0x48 + 22] = 0x01;
     },                                                                                  WalkEnd::kBadHeader, 0},
    {"size_below_a_header",
     [](Bytes& b) {
       AddFile(b, 0x48, 1, Bytes(8));
       // The size falls from 32 to 8, less than the 24 bytes of the header itself.
       b[0x48 + 20] = 8;
     },                                                                                  WalkEnd::kBadHeader, 0},
    {"large_file_header",
     [](Bytes& b) {
       AddFile(b, 0x48, 1, Bytes(8));
       b[0x48 + 19] |= 0x01;
     },                                                                                  WalkEnd::kBadHeader, 0},
};

class WalkEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(WalkEndTest, WhyTheWalkStopped) {
  Bytes b = Volume();
  GetParam().build(b);
  q35::VolumeWalk walk = Walk(b);
  EXPECT_EQ(walk.end, GetParam().end);
  EXPECT_EQ(walk.count, GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkEndTest, testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sections: a dependency (size 6), then a PE32 (size 9), each on 4 bytes.
TEST(FindSectionTest, FindsByTypeAcrossPaddingAndRefusesBadSizes) {
  // The first section ends at 6 and is padded to 8; the second runs from 8 to 17, the end of the
  // data. Its body follows a 4-byte header, hence offset 12 and size 5.
  Bytes data = {6, 0, 0, q35::kSectionPeiDepex, 0x06, 0x08, 0, 0,
                9, 0, 0, q35::kSectionPe32,     'M',  'Z',  1, 2,
                3};
  const UINT8* body = nullptr;
  UINT32 size = 0;
  // Every search writes to the same body and size, so they are checked right after the search that
  // found something.
  auto find = [&](const Bytes& d, UINT8 type) {
    return q35::FindSection(d.data(), static_cast<UINT32>(d.size()), type, &body, &size);
  };
  EXPECT_EQ(find(data, q35::kSectionPe32), q35::SectionFind::kFound);
  EXPECT_EQ(body, data.data() + 12);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(find(data, q35::kSectionRaw), q35::SectionFind::kMissing);
  Bytes past = data;
  // 8 + 10 is 18 and the data has 17 bytes. Searching for a type that is absent makes the search
  // pass both sections; with good sizes the answer would be kMissing.
  past[8] = 10;  // one byte past the data
  EXPECT_EQ(find(past, q35::kSectionRaw), q35::SectionFind::kMalformed);
  Bytes tiny = data;
  // A size of 3 is less than the 4-byte section header.
  tiny[0] = 3;
  EXPECT_EQ(find(tiny, q35::kSectionPe32), q35::SectionFind::kMalformed);
  Bytes extended = data;
  // Three bytes of 0xFF announce an extended size field, a form that the search is expected to
  // refuse.
  extended[0] = extended[1] = extended[2] = 0xFF;
  EXPECT_EQ(find(extended, q35::kSectionPe32), q35::SectionFind::kMalformed);
}

// Depex: two GUIDs, the first installed.
constexpr EFI_GUID kInstalled = {
    1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}
};
// Differs from kInstalled in the first field alone.
constexpr EFI_GUID kMissing = {
    9, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}
};

bool IsInstalled(const EFI_GUID& guid) {
  return q35::SameGuid(guid, kInstalled);
}

// A push is the opcode 0x02 and the GUID's 16 bytes as they lie in memory, 17 bytes together.
Bytes Push(const EFI_GUID& guid) {
  Bytes b = {0x02};
  const auto* bytes = reinterpret_cast<const UINT8*>(&guid);
  b.insert(b.end(), bytes, bytes + 16);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct DepexCase {
  const char* name;
  Bytes expression;
  DepexResult result;
};

// These vectors are built at program start in the order of their definition, so they must stay
// above kDepexCases, which copies them.
const Bytes kEnd = {0x08};
const Bytes kAnd = {0x03};
const Bytes kOr = {0x04};
const Bytes kNot = {0x05};

// Expressions are postfix, and exactly one value must be left at the end opcode. 33 pushes and 32
// ANDs would leave one value, so that case can fail only by its depth; 32 pushes and 31 ANDs must
// still work, which fixes the stack at 32 entries.
const DepexCase kDepexCases[] = {
    {"true",                       {0x06, 0x08},                                        DepexResult::kTrue     },
    {"false",                      {0x07, 0x08},                                        DepexResult::kFalse    },
    {"installed",                  Cat({Push(kInstalled), kEnd}),                       DepexResult::kTrue     },
    {"missing",                    Cat({Push(kMissing), kEnd}),                         DepexResult::kFalse    },
    {"and",                        Cat({Push(kInstalled), Push(kMissing), kAnd, kEnd}), DepexResult::kFalse    },
    {"or",                         Cat({Push(kInstalled), Push(kMissing), kOr, kEnd}),  DepexResult::kTrue     },
    {"not",                        Cat({Push(kMissing), kNot, kEnd}),                   DepexResult::kTrue     },
    {"bytes_after_end_ignored",    Cat({Push(kInstalled), kEnd, {0xFF}}),               DepexResult::kTrue     },
    {"end_alone",                  {0x08},                                              DepexResult::kMalformed},
    {"no_end",                     Push(kInstalled),                                    DepexResult::kMalformed},
    {"empty",                      {},                                                  DepexResult::kMalformed},
    {"and_with_one_operand",       Cat({Push(kInstalled), kAnd, kEnd}),                 DepexResult::kMalformed},
    {"not_on_empty_stack",         {0x05, 0x08},                                        DepexResult::kMalformed},
    {"two_values_at_end",          {0x06, 0x06, 0x08},                                  DepexResult::kMalformed},
    {"before_has_no_meaning_here", Cat({{0x00}, Push(kInstalled), kEnd}),               DepexResult::kMalformed},
    {"sor_has_no_meaning_here",    {0x09, 0x06, 0x08},                                  DepexResult::kMalformed},
    {"push_cut_short",             {0x02, 1, 2, 3},                                     DepexResult::kMalformed},
    {"stack_overflow",             Cat({Bytes(33, 0x06), Bytes(32, 0x03), kEnd}),       DepexResult::kMalformed},
    {"stack_full_but_not_over",    Cat({Bytes(32, 0x06), Bytes(31, 0x03), kEnd}),       DepexResult::kTrue     },
};

class DepexTest : public testing::TestWithParam<DepexCase> {};

TEST_P(DepexTest, Evaluates) {
  const Bytes& e = GetParam().expression;
  // For the empty expression data() may be null with size 0, so the evaluator has to look at the
  // size before it reads an opcode.
  EXPECT_EQ(q35::EvaluateDepex(e.data(), static_cast<UINT32>(e.size()), IsInstalled),
            GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, DepexTest, testing::ValuesIn(kDepexCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
