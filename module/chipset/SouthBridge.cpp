#include "SouthBridge.h"

#include "ChipsetAddresses.h"
#include "RegisterRow.h"

namespace {

// Where a row's register lives: in a bus-0 function's configuration space, at an offset
// in the MMCONFIG window, or in the chipset register block, at an offset from its base.
enum class Space : UINT8 { Config, Block };

enum class Operation : UINT8 {
  Write,            // writes Value
  ReadModifyWrite,  // reads, then writes (value read AND Mask) OR Value at the same width
  Probe,            // reads once; the value decides whether the conditional rows run
};

// Rows that run only when the probed byte has kProbeBit set.
enum class Condition : UINT8 { Always, ProbeBitSet };

// One access as the hardware's list gives it.
struct CHIPSET_REGISTER_ROW {
  Space Where;
  UINT32 Width;     // 8, 16 or 32
  UINT32 Location;  // offset from PcieConfigBase, or from the chipset register block's base
  Operation Op;
  Condition When;
  UINT32 Mask;
  UINT32 Value;
};

constexpr UINT8 kProbeBit = 0x20;

using enum Space;
using enum Operation;
using enum Condition;

// Register r of bus 0, device d, function f, as an offset in the MMCONFIG window.
constexpr UINT32 Bus0(UINT32 Device, UINT32 Function, UINT32 Register) {
  return PciExpressAddress(0, Device, Function, Register) - PcieConfigBase;
}

// The accesses in the order the hardware takes them; each row runs exactly once, even
// where it sets bits that an earlier row already set.
// clang-format off
constexpr CHIPSET_REGISTER_ROW mChipsetEarlyRegisters[] = {
    // Chipset register block at 0xFED1C000, enabled; every block row below finds it
    // through this register again.
    {Config, 32, Bus0(31, 0, 0xF0), Write,           Always,      0x0000'0000, 0xFED1'C001},
    {Config, 16, Bus0(31, 0, 0x80), ReadModifyWrite, Always,      0xFC88,      0x0010},
    {Config, 16, Bus0(31, 0, 0x82), Write,           Always,      0x0000,      0x3C03},
    // GPIO base and decode first, then the ACPI base and decode.
    {Config, 16, Bus0(31, 0, 0x48), Write,           Always,      0x0000,      GpioBase},
    {Config, 8,  Bus0(31, 0, 0x4C), ReadModifyWrite, Always,      0xFF,        0x10},
    {Config, 16, Bus0(31, 0, 0x40), Write,           Always,      0x0000,      PmBase},
    {Config, 8,  Bus0(31, 0, 0x44), ReadModifyWrite, Always,      0xFF,        0x80},
    {Block,  32, 0x3400,            ReadModifyWrite, Always,      0xFFFF'FFFF, 0x0000'0004},
    {Block,  32, 0x3410,            ReadModifyWrite, Always,      0xFFFF'FFFF, 0x0000'0020},
    {Config, 8,  Bus0(30, 0, 0x1B), Write,           Always,      0x00,        0x20},
    {Config, 32, Bus0(31, 2, 0x94), ReadModifyWrite, Always,      0xFFFF'FFFF, 0x0000'0180},
    {Config, 32, Bus0(29, 7, 0xDC), ReadModifyWrite, Always,      0xFFFF'FFFF, 0x8800'0000},
    // Two separate read-modify-writes of the same register.
    {Config, 32, Bus0(29, 7, 0xFC), ReadModifyWrite, Always,      0xFFFF'FFFF, 0x2002'0000},
    {Config, 32, Bus0(29, 7, 0xFC), ReadModifyWrite, Always,      0xFFFF'FFFB, 0x0000'0008},
    {Config, 8,  Bus0(29, 7, 0x84), ReadModifyWrite, Always,      0xFF,        0x10},
    {Config, 8,  Bus0(29, 0, 0xCA), Write,           Always,      0x00,        0x01},
    {Config, 8,  Bus0(29, 1, 0xCA), Write,           Always,      0x00,        0x01},
    {Config, 8,  Bus0(29, 2, 0xCA), Write,           Always,      0x00,        0x01},
    {Config, 8,  Bus0(29, 3, 0xCA), Write,           Always,      0x00,        0x01},
    {Config, 8,  Bus0(31, 0, 0xAD), ReadModifyWrite, Always,      0xFF,        0x03},
    {Block,  8,  0x0014,            Write,           Always,      0x00,        0x01},
    {Block,  8,  0x001C,            Write,           Always,      0x00,        0x12},
    {Block,  32, 0x341C,            ReadModifyWrite, Always,      0xFFFF'FFFF, 0xC008'0007},
    // Unaligned on purpose: the dword covers bytes 0x31FF to 0x3202.
    {Block,  32, 0x31FF,            ReadModifyWrite, Always,      0xFFFF'FFFF, 0x0000'0003},
    // The low byte of the 32-bit register at 0x3410.
    {Block,  8,  0x3410,            ReadModifyWrite, Always,      0xBF,        0x00},
    {Block,  32, 0x3410,            ReadModifyWrite, Always,      0xFFFF'FFFB, 0x0000'0000},
    {Block,  32, 0x0088,            Write,           Always,      0x0000'0000, 0x0011'D000},
    {Block,  32, 0x01F4,            Write,           Always,      0x0000'0000, 0x8600'0040},
    {Block,  32, 0x0214,            Write,           Always,      0x0000'0000, 0x1003'0509},
    {Block,  32, 0x0218,            Write,           Always,      0x0000'0000, 0x0002'0504},
    {Block,  8,  0x0220,            Write,           Always,      0x00,        0xC5},
    {Block,  32, 0x3430,            ReadModifyWrite, Always,      0xFFFF'FFFD, 0x0000'0001},
    {Block,  32, 0x2034,            ReadModifyWrite, Always,      0xFFF5'FFFF, 0x0005'0000},
    {Block,  32, 0x3418,            ReadModifyWrite, Always,      0xFFFF'FFFF, 0x0000'0063},
    {Block,  8,  0x01AA,            Probe,           Always,      0x00,        0x00},
    {Block,  32, 0x2024,            ReadModifyWrite, ProbeBitSet, 0x001F'FFFF, 0x0060'0000},
    {Block,  16, 0x20C4,            ReadModifyWrite, ProbeBitSet, 0xFFFF,      0x8000},
    {Block,  16, 0x20E4,            ReadModifyWrite, ProbeBitSet, 0xFFFF,      0x8000},
    // The masks keep bits 0 to 6 only: bits 8 to 15 are cleared on purpose.
    {Block,  16, 0x3E08,            ReadModifyWrite, Always,      0x007F,      0x0080},
    {Block,  16, 0x3E48,            ReadModifyWrite, Always,      0x007F,      0x0080},
    {Block,  16, 0x3E0E,            ReadModifyWrite, Always,      0x007F,      0x0080},
    {Block,  16, 0x3E4E,            ReadModifyWrite, Always,      0x007F,      0x0080},
    // Mask 0: read, then 0x2002 whatever was read. The bytes that follow are set again
    // at their own width although earlier rows already set them.
    {Config, 16, Bus0(29, 7, 0xFE), ReadModifyWrite, Always,      0x0000,      0x2002},
    {Config, 8,  Bus0(29, 7, 0xDF), ReadModifyWrite, Always,      0xFF,        0x88},
    {Config, 8,  Bus0(29, 7, 0xFE), ReadModifyWrite, Always,      0xFF,        0x02},
    {Config, 8,  Bus0(29, 7, 0xFF), ReadModifyWrite, Always,      0xFF,        0x20},
};
// clang-format on

// The table as the image holds it, packed when the module is compiled: 8 bytes a row, the
// small columns and the mask's place in a list of the distinct masks sharing one word. A
// mask is kept with ones above the row's width, which the read leaves zero and the write
// drops, so the all-ones masks of every width are one entry.
struct PACKED_REGISTER_ROW {
  UINT32 Where : 1;
  UINT32 Width : 2;  // ACCESS_WIDTH
  UINT32 Location : 20;
  UINT32 Op : 2;
  UINT32 When : 1;
  UINT32 MaskIndex : 6;
  UINT32 Value;
};
static_assert(sizeof(PACKED_REGISTER_ROW) == 8);

consteval UINT32 WidenedMask(const CHIPSET_REGISTER_ROW& Row) {
  return Row.Mask | ~AccessWidthMask(Row.Width);
}

constexpr UINTN kRegisterRowCount = sizeof(mChipsetEarlyRegisters) / sizeof(mChipsetEarlyRegisters[0]);

consteval DISTINCT_VALUES<kRegisterRowCount> DistinctRegisterMasks() {
  DISTINCT_VALUES<kRegisterRowCount> masks{};
  for (const CHIPSET_REGISTER_ROW& row : mChipsetEarlyRegisters) {
    if (row.Op == ReadModifyWrite) {
      masks.Add(WidenedMask(row));
    }
  }
  return masks;
}
constexpr DISTINCT_VALUES<kRegisterRowCount> kRegisterMasks = DistinctRegisterMasks();

struct PACKED_REGISTER_TABLE {
  UINT32 Masks[kRegisterMasks.Count];
  PACKED_REGISTER_ROW Rows[kRegisterRowCount];
};

consteval PACKED_REGISTER_TABLE PackRegisterRows() {
  PACKED_REGISTER_TABLE table{};
  for (UINTN i = 0; i < kRegisterMasks.Count; ++i) {
    table.Masks[i] = kRegisterMasks.Values[i];
  }
  for (UINTN i = 0; i < kRegisterRowCount; ++i) {
    const CHIPSET_REGISTER_ROW& row = mChipsetEarlyRegisters[i];
    table.Rows[i].Where = static_cast<UINT32>(row.Where);
    table.Rows[i].Width = EncodeAccessWidth(row.Width);
    table.Rows[i].Location = FitsInBits(row.Location, 20);
    table.Rows[i].Op = static_cast<UINT32>(row.Op);
    table.Rows[i].When = static_cast<UINT32>(row.When);
    table.Rows[i].MaskIndex = row.Op == ReadModifyWrite ? kRegisterMasks.IndexOf(WidenedMask(row)) : 0;
    table.Rows[i].Value = row.Value;
  }
  return table;
}
constexpr PACKED_REGISTER_TABLE kChipsetEarlyTable = PackRegisterRows();

// The address of one access. A block register's address comes from register 0xF0 read
// afresh each time, so a block read-modify-write reads 0xF0 before its read and again
// before its write.
UINT32 AccessAddress(const PACKED_REGISTER_ROW& Row) {
  return (Row.Where == static_cast<UINT32>(Block) ? RootComplexBase() : PcieConfigBase) +
         Row.Location;
}

}  // namespace

EFI_STATUS InitChipsetEarly(const EFI_PEI_SERVICES** /*PeiServices*/) {
  UINT32 probed = 0;
  for (const PACKED_REGISTER_ROW& row : kChipsetEarlyTable.Rows) {
    // The conditional group runs only when the probed byte has its bit set.
    if (row.When == static_cast<UINT32>(ProbeBitSet) && (probed & kProbeBit) == 0) {
      continue;
    }
    const auto width = static_cast<ACCESS_WIDTH>(row.Width);
    switch (static_cast<Operation>(row.Op)) {
      case Write:
        MmioWrite(width, AccessAddress(row), row.Value);
        break;
      case ReadModifyWrite: {
        UINT32 value = MmioRead(width, AccessAddress(row)) & kChipsetEarlyTable.Masks[row.MaskIndex];
        MmioWrite(width, AccessAddress(row), value | row.Value);
        break;
      }
      case Probe:
        probed = MmioRead(width, AccessAddress(row));
        break;
    }
  }
  // Nothing read back is checked: the settings cannot fail.
  return EFI_SUCCESS;
}
