// The reset service: one byte to the reset control port, through CpuIo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardFixture.h"
#include "module/interface/PpiLists.h"

namespace {

using ResetTest = test::BoardTest;

TEST_F(ResetTest, WritesFullResetOnceAndReportsWhenControlComesBack) {
  EXPECT_EQ(mResetPpi.ResetSystem(Services()), EFI_DEVICE_ERROR);

  EXPECT_EQ(Lines(), std::vector<std::string>{"io w8 cpuio 0xCF9 = 0xE"});
  EXPECT_EQ(board.resetControl.writes, std::vector<uint8_t>{0x0E});
  EXPECT_TRUE(board.resetControl.requested);
}

}  // namespace
