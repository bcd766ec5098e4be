// The register file behind the PCI configuration space and the chipset register block:
// a reset zeroes exactly what was written, wherever in its unit a write ended, and a write
// that reaches a watched dword, by its first byte or its last, changes the generation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/devices/RegisterFile.h"

namespace {

// Two units of 0x100 bytes, as two functions of a small configuration space.
constexpr uint32_t kSize = 0x200;
constexpr uint32_t kUnit = 0x100;

struct WriteCase {
  const char* name;
  uint32_t offset;
  int bytes;
  uint32_t value;
  uint32_t readAt;  // a dword that the write reaches
  uint32_t expected;
};

constexpr WriteCase kWrites[] = {
    {"AlignedDword",          0x010, 4, 0x11223344, 0x010, 0x11223344},
    {"ByteInsideADword",      0x013, 1, 0xAB,       0x010, 0xAB000000},
    {"WordAcrossTwoDwords",   0x013, 2, 0xBEEF,     0x014, 0x000000BE},
    {"WordBeforeTheUnitsEnd", 0x0FD, 2, 0xCDEF,     0x0FC, 0x00CDEF00},
    {"DwordWrapsInItsUnit",   0x1FE, 4, 0x11223344, 0x100, 0x00001122},
    {"OddWidthByTheBytes",    0x021, 3, 0x00C0FFEE, 0x020, 0xC0FFEE00},
    {"OffsetPastTheEndWraps", 0x210, 4, 0x55667788, 0x010, 0x55667788},
};

class RegisterFileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RegisterFileWrite, LandsWhereItReachesAndTheResetClearsExactlyThat) {
  const WriteCase& t = GetParam();
  sim::RegisterFile file(kSize, kUnit);
  file.Write(t.offset, t.bytes, t.value);
  EXPECT_EQ(file.Read(t.readAt, 4), t.expected);

  file.Reset();
  for (uint32_t at = 0; at < kSize; at += 4) {
    ASSERT_EQ(file.Read(at, 4), 0u) << "dword " << at << " after the reset";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterFileWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The storage stays from boot to boot: what one boot wrote is gone for the next, which
// writes elsewhere, and its reset clears that too.
TEST(RegisterFileReset, EachBootStartsFromZero) {
  sim::RegisterFile file(kSize, kUnit);
  file.Write(0x40, 4, 0xFFFFFFFF);
  file.Reset();
  file.Write(0x42, 1, 0x5A);
  EXPECT_EQ(file.Read(0x40, 4), 0x005A0000u);
  file.SetReadback(0x80, 2, 0xA5A5);
  EXPECT_EQ(file.Read(0x80, 4), 0x0000A5A5u);
  file.Reset();
  EXPECT_EQ(file.Read(0x40, 4), 0u);
  EXPECT_EQ(file.Read(0x80, 4), 0u) << "no read-back value after the reset";
}

struct WatchCase {
  const char* name;
  uint32_t offset;
  int bytes;
  bool changes;
};

// Dword 0x44 of the first unit is watched.
constexpr WatchCase kWatches[] = {
    {"TheWatchedByte",      0x44,  1, true },
    {"FirstByteInside",     0x47,  2, true },
    {"LastByteInside",      0x43,  2, true },
    {"DwordBefore",         0x40,  4, false},
    {"DwordAfter",          0x48,  4, false},
    {"SameOffsetOtherUnit", 0x144, 4, false},
    {"ByTheBytesAcrossIt",  0x43,  3, true },
};

class RegisterFileWatch : public ::testing::TestWithParam<WatchCase> {};

// A file counts in its own generation or in one it shares with other devices.
TEST_P(RegisterFileWatch, WriteThatReachesTheDwordChangesTheGeneration) {
  const WatchCase& t = GetParam();
  uint32_t shared = 7;
  sim::RegisterFile own(kSize, kUnit);
  sim::RegisterFile sharing(kSize, kUnit, shared);
  ASSERT_EQ(sharing.Generation(), &shared);
  for (sim::RegisterFile* file : {&own, &sharing}) {
    file->Watch(0x44, 1);
    uint32_t before = *file->Generation();
    file->Write(t.offset, t.bytes, 0);
    EXPECT_EQ(*file->Generation() != before, t.changes);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterFileWatch, ::testing::ValuesIn(kWatches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
