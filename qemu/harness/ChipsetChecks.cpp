// The south bridge as QEMU's ICH9 shows it after the entry, read back by the harness
// through CF8/CFC (not the module's window) and the chipset register block, plus the
// firmware-config DMA descriptor area that the GPIO table's write to port 0x518 reaches.
#include "Checks.h"
#include "Console.h"
#include "HarnessSteps.h"
#include "PciConfig.h"
#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

constexpr UINT32 kRcrbBase = 0xFED1'C000;
constexpr UINT32 kRcbaExpected = kRcrbBase | 1;
constexpr UINT16 kPmBase = 0x400;
constexpr UINT16 kGpioBase = 0x500;
constexpr UINT16 kIoBaseMask = 0xFF80;
constexpr UINT16 kPmTimerPort = kPmBase + 8;
constexpr UINT32 kPmTimerMask = 0xFF'FFFF;

constexpr UINT8 kUnalignedBackground[4] = {0x80, 0xA5, 0x5A, 0xC3};
// The functions that the early programming writes besides the LPC bridge; QEMU's q35 has
// only some of them.
constexpr PciFunction kProgrammedFunctions[] = {
    {0, 29, 0},
    {0, 29, 1},
    {0, 29, 2},
    {0, 29, 3},
    {0, 29, 7},
    {0, 30, 0},
    {0, 31, 2},
};

UINT32 RcrbRead32(UINT32 offset) {
  return MmioRead32(kRcrbBase + offset);
}

// The LPC bridge's decode registers, which the board's own init programs and QEMU keeps as
// plain storage. Their values after the entry are the board's business, so the run logs
// them (`end lpc 0x80 w16 0x0010`) and the driver compares them with what peisim gives for
// the same board on the same background.
struct LpcRegister {
  UINT32 width;
  UINT32 reg;
};
constexpr LpcRegister kLpcBoardRegisters[] = {
    {16, 0x80}, // LPC_IODEC
    {16, 0x82}, // LPC_EN
    {32, 0x84}, // GEN1_DEC
    {32, 0x88}, // GEN2_DEC
    {32, 0x8C}, // GEN3_DEC
    {32, 0x90}, // GEN4_DEC
    {8,  0xA4}, // GEN_PMCON_3
};

