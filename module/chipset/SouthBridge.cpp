#include "SouthBridge.h"

#include "../platform/RegisterMap.h"
#include "RegisterRow.h"

namespace {

using enum REGISTER_SPACE;
using enum REGISTER_OPERATION;
using enum REGISTER_CONDITION;

// Register r of bus 0, device d, function f, as an offset in the MMCONFIG window.
constexpr UINT32 Bus0(UINT32 Device, UINT32 Function, UINT32 Register) {
  return PciExpressAddress(0, Device, Function, Register) - PcieConfigBase;
}

// The accesses in the order the hardware takes them; each row runs exactly once, even
// where it sets bits that an earlier row already set.
// clang-format off
constexpr REGISTER_ACCESS mChipsetEarlyRegisters[] = {
    // Chipset register block at 0xFED1C000, enabled; every block row below finds it
    // through this register again.
    {Config,  32,  Bus0(31, 0, RCBA),        Write,            Always,       0x0000'0000, RootComplexBlockBase | RCBA_EN},
    {Config,  16,  Bus0(31, 0, LPC_IO_DEC),  ReadModifyWrite,  Always,       0xFC88,      0x0010},
    {Config,  16,  Bus0(31, 0, LPC_EN),      Write,            Always,       0x0000,      0x3C03},
    // GPIO base and decode first, then the ACPI base and decode.
    {Config,  16,  Bus0(31, 0, GPIOBASE),    Write,            Always,       0x0000,      GpioBase},
    {Config,  8,   Bus0(31, 0, GPIO_CNTL),   ReadModifyWrite,  Always,       0xFF,        0x10},
    {Config,  16,  Bus0(31, 0, PMBASE),      Write,            Always,       0x0000,      PmBase},
    {Config,  8,   Bus0(31, 0, ACPI_CNTL),   ReadModifyWrite,  Always,       0xFF,        0x80},
    {Block,   32,  RC,                       ReadModifyWrite,  Always,       0xFFFF'FFFF, 0x0000'0004},
    {Block,   32,  GCS,                      ReadModifyWrite,  Always,       0xFFFF'FFFF, 0x0000'0020},
    {Config,  8,   Bus0(30, 0, 0x1B),        Write,            Always,       0x00,        0x20},
    {Config,  32,  Bus0(31, 2, 0x94),        ReadModifyWrite,  Always,       0xFFFF'FFFF, 0x0000'0180},
    {Config,  32,  Bus0(29, 7, 0xDC),        ReadModifyWrite,  Always,       0xFFFF'FFFF, 0x8800'0000},
    // Two separate read-modify-writes of the same register.
    {Config,  32,  Bus0(29, 7, 0xFC),        ReadModifyWrite,  Always,       0xFFFF'FFFF, 0x2002'0000},
    {Config,  32,  Bus0(29, 7, 0xFC),        ReadModifyWrite,  Always,       0xFFFF'FFFB, 0x0000'0008},
    {Config,  8,   Bus0(29, 7, 0x84),        ReadModifyWrite,  Always,       0xFF,        0x10},
    {Config,  8,   Bus0(29, 0, 0xCA),        Write,            Always,       0x00,        0x01},
    {Config,  8,   Bus0(29, 1, 0xCA),        Write,            Always,       0x00,        0x01},
    {Config,  8,   Bus0(29, 2, 0xCA),        Write,            Always,       0x00,        0x01},
    {Config,  8,   Bus0(29, 3, 0xCA),        Write,            Always,       0x00,        0x01},
    {Config,  8,   Bus0(31, 0, 0xAD),        ReadModifyWrite,  Always,       0xFF,        0x03},
    {Block,   8,   0x0014,                   Write,            Always,       0x00,        0x01},
    {Block,   8,   0x001C,                   Write,            Always,       0x00,        0x12},
    {Block,   32,  CG,                       ReadModifyWrite,  Always,       0xFFFF'FFFF, 0xC008'0007},
    // Unaligned on purpose: the dword covers bytes 0x31FF to 0x3202.
    {Block,   32,  0x31FF,                   ReadModifyWrite,  Always,       0xFFFF'FFFF, 0x0000'0003},
    // The low byte of the 32-bit register GCS.
    {Block,   8,   GCS,                      ReadModifyWrite,  Always,       0xBF,        0x00},
    {Block,   32,  GCS,                      ReadModifyWrite,  Always,       0xFFFF'FFFB, 0x0000'0000},
    {Block,   32,  0x0088,                   Write,            Always,       0x0000'0000, 0x0011'D000},
    {Block,   32,  0x01F4,                   Write,            Always,       0x0000'0000, 0x8600'0040},
    {Block,   32,  0x0214,                   Write,            Always,       0x0000'0000, 0x1003'0509},
    {Block,   32,  0x0218,                   Write,            Always,       0x0000'0000, 0x0002'0504},
    {Block,   8,   0x0220,                   Write,            Always,       0x00,        0xC5},
    {Block,   32,  0x3430,                   ReadModifyWrite,  Always,       0xFFFF'FFFD, 0x0000'0001},
    {Block,   32,  0x2034,                   ReadModifyWrite,  Always,       0xFFF5'FFFF, 0x0005'0000},
    {Block,   32,  FD,                       ReadModifyWrite,  Always,       0xFFFF'FFFF, 0x0000'0063},
    {Block,   8,   0x01AA,                   Probe,            Always,       0x00,        0x00},
    {Block,   32,  0x2024,                   ReadModifyWrite,  ProbeBitSet,  0x001F'FFFF, 0x0060'0000},
    {Block,   16,  0x20C4,                   ReadModifyWrite,  ProbeBitSet,  0xFFFF,      0x8000},
    {Block,   16,  0x20E4,                   ReadModifyWrite,  ProbeBitSet,  0xFFFF,      0x8000},
    // The masks keep bits 0 to 6 only: bits 8 to 15 are cleared on purpose.
    {Block,   16,  0x3E08,                   ReadModifyWrite,  Always,       0x007F,      0x0080},
    {Block,   16,  0x3E48,                   ReadModifyWrite,  Always,       0x007F,      0x0080},
    {Block,   16,  0x3E0E,                   ReadModifyWrite,  Always,       0x007F,      0x0080},
    {Block,   16,  0x3E4E,                   ReadModifyWrite,  Always,       0x007F,      0x0080},
    // Mask 0: read, then 0x2002 whatever was read. The bytes that follow are set again
    // at their own width although earlier rows already set them.
    {Config,  16,  Bus0(29, 7, 0xFE),        ReadModifyWrite,  Always,       0x0000,      0x2002},
    {Config,  8,   Bus0(29, 7, 0xDF),        ReadModifyWrite,  Always,       0xFF,        0x88},
    {Config,  8,   Bus0(29, 7, 0xFE),        ReadModifyWrite,  Always,       0xFF,        0x02},
    {Config,  8,   Bus0(29, 7, 0xFF),        ReadModifyWrite,  Always,       0xFF,        0x20},
};
// clang-format on

constexpr auto kChipsetEarlyTable = PackRegisterTable<mChipsetEarlyRegisters>();

}  // namespace

EFI_STATUS InitChipsetEarly(const EFI_PEI_SERVICES** /*PeiServices*/) {
  RunRegisterTable(kChipsetEarlyTable.Bytes, kChipsetEarlyTable.Size, kChipsetEarlyTable.Masks);
  // Nothing read back is checked: the settings cannot fail.
  return EFI_SUCCESS;
}
