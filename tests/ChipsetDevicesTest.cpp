// The simulated south bridge as the module observes it: the LPC bridge's decoding of the
// three blocks, configuration mechanism #1 next to the MMCONFIG window, and the Super
// I/O state machines.
#include <map>
#include <ostream>
#include <string>

#include "BoardFixture.h"

namespace {

constexpr uint32_t kRcba = 0xE00F'80F0;

class ChipsetDevices : public test::BoardTest {
 protected:
  bool LastClaimed() const { return !board.trace.Events().back().unclaimed; }
  uint32_t Mmio32(uint32_t address) { return board.MmioRead(address, 4); }
  void WriteIo(uint16_t port, int bytes, uint32_t value) {
    board.IoWrite(port, bytes, value, sim::Via::Cpu);
  }
  uint32_t ReadIo(uint16_t port, int bytes) { return board.IoRead(port, bytes, sim::Via::Cpu); }
};

TEST_F(ChipsetDevices, RegisterF0MapsTheBlockWhileBit0IsSetAndMovesIt) {
  ExpectUnclaimed();  // the block's addresses before it is mapped and after it moved
  board.rcrb.Write(0x10, 4, 0x1122'3344);

  Mmio32(0xFED1'C010);
  EXPECT_FALSE(LastClaimed()) << "no block before 0xF0 is programmed";
  board.MmioWrite(kRcba, 4, 0xFED1'C000);
  Mmio32(0xFED1'C010);
  EXPECT_FALSE(LastClaimed()) << "bit 0 clear: not decoded";

  board.MmioWrite(kRcba, 4, 0xFED1'C001);
  EXPECT_EQ(Mmio32(0xFED1'C010), 0x1122'3344u);
  EXPECT_TRUE(LastClaimed());

  board.MmioWrite(kRcba, 4, 0xFED2'0001);
  Mmio32(0xFED1'C010);
  EXPECT_FALSE(LastClaimed()) << "the old base no longer answers";
  EXPECT_EQ(Mmio32(0xFED2'0010), 0x1122'3344u);

  // A register that does not keep what is written: the block answers where it reads.
  board.pci.SetReadback32(sim::kLpcBridge, 0xF0, 0xFEC0'4001);
  board.MmioWrite(kRcba, 4, 0xFED1'C001);
  EXPECT_EQ(Mmio32(kRcba), 0xFEC0'4001u);
  EXPECT_EQ(Mmio32(0xFEC0'4010), 0x1122'3344u);
  Mmio32(0xFED1'C010);
  EXPECT_FALSE(LastClaimed());
}

// The block is byte-addressed: an unaligned dword reaches exactly its four bytes.
TEST_F(ChipsetDevices, UnalignedBlockDwordTouchesOnlyItsFourBytes) {
  board.MmioWrite(kRcba, 4, 0xFED1'C001);
  board.rcrb.Write(0x31FC, 4, 0xDDCC'BBAA);
  board.rcrb.Write(0x3200, 4, 0x9988'7766);

  EXPECT_EQ(Mmio32(0xFED1'F1FF), 0x8877'66DDu);
  board.MmioWrite(0xFED1'F1FF, 4, 0x0403'0201);

  EXPECT_EQ(board.rcrb.Read(0x31FC, 4), 0x01CC'BBAAu);
  EXPECT_EQ(board.rcrb.Read(0x3200, 4), 0x9904'0302u);
}

struct IoDecode {
  const char* name;
  uint32_t baseRegister;  // 16-bit, in 0:31.0
  uint32_t enableRegister;
  uint8_t enableBit;
  int probeBytes;  // the width of the block's register at its base
};
void PrintTo(const IoDecode& c, std::ostream* os) {
  *os << c.name;
}

const IoDecode kIoDecodes[] = {
    {"PmBlock",   0x40, 0x44, 0x80, 2},
    {"GpioBlock", 0x48, 0x4C, 0x10, 4},
};

constexpr uint32_t Lpc(uint32_t reg) {
  return 0xE00F'8000 + reg;
}

class ChipsetIoDecode : public ChipsetDevices, public ::testing::WithParamInterface<IoDecode> {
 protected:
  bool Answers(uint16_t port) {
    ReadIo(port, GetParam().probeBytes);
    return LastClaimed();
  }
};

// The block answers at its base only once its own enable bit is set, and follows the
// base when it moves.
TEST_P(ChipsetIoDecode, BlockFollowsItsBaseOnceEnabled) {
  const IoDecode& d = GetParam();
  ExpectUnclaimed();  // the block's ports while it is not decoded there
  board.MmioWrite(Lpc(d.baseRegister), 2, 0x0600);
  EXPECT_FALSE(Answers(0x600)) << "base set, decode off";

  board.MmioWrite(Lpc(d.enableRegister), 1, static_cast<uint8_t>(~d.enableBit));
  EXPECT_FALSE(Answers(0x600)) << "every other bit of the enable register set";

  board.MmioWrite(Lpc(d.enableRegister), 1, d.enableBit);
  EXPECT_TRUE(Answers(0x600));

  board.MmioWrite(Lpc(d.baseRegister), 2, 0x0800);
  EXPECT_FALSE(Answers(0x600));
  EXPECT_TRUE(Answers(0x800));
}

INSTANTIATE_TEST_SUITE_P(Lpc, ChipsetIoDecode, ::testing::ValuesIn(kIoDecodes),
                         [](const auto& info) { return std::string(info.param.name); });

// A write of any width that reaches RCBA moves the block, by whichever path it comes: a
// byte of the register alone, an unaligned dword that ends inside it, the CF8/CFC ports.
struct RcbaMove {
  const char* name;
  bool configPorts;  // through CONFIG_ADDRESS and CONFIG_DATA, else the MMCONFIG window
  uint32_t reg;      // in 0:31.0
  int bytes;
  uint32_t value;
  uint32_t movedTo;
};
void PrintTo(const RcbaMove& c, std::ostream* os) {
  *os << c.name;
}

const RcbaMove kRcbaMoves[] = {
    {"TopByteAlone",               false, 0xF3, 1, 0xFD,        0xFDD1'C000},
    {"UnalignedDwordEndingInside", false, 0xEE, 4, 0x8001'0000, 0xFED1'8000},
    {"WordThroughTheConfigPorts",  true,  0xF2, 2, 0xFED2,      0xFED2'C000},
};

class ChipsetRcbaMove : public ChipsetDevices, public ::testing::WithParamInterface<RcbaMove> {};

TEST_P(ChipsetRcbaMove, BlockFollowsEveryWriteThatReachesItsBase) {
  const RcbaMove& m = GetParam();
  ExpectUnclaimed();  // the old base, once the block has moved
  board.rcrb.Write(0x10, 4, 0x1122'3344);
  board.MmioWrite(kRcba, 4, 0xFED1'C001);
  ASSERT_EQ(Mmio32(0xFED1'C010), 0x1122'3344u);

  if (m.configPorts) {
    WriteIo(0xCF8, 4, 0x8000'F800 | (m.reg & 0xFC));
    WriteIo(static_cast<uint16_t>(0xCFC + (m.reg & 3)), m.bytes, m.value);
  } else {
    board.MmioWrite(Lpc(m.reg), m.bytes, m.value);
  }
  EXPECT_EQ(Mmio32(m.movedTo + 0x10), 0x1122'3344u);
  EXPECT_TRUE(LastClaimed());
  Mmio32(0xFED1'C010);
  EXPECT_FALSE(LastClaimed()) << "the old base no longer answers";

  // Registers the block is not decoded from leave it where it is.
  board.MmioWrite(Lpc(0xEC), 4, 0xFFFF'FFFF);
  board.MmioWrite(0xE00F'90F0, 4, 0xFEC0'0001);  // RCBA's offset in another function
  EXPECT_EQ(Mmio32(m.movedTo + 0x10), 0x1122'3344u);
}

INSTANTIATE_TEST_SUITE_P(Lpc, ChipsetRcbaMove, ::testing::ValuesIn(kRcbaMoves),
                         [](const auto& info) { return std::string(info.param.name); });

// CF8/CFC and the MMCONFIG window reach the same registers; the data port's byte lane
// picks the byte within the selected dword.
TEST_F(ChipsetDevices, ConfigMechanismOneAndMmconfigShareTheSpace) {
  WriteIo(0xCF8, 4, 0x8000'F884);
  WriteIo(0xCFC, 4, 0x007C'0281);
  EXPECT_EQ(Mmio32(0xE00F'8084), 0x007C'0281u);

  board.MmioWrite(0xE00F'8082, 2, 0x3C03);
  WriteIo(0xCF8, 4, 0x8000'F880);
  EXPECT_EQ(ReadIo(0xCFE, 2), 0x3C03u);
  WriteIo(0xCFD, 1, 0x5A);
  EXPECT_EQ(board.MmioRead(0xE00F'8081, 1), 0x5Au);

  // The readback of 0xF0 shows through both paths.
  board.pci.SetReadback32(sim::kLpcBridge, 0xF0, 0xFED2'0001);
  WriteIo(0xCF8, 4, 0x8000'F8F0);
  EXPECT_EQ(ReadIo(0xCFC, 4), 0xFED2'0001u);

  // Without the enable bit in CF8 the data port reaches no register.
  WriteIo(0xCF8, 4, 0x0000'F884);
  WriteIo(0xCFC, 4, 0x1111'1111);
  EXPECT_EQ(Mmio32(0xE00F'8084), 0x007C'0281u);
  EXPECT_EQ(board.configPorts.Selected(), 0x0000'F884u);
}

// Only bus 0 is modelled: the MMCONFIG window's other buses answer all ones and keep
// nothing written, and bus 0's registers do not show through them.
TEST_F(ChipsetDevices, MmconfigWindowBeyondBusZeroReadsAllOnes) {
  board.MmioWrite(0xE000'0040, 4, 0x1234'5678);
  board.MmioWrite(0xE010'0040, 4, 0x9ABC'DEF0);
  EXPECT_EQ(board.MmioRead(0xE010'0040, 4), 0xFFFF'FFFFu);
  EXPECT_EQ(board.MmioRead(0xEFFF'FFFF, 1), 0xFFu);
  EXPECT_EQ(board.MmioRead(0xE000'0040, 4), 0x1234'5678u);
  EXPECT_EQ(board.trace.Unclaimed(), 0u) << "the window answers every bus";
}

// GP_LVL reads the input level at the pins GP_IO_SEL makes inputs and the written level
// at the outputs; a power-on value (a strap) is there before any write.
TEST_F(ChipsetDevices, GpioLevelReadsInputsAtInputPins) {
  board.gpio.inputs = 0xA5A5'0F0F;
  board.gpio.SetPowerOn(GP_IO_SEL, 0x0000'FFFF);
  board.MmioWrite(0xE00F'8000 + GPIOBASE, 2, 0x0500);
  board.MmioWrite(0xE00F'8000 + GPIO_CNTL, 1, GPIO_EN);
  WriteIo(0x50C, 4, 0x1234'5678);
  EXPECT_EQ(ReadIo(0x50C, 4), 0x1234'0F0Fu);
  WriteIo(0x504, 4, 0xFFFF'0000);
  EXPECT_EQ(ReadIo(0x50C, 4), 0xA5A5'5678u);
  board.gpio.present = false;
  ExpectUnclaimed();
  ReadIo(0x50C, 4);
  EXPECT_FALSE(LastClaimed()) << "a board without the block";
}

class SuperIo : public ChipsetDevices {};

TEST_F(SuperIo, EntryKeyTwiceOpensConfigurationAndExitKeyClosesIt) {
  ExpectUnclaimed();  // what the chip refuses outside configuration mode
  sim::SuperIoChip& chip = board.superIo4E;
  WriteIo(0x4E, 1, 0x25);
  EXPECT_FALSE(LastClaimed()) << "a write other than the entry key, refused";
  WriteIo(0x4F, 1, 0x01);
  EXPECT_FALSE(LastClaimed()) << "a data write outside configuration mode, refused";
  EXPECT_TRUE(chip.GlobalRegisters().empty()) << "ignored outside configuration mode";

  WriteIo(0x4E, 1, 0x77);
  EXPECT_TRUE(LastClaimed());
  WriteIo(0x4E, 1, 0x25);  // an interrupted key
  EXPECT_FALSE(LastClaimed());
  WriteIo(0x4E, 1, 0x77);
  EXPECT_FALSE(chip.configMode);
  WriteIo(0x4E, 1, 0x77);
  EXPECT_TRUE(chip.configMode);

  WriteIo(0x4E, 1, 0x25);
  WriteIo(0x4F, 1, 0x01);
  EXPECT_EQ(ReadIo(0x4F, 1), 0x01u);
  WriteIo(0x4E, 1, 0xAA);
  EXPECT_FALSE(chip.configMode);
  EXPECT_EQ(chip.index, 0x25);
  EXPECT_EQ(chip.GlobalRegisters(), (std::map<uint8_t, uint8_t>{
                                        {0x25, 0x01}
  }));
  EXPECT_TRUE(board.superIo2E.GlobalRegisters().empty()) << "the other chip saw nothing";
  EXPECT_EQ(board.trace.Unclaimed(), 3u);
}

// A scenario's chips: where they answer and with which key; an absent chip claims nothing.
TEST_F(SuperIo, ConfiguredChipAnswersAtItsPortWithItsKey) {
  ExpectUnclaimed();
  board.superIo2E.Configure(true, 0x164E, 0x55);
  board.superIo4E.Configure(false, 0x4E, 0x77);
  WriteIo(0x4E, 1, 0x77);
  EXPECT_FALSE(LastClaimed()) << "no chip at 0x4E";
  WriteIo(0x2E, 1, 0x87);
  EXPECT_FALSE(LastClaimed()) << "the first chip moved away from 0x2E";
  WriteIo(0x164E, 1, 0x87);
  EXPECT_FALSE(LastClaimed()) << "the old key opens nothing";
  WriteIo(0x164E, 1, 0x55);
  WriteIo(0x164E, 1, 0x55);
  EXPECT_TRUE(board.superIo2E.configMode);
  WriteIo(0x164E, 1, 0x07);
  WriteIo(0x164F, 1, 0x02);
  EXPECT_EQ(board.superIo2E.logicalDevice, 0x02);
  board.Reset();
  EXPECT_TRUE(board.superIo4E.Present()) << "a reset board has the default chips";
  EXPECT_EQ(board.superIo2E.IndexPort(), 0x2E);
}

TEST_F(SuperIo, LogicalDeviceNumberSelectsWhichRegistersAnIndexReaches) {
  sim::SuperIoChip& chip = board.superIo2E;
  WriteIo(0x2E, 1, 0x87);
  WriteIo(0x2E, 1, 0x87);
  for (uint8_t device : {0x0A, 0x0B}) {
    WriteIo(0x2E, 1, 0x07);
    WriteIo(0x2F, 1, device);
    WriteIo(0x2E, 1, 0xE6);
    WriteIo(0x2F, 1, device + 1);
  }

  EXPECT_TRUE(chip.configMode);
  EXPECT_EQ(chip.logicalDevice, 0x0B);
  EXPECT_EQ(chip.index, 0xE6);
  EXPECT_EQ(chip.DeviceRegisters(), (std::map<uint8_t, std::map<uint8_t, uint8_t>>{
                                        {0x0A, {{0xE6, 0x0B}}},
                                        {0x0B, {{0xE6, 0x0C}}}
  }));
  EXPECT_EQ(ReadIo(0x2F, 1), 0x0Cu);
}

}  // namespace
