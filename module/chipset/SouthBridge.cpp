#include "SouthBridge.h"

#include "ChipsetAddresses.h"

namespace {

// Where a row's register lives: in a bus-0 function's configuration space, at its
// MMCONFIG address, or in the chipset register block, at an offset from the block's base.
enum class Space : UINT8 { Config, Block };

enum class Operation : UINT8 {
  Write,            // writes Value
  ReadModifyWrite,  // reads, then writes (value read AND Mask) OR Value at the same width
  Probe,            // reads once; the value decides whether the conditional rows run
};

// Rows that run only when the probed byte has kProbeBit set.
enum class Condition : UINT8 { Always, ProbeBitSet };

struct CHIPSET_REGISTER_ROW {
  Space Where;
  UINT8 Width;
  UINT32 Location;  // MMCONFIG address, or offset in the chipset register block
  Operation Op;
  UINT32 Mask;
  UINT32 Value;
  Condition When;
};

constexpr UINT8 kProbeBit = 0x20;

using enum Space;
using enum Operation;
using enum Condition;

// Register r of bus 0, device d, function f, at its MMCONFIG address.
constexpr UINT32 Bus0(UINT32 Device, UINT32 Function, UINT32 Register) {
  return PciExpressAddress(0, Device, Function, Register);
}

// The accesses in the order the hardware takes them; each row runs exactly once, even
// where it sets bits that an earlier row already set.
// clang-format off
constexpr CHIPSET_REGISTER_ROW mChipsetEarlyRegisters[] = {
    // Chipset register block at 0xFED1C000, enabled; every block row below finds it
    // through this register again.
    {Config, 32, Bus0(31, 0, 0xF0), Write,           0x0000'0000, 0xFED1'C001, Always},
    {Config, 16, Bus0(31, 0, 0x80), ReadModifyWrite, 0xFC88,      0x0010,      Always},
    {Config, 16, Bus0(31, 0, 0x82), Write,           0x0000,      0x3C03,      Always},
    // GPIO base and decode first, then the ACPI base and decode.
    {Config, 16, Bus0(31, 0, 0x48), Write,           0x0000,      GpioBase,    Always},
    {Config, 8,  Bus0(31, 0, 0x4C), ReadModifyWrite, 0xFF,        0x10,        Always},
    {Config, 16, Bus0(31, 0, 0x40), Write,           0x0000,      PmBase,      Always},
    {Config, 8,  Bus0(31, 0, 0x44), ReadModifyWrite, 0xFF,        0x80,        Always},
    {Block,  32, 0x3400,            ReadModifyWrite, 0xFFFF'FFFF, 0x0000'0004, Always},
    {Block,  32, 0x3410,            ReadModifyWrite, 0xFFFF'FFFF, 0x0000'0020, Always},
    {Config, 8,  Bus0(30, 0, 0x1B), Write,           0x00,        0x20,        Always},
    {Config, 32, Bus0(31, 2, 0x94), ReadModifyWrite, 0xFFFF'FFFF, 0x0000'0180, Always},
    {Config, 32, Bus0(29, 7, 0xDC), ReadModifyWrite, 0xFFFF'FFFF, 0x8800'0000, Always},
    // Two separate read-modify-writes of the same register.
    {Config, 32, Bus0(29, 7, 0xFC), ReadModifyWrite, 0xFFFF'FFFF, 0x2002'0000, Always},
    {Config, 32, Bus0(29, 7, 0xFC), ReadModifyWrite, 0xFFFF'FFFB, 0x0000'0008, Always},
    {Config, 8,  Bus0(29, 7, 0x84), ReadModifyWrite, 0xFF,        0x10,        Always},
    {Config, 8,  Bus0(29, 0, 0xCA), Write,           0x00,        0x01,        Always},
    {Config, 8,  Bus0(29, 1, 0xCA), Write,           0x00,        0x01,        Always},
    {Config, 8,  Bus0(29, 2, 0xCA), Write,           0x00,        0x01,        Always},
    {Config, 8,  Bus0(29, 3, 0xCA), Write,           0x00,        0x01,        Always},
    {Config, 8,  Bus0(31, 0, 0xAD), ReadModifyWrite, 0xFF,        0x03,        Always},
    {Block,  8,  0x0014,            Write,           0x00,        0x01,        Always},
    {Block,  8,  0x001C,            Write,           0x00,        0x12,        Always},
    {Block,  32, 0x341C,            ReadModifyWrite, 0xFFFF'FFFF, 0xC008'0007, Always},
    // Unaligned on purpose: the dword covers bytes 0x31FF to 0x3202.
    {Block,  32, 0x31FF,            ReadModifyWrite, 0xFFFF'FFFF, 0x0000'0003, Always},
    // The low byte of the 32-bit register at 0x3410.
    {Block,  8,  0x3410,            ReadModifyWrite, 0xBF,        0x00,        Always},
    {Block,  32, 0x3410,            ReadModifyWrite, 0xFFFF'FFFB, 0x0000'0000, Always},
    {Block,  32, 0x0088,            Write,           0x0000'0000, 0x0011'D000, Always},
    {Block,  32, 0x01F4,            Write,           0x0000'0000, 0x8600'0040, Always},
    {Block,  32, 0x0214,            Write,           0x0000'0000, 0x1003'0509, Always},
    {Block,  32, 0x0218,            Write,           0x0000'0000, 0x0002'0504, Always},
    {Block,  8,  0x0220,            Write,           0x00,        0xC5,        Always},
    {Block,  32, 0x3430,            ReadModifyWrite, 0xFFFF'FFFD, 0x0000'0001, Always},
    {Block,  32, 0x2034,            ReadModifyWrite, 0xFFF5'FFFF, 0x0005'0000, Always},
    {Block,  32, 0x3418,            ReadModifyWrite, 0xFFFF'FFFF, 0x0000'0063, Always},
    {Block,  8,  0x01AA,            Probe,           0x00,        0x00,        Always},
    {Block,  32, 0x2024,            ReadModifyWrite, 0x001F'FFFF, 0x0060'0000, ProbeBitSet},
    {Block,  16, 0x20C4,            ReadModifyWrite, 0xFFFF,      0x8000,      ProbeBitSet},
    {Block,  16, 0x20E4,            ReadModifyWrite, 0xFFFF,      0x8000,      ProbeBitSet},
    // The masks keep bits 0 to 6 only: bits 8 to 15 are cleared on purpose.
    {Block,  16, 0x3E08,            ReadModifyWrite, 0x007F,      0x0080,      Always},
    {Block,  16, 0x3E48,            ReadModifyWrite, 0x007F,      0x0080,      Always},
    {Block,  16, 0x3E0E,            ReadModifyWrite, 0x007F,      0x0080,      Always},
    {Block,  16, 0x3E4E,            ReadModifyWrite, 0x007F,      0x0080,      Always},
    // Mask 0: read, then 0x2002 whatever was read. The bytes that follow are set again
    // at their own width although earlier rows already set them.
    {Config, 16, Bus0(29, 7, 0xFE), ReadModifyWrite, 0x0000,      0x2002,      Always},
    {Config, 8,  Bus0(29, 7, 0xDF), ReadModifyWrite, 0xFF,        0x88,        Always},
    {Config, 8,  Bus0(29, 7, 0xFE), ReadModifyWrite, 0xFF,        0x02,        Always},
    {Config, 8,  Bus0(29, 7, 0xFF), ReadModifyWrite, 0xFF,        0x20,        Always},
};
// clang-format on

UINT32 ReadRegister(UINT8 Width, UINT32 Address) {
  switch (Width) {
    case 8:
      return MmioRead8(Address);
    case 16:
      return MmioRead16(Address);
    default:
      return MmioRead32(Address);
  }
}

VOID WriteRegister(UINT8 Width, UINT32 Address, UINT32 Value) {
  switch (Width) {
    case 8:
      MmioWrite8(Address, static_cast<UINT8>(Value));
      break;
    case 16:
      MmioWrite16(Address, static_cast<UINT16>(Value));
      break;
    default:
      MmioWrite32(Address, Value);
      break;
  }
}

// The address of one access. A block register's address comes from register 0xF0 read
// afresh each time, so a block read-modify-write reads 0xF0 before its read and again
// before its write.
UINT32 AccessAddress(const CHIPSET_REGISTER_ROW& Row) {
  return Row.Where == Block ? RootComplexBase() + Row.Location : Row.Location;
}

}  // namespace

EFI_STATUS InitChipsetEarly(const EFI_PEI_SERVICES** /*PeiServices*/) {
  UINT32 probed = 0;
  for (const CHIPSET_REGISTER_ROW& row : mChipsetEarlyRegisters) {
    // The conditional group runs only when the probed byte has its bit set.
    if (row.When == ProbeBitSet && (probed & kProbeBit) == 0) {
      continue;
    }
    switch (row.Op) {
      case Write:
        WriteRegister(row.Width, AccessAddress(row), row.Value);
        break;
      case ReadModifyWrite: {
        UINT32 value = ReadRegister(row.Width, AccessAddress(row));
        WriteRegister(row.Width, AccessAddress(row), (value & row.Mask) | row.Value);
        break;
      }
      case Probe:
        probed = ReadRegister(row.Width, AccessAddress(row));
        break;
    }
  }
  // Nothing read back is checked: the settings cannot fail.
  return EFI_SUCCESS;
}
