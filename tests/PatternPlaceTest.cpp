// Where the ROMs keep the RAM pattern through S3, on memory maps of the sizes QEMU gives
// q35 and with the PEI core's permanent memory kept out.
#include <gtest/gtest.h>

#include "qemu/rom/PatternPlace.h"

namespace {

using q35::KeptOut;
using q35::MemoryMap;

constexpr UINT64 kMiB = 0x10'0000;
constexpr UINT32 kBytes = q35::kPatternBytes;
constexpr KeptOut kNothing = {0, 0};
constexpr KeptOut kPeiMemory = {320 * kMiB, 64 * kMiB};  // the outside core's

// q35's map for `lowMiB` of RAM below 4 GiB (and RAM above it when `highMiB`): the legacy
// hole, then the rest of low memory.
MemoryMap Q35Map(UINT64 lowMiB, UINT64 highMiB = 0) {
  MemoryMap map = {};
  map.ranges[map.count++] = {0, 0xA'0000, true};
  map.ranges[map.count++] = {0xA'0000, 0x6'0000, false};
  map.ranges[map.count++] = {kMiB, lowMiB * kMiB - kMiB, true};
  map.ranges[map.count++] = {0xFEC0'0000, 0x140'0000, false};
  if (highMiB != 0) {
    map.ranges[map.count++] = {0x1'0000'0000, highMiB * kMiB, true};
  }
  return map;
}

struct PlaceCase {
  const char* name;
  UINT64 lowMiB;
  UINT64 highMiB;
  UINT32 bytes;
  KeptOut keptOut;
  UINT64 expectedMiB;  // 0: no place
};

// clang-format off
constexpr PlaceCase kPlaceCases[] = {
    //  name                          low   high  bytes       kept out    expected
    {"SixGiBAt512MiB",                2048, 4096, kBytes,     kNothing,   512},
    {"TwoGiBAt512MiB",                2048, 0,    kBytes,     kPeiMemory, 512},
    {"JustEnoughFor512MiB",           528,  0,    kBytes,     kPeiMemory, 512},
    {"BelowItTheTopOfRam",            448,  0,    kBytes,     kPeiMemory, 432},
    {"OwnRomTopOfRam",                384,  0,    kBytes,     kNothing,   368},
    {"BelowThePeiMemory",             384,  0,    kBytes,     kPeiMemory, 304},
    {"ShortPatternAtTheTop",          400,  0,    0x1'0000,   kPeiMemory, 399},
    {"SmallRamTopOfRam",              64,   0,    kBytes,     kNothing,   48},
    {"SmallRamAtTheLowestPlace",      48,   0,    kBytes,     kNothing,   32},
    {"NoRoomAboveTheLowest",          40,   0,    kBytes,     kNothing,   0},
    {"PeiMemoryLeavesNoRoom",         80,   0,    kBytes,     {16 * kMiB, 64 * kMiB}, 0},
};
// clang-format on

void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.name;
}

class PatternPlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PatternPlaceTest, HighestFreePlaceOnAMiBBoundary) {
  const PlaceCase& c = GetParam();
  MemoryMap map = Q35Map(c.lowMiB, c.highMiB);
  UINT32 base = q35::PatternPlace(map, c.bytes, c.keptOut);
  EXPECT_EQ(base, c.expectedMiB * kMiB) << "0x" << std::hex << base;
  if (base != 0) {
    EXPECT_TRUE(map.IsUsable(base, c.bytes));
    EXPECT_TRUE(base >= c.keptOut.base + c.keptOut.length || base + c.bytes <= c.keptOut.base);
  }
}

INSTANTIATE_TEST_SUITE_P(Q35Maps, PatternPlaceTest, testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The memory map's printer is the firmware's console; nothing here prints.
namespace q35 {
void Print(const char*, ...) {}
}  // namespace q35
