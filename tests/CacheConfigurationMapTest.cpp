// The requests planned from a HOB list, one memory map a case, each with the requests
// that follow the six fixed ones, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CacheConfigurationSupport.h"

namespace test {
namespace {

// One memory map and the plan it must give. The comparison is by sequence, so the right requests
// in another order fail.
struct MapCase {
  const char* name;
  // In list order. An empty vector still gives a well-formed list, with the handoff and end HOBs
  // only. A system memory resource counts by its start address alone: below 0x100000 not at all,
  // below 4 GiB towards the low total, from 4 GiB up towards the high total. The part starting at
  // 0xFFFFF000 is therefore low memory in full, though it reaches past 4 GiB.
  std::vector<Hob> hobs;
  // Base, length and memory type of each request. The low total starts at 0x100000 for the first
  // MiB, so Example1 gives 0x100000 + 0x7F700000 = 0x7F800000. That is rounded up to 0x80000000
  // and covered write-back, and one uncacheable request takes the 0x800000 above the total out
  // again.
  Requests expected;
};

void PrintTo(const MapCase& c, std::ostream* os) {
  *os << c.name;
}

// The nine uncacheable requests that carve [top - 0x1FF00000, top) out again.
Requests NineTrims(uint64_t top) {
  Requests trims;
  // Halving from 256 MiB to 1 MiB gives nine sizes, 511 MiB together, which is what remains of a
  // 512 MiB step when the total lies 1 MiB into it.
  for (uint64_t chunk = 0x10000000; chunk >= 0x100000; chunk >>= 1) {
    // Subtract first, because a request is named by its lower end. For a top of 0x100000000 the
    // first is {0xF0000000, 0x10000000} and the last {0xE0100000, 0x100000}. Going from large to
    // small keeps each base a multiple of its own size, as long as the top is a multiple of
    // 0x10000000.
    top -= chunk;
    trims.push_back({top, chunk, kUC});
  }
  return trims;
}

Requests Join(Requests a, const Requests& b) {
  // The first list is taken by value, so this extends a copy. The write-back requests passed first
  // stay ahead of the trims, as the plan has them.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only the first MiB: a low total of 0x100000, rounded to 0x20000000.
const Requests kFirstMiBOnly = {
    {0x0,        0x20000000, kWB},
    {0x10000000, 0x10000000, kUC},
    {0x8000000,  0x8000000,  kUC},
    {0x4000000,  0x4000000,  kUC},
    {0x2000000,  0x2000000,  kUC},
    {0x1000000,  0x1000000,  kUC},
    {0x800000,   0x800000,   kUC},
    {0x400000,   0x400000,   kUC},
    {0x200000,   0x200000,   kUC},
    {0x100000,   0x100000,   kUC},
};

// Above 4 GiB a chunk may not exceed a limit that starts at 4 GiB and doubles with each chunk.
// Example6 has 20 GiB there: 4 GiB at 0x100000000, 8 GiB at 0x200000000, then the remaining 8 GiB
// at 0x400000000. Totals, not addresses, shape the plan: in HighTotalsSumAcrossHoles two parts of
// 2 GiB, the second at 0x300000000, give one request of 4 GiB at 0x100000000. A total that is
// already a multiple of 512 MiB gets no uncacheable request, and a high total of zero gets no
// request at all.
const MapCase kMapCases[] = {
    {"Example1LowTo0x7F800000And6GiBAbove",
     {System(0x0, 0xA0000), System(0x100000, 0x7F700000), System(0x100000000, 0x180000000),
      Resource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED00000, 0x100000)},
     {{0x0, 0x80000000, kWB},
      {0x7F800000, 0x800000, kUC},
      {0x100000000, 0x100000000, kWB},
      {0x200000000, 0x80000000, kWB}}                                                                          },
    {"Example2Exactly2GiB",
     {System(0x0, 0xA0000), System(0x100000, 0x7FF00000)},
     {{0x0, 0x80000000, kWB}}                                                                                  },
    {"Example3LowTop1MiBAboveAMultipleOf512MiB",
     {System(0x0, 0xA0000), System(0x100000, 0x60000000)},
     {{0x0, 0x80000000, kWB},
      {0x70000000, 0x10000000, kUC},
      {0x68000000, 0x8000000, kUC},
      {0x64000000, 0x4000000, kUC},
      {0x62000000, 0x2000000, kUC},
      {0x61000000, 0x1000000, kUC},
      {0x60800000, 0x800000, kUC},
      {0x60400000, 0x400000, kUC},
      {0x60200000, 0x200000, kUC},
      {0x60100000, 0x100000, kUC}}                                                                             },
    {"Example4ThreeAndAHalfBelow12AndAHalfAbove",
     {System(0x100000, 0xDFF00000), System(0x100000000, 0x320000000)},
     {{0x0, 0x80000000, kWB},
      {0x80000000, 0x40000000, kWB},
      {0xC0000000, 0x20000000, kWB},
      {0x100000000, 0x100000000, kWB},
      {0x200000000, 0x200000000, kWB},
      {0x400000000, 0x20000000, kWB}}                                                                          },
    {"Example5TrimAbove4GiB",
     {System(0x100000, 0x3FF00000), System(0x100000000, 0x50000000)},
     {{0x0, 0x40000000, kWB},
      {0x100000000, 0x40000000, kWB},
      {0x140000000, 0x20000000, kWB},
      {0x150000000, 0x10000000, kUC}}                                                                          },
    {"Example6ChunkLimitAbove4GiB",
     {System(0x100000, 0x3FF00000), System(0x100000000, 0x500000000)},
     {{0x0, 0x40000000, kWB},
      {0x100000000, 0x100000000, kWB},
      {0x200000000, 0x200000000, kWB},
      {0x400000000, 0x200000000, kWB}}                                                                         },
    {"NoHobsButHandoffAndEnd",                                     {},                            kFirstMiBOnly},
    {"NoSystemMemoryAbove1MiB",                                    {System(0x0, 0xA0000)},        kFirstMiBOnly},
    {"ResourceInTheFirstMiBCountsForNothingHoweverFarItReaches",
     {System(0x0, 0x80000000)},
     kFirstMiBOnly                                                                                             },
    {"ResourceStartingAtTheLastByteOfTheFirstMiBCountsForNothing",
     {System(0xFFFFF, 0x40000000)},
     kFirstMiBOnly                                                                                             },
    {"OtherResourceTypesChangeNothing",
     {System(0x0, 0xA0000), Resource(EFI_RESOURCE_MEMORY_RESERVED, 0x100000, 0x10000000),
      System(0x100000, 0x7FF00000), Resource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xE0000000, 0x10000000),
      Resource(EFI_RESOURCE_IO, 0x200000, 0x1000),
      Resource(EFI_RESOURCE_FIRMWARE_DEVICE, 0xFFE00000, 0x200000),
      Resource(EFI_RESOURCE_MEMORY_RESERVED, 0x100000000, 0x40000000),
      Resource(0x12345678, 0x100000000, 0x40000000)},
     {{0x0, 0x80000000, kWB}}                                                                                  },
    {"OtherHobTypesChangeNothing",
     {NotAResource(EFI_HOB_TYPE_MEMORY_ALLOCATION, 0x100000, 0x10000000), System(0x0, 0xA0000),
      NotAResource(EFI_HOB_TYPE_GUID_EXTENSION, 0x100000000, 0x40000000),
      System(0x100000, 0x7FF00000), NotAResource(EFI_HOB_TYPE_HANDOFF, 0x100000, 0x10000000),
      NotAResource(0x0005, 0x100000, 0x10000000), NotAResource(0xFFFE, 0x100000000, 0x40000000)},
     {{0x0, 0x80000000, kWB}}                                                                                  },
    {"StartAt0xFFFFF000CountsBelow4GiB",
     {System(0x100000, 0x1FF00000), System(0xFFFFF000, 0x20000000)},
     {{0x0, 0x40000000, kWB}}                                                                                  },
    {"StartAt4GiBCountsAbove4GiB",
     {System(0x100000, 0x1FF00000), System(0x100000000, 0x20000000)},
     {{0x0, 0x20000000, kWB}, {0x100000000, 0x20000000, kWB}}                                                  },
    {"ExactMultiplesOf512MiBGetNoTrim",
     {System(0x100000, 0x5FF00000), System(0x100000000, 0x60000000)},
     {{0x0, 0x40000000, kWB},
      {0x40000000, 0x20000000, kWB},
      {0x100000000, 0x40000000, kWB},
      {0x140000000, 0x20000000, kWB}}                                                                          },
    {"HighTotalOf4GiBIsOneRequest",
     {System(0x100000, 0x1FF00000), System(0x100000000, 0x100000000)},
     {{0x0, 0x20000000, kWB}, {0x100000000, 0x100000000, kWB}}                                                 },
    {"HighTotalsSumAcrossHoles",
     {System(0x100000, 0x1FF00000), System(0x100000000, 0x80000000),
      System(0x300000000, 0x80000000)},
     {{0x0, 0x20000000, kWB}, {0x100000000, 0x100000000, kWB}}                                                 },
    {"LowTotalAbove3AndAHalfGiBRoundsTo4GiB",
     {System(0x100000, 0xE0000000)},
     Join({{0x0, 0x100000000, kWB}},                                                                             NineTrims(0x100000000))},
    {"HolesBelow4GiBLowerTheTop",
     {System(0x100000, 0x3F000000), System(0x40000000, 0x1F000000)},
     {{0x0, 0x40000000, kWB},
      {0x40000000, 0x20000000, kWB},
      {0x5F000000, 0x1000000, kUC},
      {0x5E800000, 0x800000, kUC},
      {0x5E400000, 0x400000, kUC},
      {0x5E200000, 0x200000, kUC},
      {0x5E100000, 0x100000, kUC}}                                            },
};

class CacheMapTest : public CacheConfigurationTest,
                     public ::testing::WithParamInterface<MapCase> {};

TEST_P(CacheMapTest, PlansTheseRequests) {
  // The list must be in place before the callback runs, since the callback plans from it.
  SetHobs(BuildHobs(GetParam().hobs));
  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  // PlanRequests leaves out the fixed requests at the front, which are compared separately below.
  EXPECT_EQ(PlanRequests(), GetParam().expected);
  // The fixed part stays as it is whatever the list holds.
  EXPECT_EQ(Requests(AllRequests().begin(), AllRequests().begin() + kFixedRequestCount),
            (Requests{
                {0xFFE00000, 0x200000, kWP},
                {0xFFE00000, 0x200000, kWP},
                {0x0,        0xA0000,  kWB},
                {0xC0000,    0x10000,  kWP},
                {0xD0000,    0x10000,  kWP},
                {0xE0000,    0x20000,  kWP}
  }));
  // The count does not depend on the map: the planned requests add no register writes here. Ten
  // matches the fixed-range MTRRs for 0x0 to 0x9FFFF (one of 64 KiB units, one of 16 KiB units)
  // and for 0xC0000 to 0xFFFFF (eight of 4 KiB units).
  EXPECT_EQ(board.msrs.WrittenCount(), 10u);
}

INSTANTIATE_TEST_SUITE_P(MemoryMaps, CacheMapTest, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                           // Used as the test's name suffix, so a new case needs a unique name
                           // without spaces or punctuation.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