// The chipset register block's written values: plain storage on QEMU.
struct RcrbRegister {
  UINT32 width;
  UINT32 offset;
  UINT32 value;
};
constexpr RcrbRegister kRcrbWritten[] = {
    {32, 0x088, 0x0011'D000},
    {32, 0x1F4, 0x8600'0040},
    {32, 0x214, 0x1003'0509},
    {32, 0x218, 0x0002'0504},
    {8,  0x220, 0xC5       },
};

UINT32 LpcRead(UINT32 width, UINT32 reg) {
  switch (width) {
    case 8:
      return PciRead8(kLpcBridge, reg);
    case 16:
      return PciRead16(kLpcBridge, reg);
    default:
      return PciRead32(kLpcBridge, reg);
  }
}

// q35's firmware-config device answers at ports 0x510 to 0x51B, inside the GPIO block's
// range: a 32-bit write to 0x518 is the low half of its DMA address, taken big-endian, so
// the GPIO table's 0x00040000 starts a DMA whose 16-byte descriptor is read at 0x400
// (control, length, address; all big-endian). The device writes the control word back
// as 0 when it is done.
constexpr UINT32 kFirmwareConfigDmaDescriptor = 0x400;
constexpr UINT32 kFirmwareConfigDmaSkip = 0x04;  // skip bytes of the selected item

volatile UINT32* DmaDescriptor() {
  // Through a register, so that the compiler does not take the low address for a null one.
  UINT32 address = kFirmwareConfigDmaDescriptor;
  __asm__("" : "+r"(address));
  return reinterpret_cast<volatile UINT32*>(address);
}

void CheckBases() {
  UINT32 rcba = PciRead32(kLpcBridge, 0xF0);
  Check(rcba == kRcbaExpected, "lpc 0:31.0 reg 0xF0 (RCBA) 0x%08X, expected 0x%08X", rcba,
        kRcbaExpected);
  UINT16 pmBase = PciRead16(kLpcBridge, 0x40);
  UINT8 acpiControl = PciRead8(kLpcBridge, 0x44);
  Check((pmBase & kIoBaseMask) == kPmBase && (acpiControl & 0x80) != 0,
        "lpc PMBASE 0x%04X with ACPI enable (reg 0x44 = 0x%02X)", pmBase, acpiControl);
  UINT16 gpioBase = PciRead16(kLpcBridge, 0x48);
  UINT8 gpioControl = PciRead8(kLpcBridge, 0x4C);
  Check((gpioBase & kIoBaseMask) == kGpioBase && (gpioControl & 0x10) != 0,
        "lpc GPIOBASE 0x%04X with GPIO enable (reg 0x4C = 0x%02X)", gpioBase, gpioControl);
  // The PM block answers at its new base: its timer runs.
  UINT32 first = IoRead32(kPmTimerPort) & kPmTimerMask;
  UINT32 second = first;
  for (UINT32 i = 0; i < 1000 && second == first; ++i) {
    second = IoRead32(kPmTimerPort) & kPmTimerMask;
  }
  Check(second != first, "pm timer at port 0x%X counts (0x%06X then 0x%06X)", kPmTimerPort, first,
        second);
}

void PrintBoardRegisters() {
  for (const LpcRegister& r : kLpcBoardRegisters) {
    Print("end lpc 0x%X w%u 0x%X\n", r.reg, r.width, LpcRead(r.width, r.reg));
  }
}

void CheckRegisterBlock(const ChipsetBefore& before) {
  for (const RcrbRegister& r : kRcrbWritten) {
    UINT32 value = r.width == 8 ? MmioRead8(kRcrbBase + r.offset) : RcrbRead32(r.offset);
    Check(value == r.value, "rcrb 0x%X (%u-bit) 0x%X, expected 0x%X", r.offset, r.width, value,
          r.value);
  }
  // Bit 5 set, bit 6 cleared through the low byte, bit 2 cleared twice.
  UINT32 control = RcrbRead32(0x3410);
  UINT32 controlExpected = ((before.rcrb3410 | 0x20) & ~UINT32{0x40}) & ~UINT32{0x04};
  Check(control == controlExpected, "rcrb 0x3410 0x%08X, expected 0x%08X (was 0x%08X)", control,
        controlExpected, before.rcrb3410);
  // The unaligned dword at 0x31FF: bits 0 and 1 of its first byte set, the others kept.
  UINT8 bytes[4];
  bool unalignedOk = true;
  for (UINT32 i = 0; i < 4; ++i) {
    bytes[i] = MmioRead8(kRcrbBase + 0x31FF + i);
    UINT8 expected = i == 0 ? before.rcrb31FF[0] | 0x03 : before.rcrb31FF[i];
    unalignedOk &= bytes[i] == expected;
  }
  Check(unalignedOk,
        "rcrb bytes 0x31FF..0x3202 %02X %02X %02X %02X (were %02X %02X %02X %02X, 0x31FF |= 3)",
        bytes[0], bytes[1], bytes[2], bytes[3], before.rcrb31FF[0], before.rcrb31FF[1],
        before.rcrb31FF[2], before.rcrb31FF[3]);
}

}  // namespace

void PrepareChipset(ChipsetBefore* before) {
  before->lpcA4 = PciRead8(kLpcBridge, 0xA4);
  UINT32 rcba = PciRead32(kLpcBridge, 0xF0);
  Print("chipset before the entry: RCBA 0x%08X, PMBASE 0x%04X, lpc 0xA4 0x%02X\n", rcba,
        PciRead16(kLpcBridge, 0x40), before->lpcA4);
  // The block's storage is only reachable while it is decoded; the module places it at
  // the same base, so decoding it there first changes nothing it relies on.
  if ((rcba & 1) == 0 || (rcba & ~UINT32{1}) != kRcrbBase) {
    PciWrite32(kLpcBridge, 0xF0, kRcbaExpected);
  }
  // Backgrounds that make the module's masks visible: bits it must clear are set, and
  // the neighbours of the unaligned dword hold a pattern it must keep.
  PciWrite8(kLpcBridge, 0xA4, before->lpcA4 | 0x01);
  before->lpcA4 = PciRead8(kLpcBridge, 0xA4);
  MmioWrite32(kRcrbBase + 0x3410, RcrbRead32(0x3410) | 0x44);
  before->rcrb3410 = RcrbRead32(0x3410);
  for (UINT32 i = 0; i < 4; ++i) {
    MmioWrite8(kRcrbBase + 0x31FF + i, kUnalignedBackground[i]);
    before->rcrb31FF[i] = MmioRead8(kRcrbBase + 0x31FF + i);
  }
  Print(
      "chipset background: lpc 0xA4 0x%02X, rcrb 0x3410 0x%08X, rcrb 0x31FF %02X %02X %02X %02X\n",
      before->lpcA4, before->rcrb3410, before->rcrb31FF[0], before->rcrb31FF[1],
      before->rcrb31FF[2], before->rcrb31FF[3]);
  for (const PciFunction& fn : kProgrammedFunctions) {
    Print("chipset function 0:%u.%u id 0x%08X\n", fn.device, fn.function, PciRead32(fn, 0));
  }
  // Skipping 0 bytes moves nothing, and the device's write-back of the control word
  // shows that the DMA ran.
  volatile UINT32* descriptor = DmaDescriptor();
  descriptor[0] = __builtin_bswap32(kFirmwareConfigDmaSkip);
  descriptor[1] = 0;
  descriptor[2] = 0;
  descriptor[3] = 0;
}

void CheckChipset(const ChipsetBefore& before) {
  CheckBases();
  PrintBoardRegisters();
  CheckRegisterBlock(before);
  // A 32-bit write to port 0x518 (the default GPIO table's last row) consumes the skip-0
  // descriptor; a board that writes no GPIO register leaves it. Which one the board does is
  // the driver's to judge against peisim; either way nothing else may have happened.
  volatile UINT32* d = DmaDescriptor();
  UINT32 words[4] = {d[0], d[1], d[2], d[3]};
  bool consumed = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
  bool untouched = words[0] == __builtin_bswap32(kFirmwareConfigDmaSkip) && words[1] == 0 &&
                   words[2] == 0 && words[3] == 0;
  Check(consumed || untouched,
        "fw_cfg DMA at 0x%X: the skip-0 descriptor consumed whole or left whole (%08X %08X "
        "%08X %08X)",
        kFirmwareConfigDmaDescriptor, words[0], words[1], words[2], words[3]);
  Print("end fw_cfg dma %s\n", consumed ? "consumed" : "untouched");
}

}  // namespace q35
