// HOB lists and totals outside what a well-formed list in whole MiB gives: the walk must
// end, count only what it can read, and the plan must still cover memory soundly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CacheConfigurationSupport.h"

namespace test {
namespace {

class CacheMalformedTest : public CacheConfigurationTest {
 protected:
  // Runs the callback in a child process that a watchdog ends, so that a walk that never
  // stops fails the test instead of hanging it. The child exits 0 when the callback
  // returned success, planned `expected` and wrote the ten fixed-range MTRRs.
  void ExpectFinishesWithPlan(const Requests& expected) {
    EXPECT_EXIT(
        {
          alarm(5);
          EFI_STATUS status = RunCallback();
          Requests plan = PlanRequests();
          bool ok = status == EFI_SUCCESS && plan == expected && board.msrs.WrittenCount() == 10;
          if (!ok) {
            std::fprintf(stderr, "status %s, %zu requests planned\n", sim::Hex(status).c_str(),
                         plan.size());
          }
          std::fflush(stderr);
          _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
};

// A HOB whose length cannot even hold its header: there is no way to the next HOB, so
// the walk ends there and what follows does not count.
struct ShortHobCase {
  const char* name;
  uint16_t hobType;
  uint16_t hobLength;
};

const ShortHobCase kShortHobCases[] = {
    {"ZeroLengthGuidHob",            EFI_HOB_TYPE_GUID_EXTENSION,      0},
    {"FourByteGuidHob",              EFI_HOB_TYPE_GUID_EXTENSION,      4},
    {"SevenByteMemoryAllocationHob", EFI_HOB_TYPE_MEMORY_ALLOCATION,   7},
    {"ZeroLengthResourceHob",        EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 0},
};

void PrintTo(const ShortHobCase& c, std::ostream* os) {
  *os << c.name;
}

class CacheShortHobTest : public CacheMalformedTest,
                          public ::testing::WithParamInterface<ShortHobCase> {};

TEST_P(CacheShortHobTest, EndsTheWalk) {
  sim::HobBuilder hobs;
  hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x1FF00000)
      .AddRaw(GetParam().hobType, GetParam().hobLength)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000000, 0x20000000);
  SetHobs(hobs);
  ExpectFinishesWithPlan({
      {0x0, 0x20000000, kWB}
  });
}

INSTANTIATE_TEST_SUITE_P(ShortHobs, CacheShortHobTest, ::testing::ValuesIn(kShortHobCases),
                         [](const ::testing::TestParamInfo<ShortHobCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CacheMalformedTest, AHobOfExactlyTheHeaderLengthIsSteppedOver) {
  sim::HobBuilder hobs;
  hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x1FF00000)
      .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000000, 0x20000000);
  SetHobs(hobs);
  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  EXPECT_EQ(PlanRequests(), (Requests{
                                {0x0,         0x20000000, kWB},
                                {0x100000000, 0x20000000, kWB}
  }));
}

// A resource HOB whose length does not reach past ResourceLength: its fields would be
// read from the next HOB, so it does not count, and the walk goes on behind it.
struct ResourceLengthCase {
  const char* name;
  uint16_t hobLength;
  bool counts;
};

const ResourceLengthCase kResourceLengthCases[] = {
    {"HeaderAndOwnerOnly",       24, false},
    {"EndsBeforePhysicalStart",  32, false},
    {"EndsBeforeResourceLength", 40, false},
    {"EndsInsideResourceLength", 44, false},
    {"Exact",                    48, true },
    {"LongerThanTheDescriptor",  56, true },
};

void PrintTo(const ResourceLengthCase& c, std::ostream* os) {
  *os << c.name;
}

class CacheResourceLengthTest : public CacheConfigurationTest,
                                public ::testing::WithParamInterface<ResourceLengthCase> {};

TEST_P(CacheResourceLengthTest, CountsOnlyWhatTheHobHolds) {
  sim::HobBuilder hobs;
  hobs.AddResourceWithLength(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x20000000, GetParam().hobLength)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x20100000, 0x1FF00000);
  SetHobs(hobs);
  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  if (GetParam().counts) {
    EXPECT_EQ(PlanRequests(), (Requests{
                                  {0x0, 0x40000000, kWB}
    }));
  } else {
    EXPECT_EQ(PlanRequests(), (Requests{
                                  {0x0, 0x20000000, kWB}
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(ResourceHobLengths, CacheResourceLengthTest,
                         ::testing::ValuesIn(kResourceLengthCases),
                         [](const ::testing::TestParamInfo<ResourceLengthCase>& info) {
                           return std::string(info.param.name);
                         });

// Totals that are not whole MiB: the rounded top never lies below the total, and the
// uncacheable requests carve exactly [total, rounded top) out again.
struct PartialMiBCase {
  const char* name;
  std::vector<Hob> hobs;
  Requests expected;
};

void PrintTo(const PartialMiBCase& c, std::ostream* os) {
  *os << c.name;
}

const PartialMiBCase kPartialMiBCases[] = {
    {"LowTotalHalfAMiBAboveAMultipleOf512MiB",
     {System(0x100000, 0x1FF80000)},
     {{0x0, 0x40000000, kWB},
      {0x30000000, 0x10000000, kUC},
      {0x28000000, 0x8000000, kUC},
      {0x24000000, 0x4000000, kUC},
      {0x22000000, 0x2000000, kUC},
      {0x21000000, 0x1000000, kUC},
      {0x20800000, 0x800000, kUC},
      {0x20400000, 0x400000, kUC},
      {0x20200000, 0x200000, kUC},
      {0x20100000, 0x100000, kUC},
      {0x20080000, 0x80000, kUC}}                                                    },
    {"HighTotalHalfAMiBAboveAMultipleOf512MiB",
     {System(0x100000, 0x1FF00000), System(0x100000000, 0x20080000)},
     {{0x0, 0x20000000, kWB},
      {0x100000000, 0x40000000, kWB},
      {0x130000000, 0x10000000, kUC},
      {0x128000000, 0x8000000, kUC},
      {0x124000000, 0x4000000, kUC},
      {0x122000000, 0x2000000, kUC},
      {0x121000000, 0x1000000, kUC},
      {0x120800000, 0x800000, kUC},
      {0x120400000, 0x400000, kUC},
      {0x120200000, 0x200000, kUC},
      {0x120100000, 0x100000, kUC},
      {0x120080000, 0x80000, kUC}}                                                   },
    {"ExactMultipleOf512MiBPlusOnePage",
     {System(0x100000, 0x3FF00000), System(0x40000000, 0x1000)},
     {{0x0, 0x40000000, kWB},
      {0x40000000, 0x20000000, kWB},
      {0x50000000, 0x10000000, kUC},
      {0x48000000, 0x8000000, kUC},
      {0x44000000, 0x4000000, kUC},
      {0x42000000, 0x2000000, kUC},
      {0x41000000, 0x1000000, kUC},
      {0x40800000, 0x800000, kUC},
      {0x40400000, 0x400000, kUC},
      {0x40200000, 0x200000, kUC},
      {0x40100000, 0x100000, kUC},
      {0x40080000, 0x80000, kUC},
      {0x40040000, 0x40000, kUC},
      {0x40020000, 0x20000, kUC},
      {0x40010000, 0x10000, kUC},
      {0x40008000, 0x8000, kUC},
      {0x40004000, 0x4000, kUC},
      {0x40002000, 0x2000, kUC},
      {0x40001000, 0x1000, kUC}}                                                     },
    {"MoreThanAMiBAboveAMultipleRoundsAsBefore",
     {System(0x100000, 0x7F6FF000)},
     {{0x0, 0x80000000, kWB}, {0x7F800000, 0x800000, kUC}, {0x7F7FF000, 0x1000, kUC}}},
};

class CachePartialMiBTest : public CacheConfigurationTest,
                            public ::testing::WithParamInterface<PartialMiBCase> {};

TEST_P(CachePartialMiBTest, PlansSoundly) {
  SetHobs(BuildHobs(GetParam().hobs));
  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  EXPECT_EQ(PlanRequests(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(PartialMiBTotals, CachePartialMiBTest,
                         ::testing::ValuesIn(kPartialMiBCases),
                         [](const ::testing::TestParamInfo<PartialMiBCase>& info) {
                           return std::string(info.param.name);
                         });

// A high total so large that the chunk limit doubles past bit 63 before the remainder is
// used up (only a corrupt list gives one): the plan must still come to an end.
TEST_F(CacheMalformedTest, AHighTotalBeyondTheLastChunkLimitStillEnds) {
  constexpr uint64_t kHighTotal = 0xFFFF'FFFF'E000'0000;
  SetHobs(BuildHobs({System(0x100000, 0x1FF00000), System(0x100000000, kHighTotal)}));

  // Limits 4 GiB, 8 GiB, ... 2^63, then what remains, halving; bases wrap past 2^64.
  Requests expected = {
      {0x0, 0x20000000, kWB}
  };
  uint64_t base = 0x1'0000'0000;
  for (int bit = 32; bit <= 63; ++bit) {
    expected.push_back({base, uint64_t{1} << bit, kWB});
    base += uint64_t{1} << bit;
  }
  for (int bit = 31; bit >= 29; --bit) {
    expected.push_back({base, uint64_t{1} << bit, kWB});
    base += uint64_t{1} << bit;
  }
  ExpectFinishesWithPlan(expected);
}

}  // namespace
}  // namespace test
