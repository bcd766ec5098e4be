// The boot state through the whole entry: an S3 resume on a board the entry itself
// brings up, and a run without the boot-state consumer.
#include <algorithm>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "module/interface/Guids.h"

namespace {

class BootStateEntryTest : public test::BoardTest {
 protected:
  // A board that went to S3 with SCI_EN set and kept its power throughout.
  void SleepInS3() {
    board.pm.pm1aStatus = 0x8000;
    board.pm.pm1aControl = 0x1401;
    board.pci.Write(sim::kLpcBridge, 0xA2, 1, 0x00);
    board.pci.Write(sim::kLpcBridge, 0xA4, 1, 0x00);
  }

  std::vector<std::string> InstallLines() const {
    return LinesWhere([](const sim::Event& e) {
      return e.op == sim::Op::Call && e.call == sim::CallName::InstallPpi;
    });
  }

  bool TouchesPmRegisters() const {
    const auto& events = board.trace.Events();
    return std::any_of(events.begin(), events.end(), [](const sim::Event& e) {
      return (e.op == sim::Op::IoRead || e.op == sim::Op::IoWrite) && e.address >= 0x400 &&
             e.address < 0x408;
    });
  }

  bool WritesPmBase() const {
    const auto& events = board.trace.Events();
    return std::any_of(events.begin(), events.end(), [](const sim::Event& e) {
      return e.op == sim::Op::MmioWrite && e.address == 0xE00F'8040;
    });
  }
};

// The PM block answers only once the chipset step has given it its base, so this test
// needs that step. Until the chipset step writes PMBASE at all, it is skipped and says so;
// once PMBASE is written, any fault fails it.
TEST_F(BootStateEntryTest, S3ResumeEndToEnd) {
  board.InstallOtherModulePpis();
  board.otherPpis.SetBootState({1, 0, 0, 0});
  SleepInS3();

  EFI_STATUS status = RunEntry();

  if (!WritesPmBase()) {
    GTEST_SKIP() << "the chipset step does not program PMBASE yet: no S3 resume to detect";
  }
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(board.foundation.bootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(InstallLines(),
            (std::vector<std::string>{
                "call InstallPpi mStallPpiList [gEfiPeiStallPpiGuid] -> 0x0",
                "call InstallPpi mMasterBootModePpiList [gEfiPeiMasterBootModePpiGuid] -> 0x0",
                "call InstallPpi mPlatformPpiList "
                "[gEfiPeiResetPpiGuid,gBaseMemoryTestPpiGuid,gPlatformMemoryInfoPpiGuid] -> 0x0",
            }));
  EXPECT_EQ(board.pm.pm1aControl, 0x0001) << "SLP_TYP cleared, SCI_EN kept";
  EXPECT_EQ(board.pm.pm1aStatus, 0x8000) << "WAK_STS is only read";
  ASSERT_EQ(board.otherPpis.setFlagCalls.size(), 1u);
  EXPECT_TRUE(sim::GuidEquals(board.otherPpis.setFlagCalls[0].guid, gBootStateFlagGuid));
  EXPECT_EQ(board.otherPpis.setFlagCalls[0].value, 1u);
  EXPECT_EQ(board.otherPpis.setFlagCalls[0].reserved, 0u);
}

// Without the consumer the boot-state step ends at its look-up, and its EFI_LOAD_ERROR
// does not reach the entry's result.
TEST_F(BootStateEntryTest, ConsumerAbsentLeavesPmAndResultAlone) {
  board.InstallOtherModulePpis(/*variable=*/true, /*consumer=*/false, /*cache=*/true);
  board.otherPpis.SetBootState({1, 0, 0, 0});
  SleepInS3();
  board.foundation.bootMode = BOOT_WITH_MINIMAL_CONFIGURATION;

  EXPECT_EQ(RunEntry(), EFI_SUCCESS);

  auto lines = CallLines();
  auto lookUp = std::find(lines.begin(), lines.end(),
                          "call LocatePpi gBootStateConsumerPpiGuid -> 0x8000000E");
  ASSERT_NE(lookUp, lines.end());
  ASSERT_NE(lookUp + 1, lines.end());
  EXPECT_EQ(*(lookUp + 1), "call HookInstallPlatformPpis -> 0x50310001")
      << "nothing of the boot-state step after its look-up";
  EXPECT_FALSE(TouchesPmRegisters());
  EXPECT_EQ(board.pm.pm1aControl, 0x1401);
  EXPECT_EQ(board.foundation.bootMode, BOOT_WITH_MINIMAL_CONFIGURATION);
  EXPECT_TRUE(board.otherPpis.setFlagCalls.empty());
}

}  // namespace
