// A whole run of the entry with the module's default hooks: the south bridge, the GPIO
// table, the chipset control step and the board init hook make exactly their accesses,
// in order and at their places between the calls, on every boot path.
#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "ChipsetGoldenTraces.h"

namespace {

struct BootPath {
  const char* name;
  EFI_BOOT_MODE foundationMode;
  uint16_t pm1aStatus;  // as the board wakes
  uint16_t pm1aControl;
};
void PrintTo(const BootPath& c, std::ostream* os) {
  *os << c.name;
}

// The wakes: wake status set with sleep type S3 (0x1400) or S5 (0x1C00).
const BootPath kBootPaths[] = {
    {"Cold",       BOOT_WITH_FULL_CONFIGURATION, 0x0000, 0x0000},
    {"S3Resume",   BOOT_ON_S3_RESUME,            0x8000, 0x1400},
    {"S5WakeBoot", BOOT_ON_S5_RESUME,            0x8000, 0x1C00},
};

class ChipsetDefaultRun : public test::BoardTest, public ::testing::WithParamInterface<BootPath> {
 protected:
  void SetUp() override {
    board.foundation.bootMode = GetParam().foundationMode;
    board.pm.pm1aStatus = GetParam().pm1aStatus;
    board.pm.pm1aControl = GetParam().pm1aControl;
    board.InstallOtherModulePpis();
    status_ = RunEntry();
    lines_ = Lines();
  }

  // The index of the first line that starts with `prefix`, or the line count.
  size_t Find(const std::string& prefix, size_t from = 0) const {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].rfind(prefix, 0) == 0) {
        return i;
      }
    }
    return lines_.size();
  }

  std::vector<std::string> Between(size_t first, size_t end) const {
    return {lines_.begin() + static_cast<long>(std::min(first, lines_.size())),
            lines_.begin() + static_cast<long>(std::min(end, lines_.size()))};
  }

  EFI_STATUS status_ = 0;
  std::vector<std::string> lines_;
};

// Between the stall PPI's installation and the GPIO hook: the south bridge and nothing
// else. Between the GPIO hook and GetBootMode: the eight GPIO writes.
TEST_P(ChipsetDefaultRun, SouthBridgeThenGpioTableBetweenTheirCalls) {
  EXPECT_EQ(status_, EFI_SUCCESS);
  size_t stall = Find("call InstallPpi");
  size_t gpioHook = Find("call HookProgramGpio");
  size_t bootMode = Find("call GetBootMode");
  ASSERT_LT(stall, gpioHook);
  ASSERT_LT(gpioHook, bootMode);
  EXPECT_EQ(Between(stall + 1, gpioHook), test::ChipsetEarlyTrace(0xFED1'C001, 0x00));
  EXPECT_EQ(Between(gpioHook + 1, bootMode), test::GpioTrace());
  // Nothing of the chipset's programming happens before the stall PPI is installed.
  std::vector<std::string> accesses = AccessLines();
  ASSERT_GE(accesses.size(), 1u);
  EXPECT_EQ(accesses.front(), "mmio w32 0xE00F80F0 = 0xFED1C001");
}

// The run ends with the chipset control step (bit 2 of 0x3410 cleared again, the base
// read afresh for the read and the write), the hook after it told phase 1, then the
// board's 25 port accesses through the processor and nothing after them.
TEST_P(ChipsetDefaultRun, ChipsetControlThenBoardInitEndTheRun) {
  size_t afterControl = Find("call HookAfterChipsetControl");
  size_t boardInit = Find("call HookBoardInit");
  ASSERT_GE(afterControl, 4u);
  ASSERT_EQ(boardInit, afterControl + 1);
  EXPECT_EQ(Between(afterControl - 4, afterControl), (std::vector<std::string>{
                                                         "mmio r32 0xE00F80F0 -> 0xFED1C001",
                                                         "mmio r32 0xFED1F410 -> 0x20",
                                                         "mmio r32 0xE00F80F0 -> 0xFED1C001",
                                                         "mmio w32 0xFED1F410 = 0x20",
                                                     }));
  EXPECT_EQ(Between(boardInit + 1, lines_.size()), test::BoardInitTrace());
  // The board's hook learns which step it follows: the chipset control step is phase 1.
  EXPECT_EQ(lines_[afterControl], "call HookAfterChipsetControl phase=0x1 -> 0x50310001");
  EXPECT_EQ(lines_[boardInit], "call HookBoardInit -> 0x50310001");
}

// What the devices hold when the run is over.
TEST_P(ChipsetDefaultRun, DevicesEndInTheirProgrammedStates) {
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x80, 2), 0x0007u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x82, 2), 0x3C07u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x84, 4), 0x007C'0281u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x88, 4), 0x001C'04E1u);
  EXPECT_EQ(board.configPorts.Selected(), 0x8000'F8A4u);

  // First Super I/O: still configuring logical device 0x0A, index 0xE7 last.
  EXPECT_TRUE(board.superIo2E.configMode);
  EXPECT_EQ(board.superIo2E.logicalDevice, 0x0A);
  EXPECT_EQ(board.superIo2E.index, 0xE7);
  EXPECT_EQ(board.superIo2E.GlobalRegisters(), (std::map<uint8_t, uint8_t>{
                                                   {0x07, 0x0A}
  }));
  EXPECT_EQ(board.superIo2E.DeviceRegisters(), (std::map<uint8_t, std::map<uint8_t, uint8_t>>{
                                                   {0x0A, {{0xE6, 0x0C}, {0xE7, 0x10}}}
  }));
  // Second Super I/O: global register 0x25 set, configuration mode left.
  EXPECT_FALSE(board.superIo4E.configMode);
  EXPECT_EQ(board.superIo4E.logicalDevice, 0x00);
  EXPECT_EQ(board.superIo4E.index, 0x25);
  EXPECT_EQ(board.superIo4E.GlobalRegisters(), (std::map<uint8_t, uint8_t>{
                                                   {0x25, 0x01}
  }));
  EXPECT_TRUE(board.superIo4E.DeviceRegisters().empty());

  EXPECT_EQ(board.gpio.LastWritten(), (std::map<uint16_t, uint32_t>{
                                          {0x500, 0x1F02'F7C3},
                                          {0x504, 0xE0EA'BF03},
                                          {0x50C, 0xFFDD'7E03},
                                          {0x518, 0x0004'0000},
                                          {0x52C, 0x0000'2602},
                                          {0x530, 0x0000'00D6},
                                          {0x534, 0x0000'00E4},
                                          {0x538, 0x0002'0017}
  }));
}

INSTANTIATE_TEST_SUITE_P(BootPath, ChipsetDefaultRun, ::testing::ValuesIn(kBootPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
