// The masks of the south bridge's read-modify-writes. Every register that one of them
// touches reads back a fixed background whatever is written, so each write shows
// exactly which bits of the value read it kept, cleared and set.
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "module/chipset/SouthBridge.h"

namespace {

constexpr uint32_t kBlockBase = 0xFED1'C000;

struct Background {
  const char* name;
  uint8_t byte;  // every byte of every register reads this
  int column;    // its column of written values below
};
void PrintTo(const Background& c, std::ostream* os) {
  *os << c.name;
}

const Background kBackgrounds[] = {
    {"Zeros", 0x00, 0},
    {"Ones",  0xFF, 1},
    {"A5",    0xA5, 2},
    {"5A",    0x5A, 3},
};

struct ReadModifyWrite {
  int width;
  uint32_t address;     // MMCONFIG address, or the block's at its base 0xFED1C000
  uint32_t written[4];  // the value written back over each background, in order
};

// clang-format off
// In the hardware's order, the value written over 0x00.., 0xFF.., 0xA5.., 0x5A.. bytes;
// a comment names a mask that is not all ones.
const ReadModifyWrite kReadModifyWrites[] = {
    {16, 0xE00F'8080, {0x0010,      0xFC98,      0xA490,      0x5818     }},  // 0xFC88
    {8,  0xE00F'804C, {0x10,        0xFF,        0xB5,        0x5A       }},
    {8,  0xE00F'8044, {0x80,        0xFF,        0xA5,        0xDA       }},
    {32, 0xFED1'F400, {0x0000'0004, 0xFFFF'FFFF, 0xA5A5'A5A5, 0x5A5A'5A5E}},
    {32, 0xFED1'F410, {0x0000'0020, 0xFFFF'FFFF, 0xA5A5'A5A5, 0x5A5A'5A7A}},
    {32, 0xE00F'A094, {0x0000'0180, 0xFFFF'FFFF, 0xA5A5'A5A5, 0x5A5A'5BDA}},
    {32, 0xE00E'F0DC, {0x8800'0000, 0xFFFF'FFFF, 0xADA5'A5A5, 0xDA5A'5A5A}},
    {32, 0xE00E'F0FC, {0x2002'0000, 0xFFFF'FFFF, 0xA5A7'A5A5, 0x7A5A'5A5A}},
    {32, 0xE00E'F0FC, {0x0000'0008, 0xFFFF'FFFB, 0xA5A5'A5A9, 0x5A5A'5A5A}},  // 0xFFFFFFFB
    {8,  0xE00E'F084, {0x10,        0xFF,        0xB5,        0x5A       }},
    {8,  0xE00F'80AD, {0x03,        0xFF,        0xA7,        0x5B       }},
    {32, 0xFED1'F41C, {0xC008'0007, 0xFFFF'FFFF, 0xE5AD'A5A7, 0xDA5A'5A5F}},
    {32, 0xFED1'F1FF, {0x0000'0003, 0xFFFF'FFFF, 0xA5A5'A5A7, 0x5A5A'5A5B}},  // unaligned
    {8,  0xFED1'F410, {0x00,        0xBF,        0xA5,        0x1A       }},  // 0xBF
    {32, 0xFED1'F410, {0x0000'0000, 0xFFFF'FFFB, 0xA5A5'A5A1, 0x5A5A'5A5A}},  // 0xFFFFFFFB
    {32, 0xFED1'F430, {0x0000'0001, 0xFFFF'FFFD, 0xA5A5'A5A5, 0x5A5A'5A59}},  // 0xFFFFFFFD
    {32, 0xFED1'E034, {0x0005'0000, 0xFFF5'FFFF, 0xA5A5'A5A5, 0x5A55'5A5A}},  // 0xFFF5FFFF
    {32, 0xFED1'F418, {0x0000'0063, 0xFFFF'FFFF, 0xA5A5'A5E7, 0x5A5A'5A7B}},
    {32, 0xFED1'E024, {0x0060'0000, 0x007F'FFFF, 0x0065'A5A5, 0x007A'5A5A}},  // 0x001FFFFF
    {16, 0xFED1'E0C4, {0x8000,      0xFFFF,      0xA5A5,      0xDA5A     }},
    {16, 0xFED1'E0E4, {0x8000,      0xFFFF,      0xA5A5,      0xDA5A     }},
    {16, 0xFED1'FE08, {0x0080,      0x00FF,      0x00A5,      0x00DA     }},  // 0x007F
    {16, 0xFED1'FE48, {0x0080,      0x00FF,      0x00A5,      0x00DA     }},
    {16, 0xFED1'FE0E, {0x0080,      0x00FF,      0x00A5,      0x00DA     }},
    {16, 0xFED1'FE4E, {0x0080,      0x00FF,      0x00A5,      0x00DA     }},
    {16, 0xE00E'F0FE, {0x2002,      0x2002,      0x2002,      0x2002     }},  // 0x0000
    {8,  0xE00E'F0DF, {0x88,        0xFF,        0xAD,        0xDA       }},
    {8,  0xE00E'F0FE, {0x02,        0xFF,        0xA7,        0x5A       }},
    {8,  0xE00E'F0FF, {0x20,        0xFF,        0xA5,        0x7A       }},
};
// clang-format on

uint32_t Repeat(uint8_t byte) {
  return byte * 0x0101'0101u;
}

class ChipsetMasks : public test::BoardTest, public ::testing::WithParamInterface<Background> {
 protected:
  // Makes the register at `address` read the background, whichever device holds it.
  void SetBackground(uint32_t address, int width, uint8_t byte) {
    int bytes = width / 8;
    if (address >= kBlockBase) {
      board.rcrb.SetReadback(address - kBlockBase, bytes, Repeat(byte));
      return;
    }
    uint32_t offset = address - sim::Board::kMmconfigBase;
    sim::PciFunction fn = {static_cast<uint8_t>((offset >> 15) & 31),
                           static_cast<uint8_t>((offset >> 12) & 7)};
    board.pci.SetReadback(fn, offset & 0xFFF, bytes, Repeat(byte));
  }

  // The writes that complete a read-modify-write: a write to the address and width of
  // the read before it, with only reads of register 0xF0 in between.
  std::vector<std::string> ReadModifyWriteLines() const {
    std::vector<std::string> lines;
    const sim::Event* lastRead = nullptr;
    for (const sim::Event& e : board.trace.Events()) {
      if (e.op == sim::Op::MmioRead && e.address == 0xE00F'80F0) {
        continue;
      }
      if (e.op == sim::Op::MmioWrite && lastRead != nullptr && lastRead->address == e.address &&
          lastRead->width == e.width) {
        lines.push_back(sim::FormatEvent(board.trace, e));
      }
      lastRead = e.op == sim::Op::MmioRead ? &e : nullptr;
    }
    return lines;
  }
};

TEST_P(ChipsetMasks, EachWriteKeepsClearsAndSetsExactlyItsBits) {
  const Background& background = GetParam();
  std::vector<std::string> expected;
  for (const ReadModifyWrite& rmw : kReadModifyWrites) {
    SetBackground(rmw.address, rmw.width, background.byte);
    expected.push_back("mmio w" + std::to_string(rmw.width) + " " + sim::Hex(rmw.address) + " = " +
                       sim::Hex(rmw.written[background.column]));
  }
  board.rcrb.Write(0x1AA, 1, 0x20);  // the conditional group runs too

  EXPECT_EQ(InitChipsetEarly(Services()), EFI_SUCCESS);

  EXPECT_EQ(ReadModifyWriteLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Background, ChipsetMasks, ::testing::ValuesIn(kBackgrounds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
