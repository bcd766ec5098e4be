// The board init hook: its 25 port accesses through the processor's own port
// instructions, its two read-modify-writes, its answer, and the runs that end before it.
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "ChipsetGoldenTraces.h"
#include "module/chipset/BoardInit.h"

namespace {

class BoardInit : public test::BoardTest {};

// Called on its own, after the south bridge left 0x3C03 in register 0x82: the accesses
// of the list, then a decline that leaves HookStatus as it was.
TEST_F(BoardInit, MakesItsAccessesAndDeclinesWithoutTouchingHookStatus) {
  board.pci.Write(sim::kLpcBridge, 0x80, 2, 0x0010);
  board.pci.Write(sim::kLpcBridge, 0x82, 2, 0x3C03);
  EFI_STATUS hookStatus = 0x1234'5678;

  EXPECT_EQ(HookBoardInit(nullptr, Services(), &hookStatus), HOOK_NOT_HANDLED);

  EXPECT_EQ(hookStatus, 0x1234'5678u);
  EXPECT_EQ(Lines(), test::BoardInitTrace(test::kAfterChipsetEarly));
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x80, 2), 0x0007u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x82, 2), 0x3C07u);
}

struct PortBackground {
  const char* name;
  uint8_t byte;  // LPC registers 0x80 to 0x83 and 0xA4 read this in every byte
  test::BoardInitReads reads;
};
void PrintTo(const PortBackground& c, std::ostream* os) {
  *os << c.name;
}

const PortBackground kPortBackgrounds[] = {
    {"Zeros", 0x00, {0x0000'0000, 0x0004'0000, 0x00, 0x00}},
    {"Ones",  0xFF, {0xFFFF'FFFF, 0xFFFF'FFFF, 0xFF, 0xFE}},
    {"A5",    0xA5, {0xA5A5'A5A5, 0xA5A5'A5A5, 0xA5, 0xA4}},
    {"5A",    0x5A, {0x5A5A'5A5A, 0x5A5E'5A5A, 0x5A, 0x5A}},
};

class BoardInitMasks : public test::BoardTest,
                       public ::testing::WithParamInterface<PortBackground> {};

// Bit 18 of the dword is set and bit 0 of 0xA4 cleared; every other bit is written
// back as it was read.
TEST_P(BoardInitMasks, ReadModifyWritesChangeOnlyTheirBit) {
  const PortBackground& background = GetParam();
  board.pci.SetReadback(sim::kLpcBridge, 0x80, 4, background.byte * 0x0101'0101u);
  board.pci.SetReadback(sim::kLpcBridge, 0xA4, 1, background.byte);
  EFI_STATUS hookStatus = EFI_SUCCESS;

  HookBoardInit(nullptr, Services(), &hookStatus);

  EXPECT_EQ(Lines(), test::BoardInitTrace(background.reads));
}

INSTANTIATE_TEST_SUITE_P(Background, BoardInitMasks, ::testing::ValuesIn(kPortBackgrounds),
                         [](const auto& info) { return std::string(info.param.name); });

struct EarlyEnd {
  const char* name;
  sim::CallName hook;  // the hook that handles its step, or kNoHook
  EFI_STATUS hookStatus;
  bool variablePpi;
  EFI_STATUS entryResult;
  bool chipsetProgrammed;
  bool gpioProgrammed;
};
void PrintTo(const EarlyEnd& c, std::ostream* os) {
  *os << c.name;
}

constexpr sim::CallName kEntryHook = sim::CallName::HookModuleEntry;
constexpr sim::CallName kGpioHook = sim::CallName::HookProgramGpio;
constexpr sim::CallName kNoHook = sim::CallName::Count;

// clang-format off
const EarlyEnd kEarlyEnds[] = {
    {"EntryHookHandled",      kEntryHook, EFI_SUCCESS,      true,  EFI_SUCCESS,      false, false},
    {"EntryHookHandledError", kEntryHook, EFI_DEVICE_ERROR, true,  EFI_DEVICE_ERROR, false, false},
    {"GpioHookError",         kGpioHook,  EFI_DEVICE_ERROR, true,  EFI_DEVICE_ERROR, true,  false},
    {"VariablePpiAbsent",     kNoHook,    EFI_SUCCESS,      false, EFI_LOAD_ERROR,   true,  true },
};
// clang-format on

class BoardInitEarlyEnd : public test::BoardTest, public ::testing::WithParamInterface<EarlyEnd> {};

// When the entry ends early the hook never runs: no port access through the processor,
// the LPC decode registers as the south bridge left them, both Super I/O devices idle.
TEST_P(BoardInitEarlyEnd, LeavesLpcDecodeAndSuperIoUntouched) {
  const EarlyEnd& c = GetParam();
  if (c.hook != kNoHook) {
    script.Add(c.hook, sim::HookAnswer::Handled(c.hookStatus));
  }
  board.InstallOtherModulePpis(c.variablePpi);

  EXPECT_EQ(RunEntry(), c.entryResult);

  std::vector<std::string> expected;
  if (c.chipsetProgrammed) {
    expected = test::ChipsetEarlyTrace(0xFED1'C001, 0x00);
  }
  if (c.gpioProgrammed) {
    for (const std::string& line : test::GpioTrace()) {
      expected.push_back(line);
    }
  }
  EXPECT_EQ(AccessLines(), expected);
  for (const std::string& name : CallNames()) {
    EXPECT_NE(name, "HookBoardInit");
  }
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x80, 2), c.chipsetProgrammed ? 0x0010u : 0u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x82, 2), c.chipsetProgrammed ? 0x3C03u : 0u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x84, 4), 0u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x88, 4), 0u);
  EXPECT_EQ(board.configPorts.Selected(), 0u);
  for (const sim::SuperIoChip* chip : {&board.superIo2E, &board.superIo4E}) {
    EXPECT_FALSE(chip->configMode);
    EXPECT_EQ(chip->index, 0);
    EXPECT_TRUE(chip->GlobalRegisters().empty());
    EXPECT_TRUE(chip->DeviceRegisters().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EntryEnds, BoardInitEarlyEnd, ::testing::ValuesIn(kEarlyEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
