// The south bridge's early programming, access by access: the listed order, the
// conditional group, and the block found afresh through register 0xF0 every time.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "ChipsetGoldenTraces.h"
#include "module/chipset/SouthBridge.h"

namespace {

constexpr uint32_t kDefaultBase = 0xFED1'C001;

struct EarlyCase {
  const char* name;
  std::optional<uint32_t> baseReadback;  // what register 0xF0 reads whatever is written
  uint8_t probed;                        // the byte at block offset 0x1AA
  int baseRegisterReads;
};
void PrintTo(const EarlyCase& c, std::ostream* os) {
  *os << c.name;
}

// The last case keeps bit 1 of its base: only bit 0 is cleared for a block address.
const EarlyCase kEarlyCases[] = {
    {"ProbeBitClear",               std::nullopt, 0x00, 34},
    {"ProbeBitSet",                 std::nullopt, 0x20, 40},
    {"OnlyOtherProbeBitsSet",       std::nullopt, 0xDF, 34},
    {"BlockElsewhereProbeBitClear", 0xFED2'0001,  0x00, 34},
    {"BlockElsewhereProbeBitSet",   0xFEC0'4001,  0x20, 40},
    {"BaseWithBit1Set",             0xFED1'C003,  0x00, 34},
};

class ChipsetEarly : public test::BoardTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(ChipsetEarly, MakesTheListedAccessesInOrderThroughTheBaseReadBack) {
  const EarlyCase& c = GetParam();
  if (c.baseReadback) {
    board.pci.SetReadback32(sim::kLpcBridge, 0xF0, *c.baseReadback);
  }
  board.rcrb.Write(0x1AA, 1, c.probed);

  EXPECT_EQ(InitChipsetEarly(Services()), EFI_SUCCESS);

  const uint32_t base = c.baseReadback.value_or(kDefaultBase);
  EXPECT_EQ(AccessLines(), test::ChipsetEarlyTrace(base, c.probed));
  const std::string baseRead = "mmio r32 0xE00F80F0 -> " + sim::Hex(base);
  std::vector<std::string> lines = AccessLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), baseRead), c.baseRegisterReads);
  EXPECT_TRUE(CallLines().empty());
  for (const sim::Event& e : board.trace.Events()) {
    EXPECT_FALSE(e.unclaimed) << sim::FormatEvent(board.trace, e);
  }
}

INSTANTIATE_TEST_SUITE_P(Probe, ChipsetEarly, ::testing::ValuesIn(kEarlyCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ChipsetEarlyBoard : public test::BoardTest {};

// "mmio r32 0xFED1F400" of "mmio r32 0xFED1F400 -> 0x0": the access without its value.
std::string WithoutValue(const std::string& line) {
  size_t address = line.find("0x");
  return line.substr(0, line.find(' ', address));
}

// Register 0xF0 reads back a base without its enable bit: the block is not decoded, yet
// every block access still goes where that value points, right after its own read of
// 0xF0, and nothing fails. The undecoded probe reads all ones, so the group runs.
TEST_F(ChipsetEarlyBoard, ChipsetEarlyFollowsAnUndecodedBaseAndStillSucceeds) {
  ExpectUnclaimed();  // every access to the undecoded block
  board.pci.SetReadback32(sim::kLpcBridge, 0xF0, 0xFED1'C000);

  EXPECT_EQ(InitChipsetEarly(Services()), EFI_SUCCESS);

  // Same accesses as with bit 5 set; values read from the block are all ones.
  std::vector<std::string> expected = test::ChipsetEarlyTrace(0xFED1'C000, 0x20);
  std::span<const sim::Event> events = board.trace.Events();
  ASSERT_EQ(events.size(), expected.size());
  int blockAccesses = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const sim::Event& e = events[i];
    std::string line = sim::FormatEvent(board.trace, e);
    // Block values differ from the golden's: compare operation, width and address.
    EXPECT_EQ(WithoutValue(line), WithoutValue(expected[i]));
    if (e.address >= sim::Board::kMmconfigBase + sim::Board::kMmconfigSize) {
      ++blockAccesses;
      EXPECT_TRUE(e.unclaimed) << line;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(sim::FormatEvent(board.trace, events[i - 1]), "mmio r32 0xE00F80F0 -> 0xFED1C000");
    }
  }
  EXPECT_EQ(blockAccesses, 40);
}

// The unaligned dword at 0x31FF takes the four bytes 0x31FF to 0x3202 and sets bits 0
// and 1 of the first one only; its neighbours stay as they were.
TEST_F(ChipsetEarlyBoard, UnalignedDwordCoversBytes31FFTo3202) {
  const uint8_t preset[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  for (uint32_t i = 0; i < 8; ++i) {
    board.rcrb.Write(0x31FC + i, 1, preset[i]);
  }

  InitChipsetEarly(Services());

  std::vector<std::string> lines = AccessLines();
  auto read = std::find(lines.begin(), lines.end(), "mmio r32 0xFED1F1FF -> 0x70605040");
  ASSERT_NE(read, lines.end());
  ASSERT_GT(lines.end() - read, 2);
  EXPECT_EQ(read[1], "mmio r32 0xE00F80F0 -> 0xFED1C001");
  EXPECT_EQ(read[2], "mmio w32 0xFED1F1FF = 0x70605043");
  const uint8_t expected[8] = {0x10, 0x20, 0x30, 0x43, 0x50, 0x60, 0x70, 0x80};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(board.rcrb.Read(0x31FC + i, 1), expected[i]) << "byte " << sim::Hex(0x31FC + i);
  }
}

// What the module relies on afterwards: the block, the GPIO block and the PM block answer
// at their bases.
TEST_F(ChipsetEarlyBoard, ChipsetEarlyLeavesTheThreeBasesDecoded) {
  InitChipsetEarly(Services());

  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0xF0, 4), kDefaultBase);
  EXPECT_EQ(board.RootComplexBase(), std::optional<uint32_t>(0xFED1'C000));
  EXPECT_EQ(board.GpioIoBase(), std::optional<uint16_t>(0x500));
  EXPECT_EQ(board.PmIoBase(), std::optional<uint16_t>(0x400));
  // Registers 0x80 and 0x82 as the board init hook later finds them.
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x80, 2), 0x0010u);
  EXPECT_EQ(board.pci.Read(sim::kLpcBridge, 0x82, 2), 0x3C03u);
  EXPECT_EQ(board.rcrb.Read(0x3410, 4), 0x0000'0020u);
}

}  // namespace
