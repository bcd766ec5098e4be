// The MTRR programmer on its own: what ResetCache and the first SetCache do to the enable
// bits, which fixed-range units a request reaches, the statuses of the requests it
// refuses (leaving every register as it was), and the pairs it takes for the maps that the
// cache plan makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MtrrSupport.h"

namespace test {
namespace {

using mtrr::kUncacheable;
using mtrr::kWriteBack;
using mtrr::kWriteProtected;

constexpr uint64_t kMiB = 0x10'0000;
constexpr uint64_t kGiB = 0x4000'0000;
constexpr uint64_t kEnableBits = mtrr::kDefTypeEnable | mtrr::kDefTypeFixedEnable;

bool SameState(const mtrr::MtrrState& a, const mtrr::MtrrState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class MtrrProgrammerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(PowerOnMtrrs(8, 36)); }
  void Start(const mtrr::MtrrState& cpu) {
    before = cpu;
    programmer.Start(cpu);
  }
  mtrr::MtrrState before;
  mtrr::Programmer programmer;
};

TEST_F(MtrrProgrammerTest, ResetCacheTurnsTheMtrrsOffAndTheFirstSetCacheOn) {
  mtrr::MtrrState cpu = PowerOnMtrrs(8, 36);
  cpu.defType = kEnableBits | kWriteBack;
  cpu.pairs[3] = {0x8000'0000 | kWriteBack, 0xF'8000'0800};
  cpu.fixed[2] = 0x0004'0106'0005'0100;
  Start(cpu);
  EXPECT_EQ(programmer.ResetCache(), EFI_SUCCESS);
  EXPECT_EQ(programmer.State().defType, uint64_t{kUncacheable});
  EXPECT_EQ(mtrr::PairsUsed(programmer.State()), 0u);
  EXPECT_EQ(programmer.State().fixed[2], cpu.fixed[2]) << "fixed ranges keep their values";

  ASSERT_EQ(programmer.SetCache(0xFFE0'0000, 0x20'0000, kWriteProtected), EFI_SUCCESS);
  EXPECT_EQ(programmer.State().defType, kEnableBits | kUncacheable);
  ASSERT_EQ(programmer.SetCache(0x0, 2 * kGiB, kWriteBack), EFI_SUCCESS);
  EXPECT_EQ(programmer.State().defType, kEnableBits | kUncacheable) << "E and FE stay set";
  EXPECT_TRUE(StateMatchesMap(programmer, cpu));
}

// The module's fixed requests reach exactly the registers it writes itself: 0xA0000 to
// 0xBFFFF is covered only by the write-back request for all memory, which lies above 1 MiB
// as well and so leaves the fixed ranges alone.
TEST_F(MtrrProgrammerTest, OnlyRequestsWithinTheFirstMiBReachTheFixedRanges) {
  mtrr::MtrrState cpu = PowerOnMtrrs(8, 36);
  for (uint64_t& value : cpu.fixed) value = 0x0004'0106'0005'0100;
  Start(cpu);
  programmer.ResetCache();
  ASSERT_EQ(programmer.SetCache(0x0, 0xA'0000, kWriteBack), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0xC'0000, 0x1'0000, kWriteProtected), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0xD'0000, 0x1'0000, kWriteProtected), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0xE'0000, 0x2'0000, kWriteProtected), EFI_SUCCESS);
  const mtrr::MtrrState& s = programmer.State();
  EXPECT_EQ(s.fixed[0], 0x0606'0606'0606'0606u);  // 0x250
  EXPECT_EQ(s.fixed[1], 0x0606'0606'0606'0606u);  // 0x258
  EXPECT_EQ(s.fixed[2], 0x0004'0106'0005'0100u);  // 0x259 untouched
  for (uint32_t reg = 3; reg < mtrr::kFixedRangeCount; ++reg) {
    EXPECT_EQ(s.fixed[reg], 0x0505'0505'0505'0505u) << "register " << reg;
  }
  EXPECT_TRUE(StateMatchesMap(programmer, cpu));

  // The later write-back request wins over the claimed units (the module writes its own
  // types there afterwards) and still leaves 0x259 alone.
  ASSERT_EQ(programmer.SetCache(0x0, 2 * kGiB, kWriteBack), EFI_SUCCESS);
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    EXPECT_EQ(s.fixed[reg], reg == 2 ? 0x0004'0106'0005'0100u : 0x0606'0606'0606'0606u)
        << "register " << reg;
  }
  EXPECT_TRUE(StateMatchesMap(programmer, cpu));

  // A later uncacheable request over a claimed unit changes what it holds.
  ASSERT_EQ(programmer.SetCache(0x0, 4 * kGiB, kUncacheable), EFI_SUCCESS);
  EXPECT_EQ(programmer.State().fixed[3], 0u);
  EXPECT_EQ(programmer.State().fixed[2], 0x0004'0106'0005'0100u);
  EXPECT_TRUE(StateMatchesMap(programmer, cpu));
}

struct RefusedCase {
  const char* name;
  uint64_t base;
  uint64_t length;
  uint32_t type;
  EFI_STATUS status;
};

const RefusedCase kRefused[] = {
    {"BaseNotAPage",           0x800,                 0x1000,     kWriteBack,          EFI_INVALID_PARAMETER},
    {"LengthNotAPage",         0x1000'0000,           0x1800,     kWriteBack,          EFI_INVALID_PARAMETER},
    {"LengthZero",             0x1000'0000,           0,          kWriteBack,          EFI_INVALID_PARAMETER},
    {"ReservedType2",          0x1000'0000,           0x1000,     2,                   EFI_INVALID_PARAMETER},
    {"ReservedType7",          0x1000'0000,           0x1000,     7,                   EFI_INVALID_PARAMETER},
    {"PastTheAddressWidth",    0xF'FFFF'F000,         0x2000,     kWriteBack,          EFI_UNSUPPORTED      },
    {"StartsPastTheWidth",     0x10'0000'0000,        0x1000,     kUncacheable,        EFI_UNSUPPORTED      },
    {"WrapsPast2To64",         0xFFFF'FFFF'FFFF'F000, 0x2000,     kWriteBack,          EFI_UNSUPPORTED      },
    {"PartOfAFixedUnit",       0x1000,                0x1000,     kWriteBack,          EFI_OUT_OF_RESOURCES },
    {"SplitsAClaimedUnit",     0x8'1000,              0x100'0000, kUncacheable,        EFI_OUT_OF_RESOURCES },
 // Write-through inside the write-back run, pages off every power of two: 30 pairs.
    {"NeedsMorePairsThanVcnt", 0x1000'1000,           0xFFF'E000, mtrr::kWriteThrough, EFI_OUT_OF_RESOURCES },
};

class MtrrRefusalTest : public MtrrProgrammerTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MtrrRefusalTest, ChangesNothing) {
  const RefusedCase& c = GetParam();
  programmer.ResetCache();
  ASSERT_EQ(programmer.SetCache(0x0, 0xA'0000, kWriteBack), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0xFFE0'0000, 0x20'0000, kWriteProtected), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0x0, 0x7FF0'0000, kWriteBack), EFI_SUCCESS);  // 2 GiB - 1 MiB
  mtrr::MtrrState held = programmer.State();
  uint32_t mapCount = programmer.MapCount();
  EXPECT_EQ(programmer.SetCache(c.base, c.length, c.type), c.status);
  EXPECT_TRUE(SameState(programmer.State(), held));
  EXPECT_EQ(programmer.MapCount(), mapCount);
  EXPECT_TRUE(StateMatchesMap(programmer, before));
}

INSTANTIATE_TEST_SUITE_P(Requests, MtrrRefusalTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MtrrProgrammerTest, TheWidthBoundsWhatFits) {
  Start(PowerOnMtrrs(8, 40));
  programmer.ResetCache();
  EXPECT_EQ(programmer.SetCache(0xFF'0000'0000, 0x1'0000'0000, kWriteBack), EFI_SUCCESS);
  EXPECT_EQ(programmer.State().pairs[0].physMask, 0xFF'0000'0800u) << "mask within 40 bits";
  EXPECT_EQ(programmer.SetCache(0xFF'0000'0000, 0x1'0000'1000, kWriteBack), EFI_UNSUPPORTED);
}

// The plan's maps: write-back from 0 to the low total, the flash window write-protected
// unless the trim above the total overlaps it, write-back from 4 GiB over the high total.
struct PlanCase {
  const char* name;
  uint64_t low;
  uint64_t high;
  uint32_t pairs;
};

const PlanCase kPlans[] = {
  // 15 MiB: 16 MiB write-back less 1 MiB, and the flash window.
    {"Low15MiB",              15 * kMiB,   0,             3},
 // 512 MiB + 8 MiB: one pair a set bit.
    {"Low520MiB",             520 * kMiB,  0,             3},
    {"Low1032MiB",            1032 * kMiB, 0,             3},
 // 2047 MiB: 11 set bits, or 2 GiB less 1 MiB.
    {"Low2047MiB",            2047 * kMiB, 0,             3},
 // 2 GiB + 1 GiB + 8 MiB: carving out of 4 GiB would take the flash window too.
    {"Low3080MiB",            3080 * kMiB, 0,             4},
 // Rounded to 4 GiB: the trim makes the flash window uncacheable, no pair for it.
    {"Low3585MiB",            3585 * kMiB, 0,             4},
    {"Low2040MiBHigh6GiB",    0x7F80'0000, 6 * kGiB,      5},
    {"Low3584MiBHigh12.5GiB", 0xE000'0000, 0x3'2000'0000, 7},
    {"Low1GiBHigh1280MiB",    kGiB,        0x5000'0000,   4},
};

class MtrrPlanPairsTest : public MtrrProgrammerTest,
                          public ::testing::WithParamInterface<PlanCase> {};

TEST_P(MtrrPlanPairsTest, TakesTheFewestPairs) {
  const PlanCase& c = GetParam();
  programmer.ResetCache();
  ASSERT_EQ(programmer.SetCache(0xFFE0'0000, 0x20'0000, kWriteProtected), EFI_SUCCESS);
  uint64_t roundedLow = (c.low + 0x1FF0'0000) & ~uint64_t{0x1FFF'FFFF};
  ASSERT_EQ(programmer.SetCache(0x0, roundedLow, kWriteBack), EFI_SUCCESS);
  if (roundedLow > c.low) {
    ASSERT_EQ(programmer.SetCache(c.low, roundedLow - c.low, kUncacheable), EFI_SUCCESS);
  }
  if (c.high != 0) {
    ASSERT_EQ(programmer.SetCache(4 * kGiB, c.high, kWriteBack), EFI_SUCCESS);
  }
  EXPECT_EQ(mtrr::PairsUsed(programmer.State()), c.pairs);
  EXPECT_TRUE(StateMatchesMap(programmer, before));
}

INSTANTIATE_TEST_SUITE_P(Maps, MtrrPlanPairsTest, ::testing::ValuesIn(kPlans),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '.');
                           return name;
                         });

}  // namespace
}  // namespace test
