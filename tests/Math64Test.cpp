// The 64-bit helpers of the cache plan.
#include <gtest/gtest.h>

#include "module/memory/Math64.h"

namespace {

TEST(GetPowerOfTwo64, KeepsOnlyTheHighestSetBit) {
  // Zero has no bit to keep, so the result is zero and not a power of two.
  EXPECT_EQ(GetPowerOfTwo64(0), 0u);
  EXPECT_EQ(GetPowerOfTwo64(1), 1u);
  EXPECT_EQ(GetPowerOfTwo64(0x7F80'0000), 0x4000'0000u);
  EXPECT_EQ(GetPowerOfTwo64(0x8000'0000), 0x8000'0000u);
  // Bits 32 and 31 are both set here, and bit 32 must win: the upper half decides before the lower
  // one is looked at.
  EXPECT_EQ(GetPowerOfTwo64(0x1'8000'0000), 0x1'0000'0000u);
  EXPECT_EQ(GetPowerOfTwo64(0x1FF0'0000), 0x1000'0000u);
}

TEST(GetPowerOfTwo64, AnyValueWithBit63GivesBit63) {
  EXPECT_EQ(GetPowerOfTwo64(0x8000'0000'0000'0000), 0x8000'0000'0000'0000u);
  EXPECT_EQ(GetPowerOfTwo64(0x8000'0000'0000'0001), 0x8000'0000'0000'0000u);
  EXPECT_EQ(GetPowerOfTwo64(0xFFFF'FFFF'FFFF'FFFF), 0x8000'0000'0000'0000u);
}

TEST(LShiftU64, ShiftsAcrossTheHalvesAndTakesTheCountModulo64) {
  EXPECT_EQ(LShiftU64(0x1'0000'0000, 1), 0x2'0000'0000u);
  EXPECT_EQ(LShiftU64(0x8000'0000, 1), 0x1'0000'0000u);
  EXPECT_EQ(LShiftU64(1, 63), 0x8000'0000'0000'0000u);
  // 64 modulo 64 is 0, so the value comes back unchanged; 65 acts as a shift by 1 and gives 2.
  EXPECT_EQ(LShiftU64(1, 64), 1u);
  EXPECT_EQ(LShiftU64(1, 65), 2u);
  EXPECT_EQ(LShiftU64(0x8000'0000'0000'0000, 1), 0u);
  EXPECT_EQ(LShiftU64(0xFFFF'FFFF'FFFF'FFFF, 4), 0xFFFF'FFFF'FFFF'FFF0u);
}

}  // namespace
