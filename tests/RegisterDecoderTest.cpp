// The register decoder: every kind of access a trace holds, turned into the registers it
// reaches and their bits as the register map names them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/RegisterDecoder.h"

namespace {

// Widths are in bits and the port serves as the address. Ports 0xCFC to 0xCFF reach the
// configuration register that an earlier write to 0xCF8 selected, so the meaning of such an access
// depends on what came before.
sim::RegisterAccess Io(bool write, uint8_t width, uint16_t port, uint32_t value) {
  return {.io = true, .write = write, .width = width, .address = port, .value = value};
}

// A memory access carries its full address and needs no earlier selection: 0xE00E'F0DC is offset
// 0xE'F0DC in the configuration window, where 0xEF is device 29, function 7, and 0xDC the
// register.
sim::RegisterAccess Mmio(bool write, uint8_t width, uint32_t address, uint32_t value) {
  return {.io = false, .write = write, .width = width, .address = address, .value = value};
}

// An empty decoded text means that the access reaches nothing the register map covers.
struct DecodeCase {
  const char* name;
  std::vector<sim::RegisterAccess> before;  // accesses the decoder sees first
  sim::RegisterAccess access;
  const char* decoded;
};

// 0x8000'F880 selects device 31, function 0, register 0x80. A dword at 0xCFC then covers two
// 16-bit registers: of 0x2C01'0000 the low half goes to LPC_IO_DEC at 0x80 and the high half to
// LPC_EN at 0x82. Port 0xCFE is two bytes further on, so it reaches LPC_EN alone. In 0x3401, bits
// 10 to 12 hold 5, hence SLP_TYP=0x5. An index such as GCS[0] gives the byte at which an access
// narrower than its register starts. A byte at 0xCF9 is the reset control, although it lies within
// the dword at 0xCF8.
const DecodeCase kDecodeCases[] = {
    {"ConfigDwordCoversTwoRegisters",
     {Io(true, 32, 0xCF8, 0x8000'F880)},
     Io(true,                                                                          32, 0xCFC,       0x2C01'0000),
     "0:31.0 LPC_IO_DEC <- 0x0000, LPC_EN <- 0x2C01 (COMA KBC MC CNF2)"                                                                                           },
    {"ConfigAddressNamesTheDword",
     {},
     Io(true,                                                                          32, 0xCF8,       0x8000'F880),
     "CONFIG_ADDRESS <- 0:31.0 0x80 (LPC_IO_DEC LPC_EN)"                                                                                                          },
    {"ByteLaneSelectsTheRegister",
     {Io(true, 32, 0xCF8, 0x8000'F880)},
     Io(false,                                                                         16, 0xCFE,       0x3C03),
     "0:31.0 LPC_EN -> 0x3C03 (COMA COMB KBC MC CNF1 CNF2)"                                                                                                       },
    {"LastConfigAddressCounts",
     {Io(true, 32, 0xCF8, 0x8000'F880), Io(true, 32, 0xCF8, 0x8000'F884)},
     Io(true,                                                                          32, 0xCFC,       0x007C'0281),
     "0:31.0 GEN1_DEC <- 0x007C0281 (GEN_EN IOBAR=0x280 IOADDR_MASK=0x7C)"                                                                                        },
    {"ConfigDataWithoutAFunction",
     {},
     Io(false,                                                                         32, 0xCFC,       0xFFFF'FFFF),
     "CONFIG_DATA -> 0xFFFFFFFF (no function selected)"                                                                                                           },
    {"MmconfigHostBridge",
     {},
     Mmio(false,                                                                       16, 0xE000'00B0, 0x7F01),
     "0:0.0 TOLUD -> 0x7F01 (TOLUD=0x7F000000)"                                                                                                                   },
    {"MmconfigUnnamedRegister",
     {},
     Mmio(true,                                                                        32, 0xE00E'F0DC, 0x8800'0000),
     "0:29.7 0xDC <- 0x88000000"                                                                                                                                  },
    {"ChipsetBlockByteOfARegister",
     {},
     Mmio(true,                                                                        8,  0xFED1'F410, 0x20),
     "RCRB GCS[0] <- 0x20 (FME)"                                                                                                                                  },
    {"ChipsetBlockUnnamedOffset",
     {},
     Mmio(true,                                                                        32, 0xFED1'F1FF, 0x3),
     "RCRB 0x31FF <- 0x00000003"                                                                                                                                  },
    {"PmControlField",
     {},
     Io(true,                                                                          16, 0x404,       0x3401),
     "PM PM1_CNT[0] <- 0x3401 (SCI_EN SLP_TYP=0x5 SLP_EN)"                                                                                                        },
    {"PmStatusBits",
     {},
     Io(false,                                                                         16, 0x400,       0x8401),
     "PM PM1_STS -> 0x8401 (TMROF_STS RTC_STS WAK_STS)"                                                                                                           },
    {"GpioBlockRegister",             {},                                  Io(true,    32, 0x50C,       0xFFDD'7E03), "GPIO GP_LVL <- 0xFFDD7E03"                 },
    {"ResetControl",                  {},                                  Io(true,    8,  0xCF9,       0x0E),        "RST_CNT <- 0x0E (SYS_RST RST_CPU FULL_RST)"},
    {"PortOutsideTheMap",             {},                                  Io(true,    8,  0x80,        0x12),        ""                                          },
    {"MemoryOutsideTheMap",           {},                                  Mmio(false, 32, 0x0010'0000, 0),           ""                                          },
};

class RegisterDecoderCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RegisterDecoderCases, NamesTheRegistersAndBits) {
  // Each case gets a new decoder, because the selected configuration address is kept between
  // calls. ConfigDataWithoutAFunction depends on starting with none.
  sim::RegisterDecoder decoder;
  for (const sim::RegisterAccess& a : GetParam().before) {
    // The text is dropped; the call matters for the address it leaves selected. With two writes to
    // 0xCF8 the later one holds, so data goes to 0x84 and not 0x80.
    decoder.Decode(a);
  }
  EXPECT_EQ(decoder.Decode(GetParam().access), GetParam().decoded);
}

// GoogleTest needs names that are unique and made of letters, digits and underscores, so a new
// row's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Accesses, RegisterDecoderCases, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A field's value is shown in its own units; a flag only when set; nothing for zero.
TEST(RegisterDecoder, DescribesARegisterValue) {
  const REGISTER_NAME* lpcEn = sim::PciRegisterName(31, 0, LPC_EN);
  // The lookup gives null for an offset without a name, so the pointer is checked before it is
  // dereferenced.
  ASSERT_NE(lpcEn, nullptr);
  // 0x2C01 has bits 0, 10, 11 and 13 set, and the names follow from the lowest bit to the highest:
  // COMA, KBC, MC, CNF2.
  EXPECT_EQ(sim::DescribeRegister(*lpcEn, 0x2C01), "LPC_EN 0x2C01 (COMA KBC MC CNF2)");
  // With no bit set the parentheses go too, not just the names inside them.
  EXPECT_EQ(sim::DescribeRegister(*lpcEn, 0), "LPC_EN 0x0000");
  // An offset inside a register finds the register that contains it: GEN1_DEC is four bytes wide,
  // so its third byte still gives its name.
  const REGISTER_NAME* byteInside = sim::PciRegisterName(31, 0, GEN1_DEC + 2);
  ASSERT_NE(byteInside, nullptr);
  // Name is a C string, so the characters are compared, not the pointers.
  EXPECT_STREQ(byteInside->Name, "GEN1_DEC");
  // Names belong to one function of one device, and an offset that has none there gives null, not
  // the nearest register.
  EXPECT_EQ(sim::PciRegisterName(29, 0, 0xCA), nullptr);
}

}  // namespace
