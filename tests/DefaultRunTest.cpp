// The default run, end to end: the module's own calls and accesses come in the entry's
// order, with every hook declining.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardFixture.h"

namespace {

// The trace with every run of hardware accesses of one kind folded into one line
// ("12 x mmio", "8 x io cpuio"), calls as they are.
std::vector<std::string> Shape(const sim::Trace& trace) {
  std::vector<std::string> shape;
  std::string runKind;
  int runLength = 0;
  auto flush = [&] {
    if (runLength != 0) {
      shape.push_back(std::to_string(runLength) + " x " + runKind);
    }
    runLength = 0;
  };
  for (const sim::Event& e : trace.Events()) {
    if (e.op == sim::Op::Call) {
      flush();
      shape.push_back(sim::FormatEvent(trace, e));
      continue;
    }
    std::string kind = e.op == sim::Op::MmioRead || e.op == sim::Op::MmioWrite ? "mmio"
                       : e.via == sim::Via::CpuIo                              ? "io cpuio"
                                                                               : "io cpu";
    if (kind != runKind) {
      flush();
      runKind = kind;
    }
    ++runLength;
  }
  flush();
  return shape;
}

class DefaultRunTest : public test::BoardTest {
 protected:
  void SetUp() override { board.InstallOtherModulePpis(); }
};

TEST_F(DefaultRunTest, EntryMakesItsCallsAndAccessesInOrder) {
  EXPECT_EQ(PlatformPeimEntry(nullptr, Services()), EFI_SUCCESS);
  const std::vector<std::string> expected = {
      "call InstallPpi mStallPpiList [gEfiPeiStallPpiGuid] -> 0x0",
      // South bridge: 43 steps with the probe bit clear, 26 of them read-modify-writes,
      // and one read of 0xF0 before each of the 34 block accesses.
      "103 x mmio",
      "8 x io cpuio",  // the GPIO table
      "call GetBootMode mode=0x0 -> 0x0", "call LocatePpi gEfiPeiReadOnlyVariablePpiGuid -> 0x0",
      "call LocatePpi gBootStateConsumerPpiGuid -> 0x0",
      "call GetVariable \"BootState\" gBootStateVariableGuid size=0x4 -> 0x8000000E",
      "call GetBootMode mode=0x0 -> 0x0",
      "2 x io cpuio",  // PM1a status and control: no wake
      "call SetBootMode mode=0x0 -> 0x0",
      "call SetFlag gBootStateFlagGuid value=0x0 reserved=0x0 -> 0x0",
      "call InstallPpi mPlatformPpiList [gEfiPeiResetPpiGuid,gBaseMemoryTestPpiGuid,"
      "gPlatformMemoryInfoPpiGuid] -> 0x0",
      "call AllocatePool size=0xC -> 0x0",
      "call NotifyPpi pool copy [gEfiPeiMemoryDiscoveredPpiGuid flags=0x80000020] -> 0x0",
      "4 x mmio",     // chipset control: 0xF0, read, 0xF0, write
      "25 x io cpu",  // board init: LPC decode and Super I/O
  };
  EXPECT_EQ(Shape(board.trace), expected);
  for (const sim::Event& e : board.trace.Events()) {
    EXPECT_FALSE(e.unclaimed) << sim::FormatEvent(board.trace, e);
  }
}

TEST_F(DefaultRunTest, ChipsetControlClearsBitTwoAfterTheRegistrations) {
  // The register reads all ones whatever was written, so the entry's own clear shows.
  board.rcrb.SetReadback(0x3410, 4, 0xFFFF'FFFF);
  EXPECT_EQ(PlatformPeimEntry(nullptr, Services()), EFI_SUCCESS);
  const std::vector<std::string> lines = Lines();
  auto notify = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("call NotifyPpi", 0) == 0;
  });
  ASSERT_NE(notify, lines.end());
  const std::vector<std::string> after(notify + 1, notify + 5);
  EXPECT_EQ(after, (std::vector<std::string>{
                       "mmio r32 0xE00F80F0 -> 0xFED1C001",
                       "mmio r32 0xFED1F410 -> 0xFFFFFFFF",
                       "mmio r32 0xE00F80F0 -> 0xFED1C001",
                       "mmio w32 0xFED1F410 = 0xFFFFFFFB",
                   }));
}

}  // namespace
