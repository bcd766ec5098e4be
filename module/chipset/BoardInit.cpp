#include "BoardInit.h"

#include "../core/Hooks.h"
#include "../platform/HardwarePrimitives.h"
#include "RegisterRow.h"

namespace {

// Named apart from the south bridge's Write and ReadModifyWrite: the image compiles the
// module as one unit, where both tables' names are in scope.
enum class PortOperation : UINT8 {
  PortWrite,            // writes Value
  PortReadModifyWrite,  // reads, then writes (value read AND Mask) OR Value at the same width
};

// One access as the board's list gives it.
struct BOARD_PORT_ROW {
  UINT16 Port;
  UINT32 Width;  // 8, 16 or 32
  PortOperation Op;
  UINT32 Mask;
  UINT32 Value;
};

using enum PortOperation;

// PCI configuration mechanism #1.
constexpr UINT16 kConfigAddressPort = 0xCF8;
constexpr UINT16 kConfigDataPort = 0xCFC;

// The address dword of bus 0, device d, function f, register r (a multiple of four, so
// every data access of this hook goes to kConfigDataPort itself).
constexpr UINT32 ConfigAddress(UINT32 Device, UINT32 Function, UINT32 Register) {
  return 0x8000'0000 | (Device << 11) | (Function << 8) | (Register & 0xFC);
}

// The two Super I/O devices' index and data ports and their entry keys.
constexpr UINT16 kSuperIo1Index = 0x2E;
constexpr UINT16 kSuperIo1Data = 0x2F;
constexpr UINT32 kSuperIo1EntryKey = 0x87;
constexpr UINT16 kSuperIo2Index = 0x4E;
constexpr UINT16 kSuperIo2Data = 0x4F;
constexpr UINT32 kSuperIo2EntryKey = 0x77;
constexpr UINT32 kSuperIoExitKey = 0xAA;
constexpr UINT32 kLogicalDeviceNumber = 0x07;

// Every access in order, through the processor's own port instructions. The address
// dword is written again before each register, the second visit to 0x80 included.
// clang-format off
constexpr BOARD_PORT_ROW mBoardInitPorts[] = {
    // LPC bridge (0:31.0) decode ranges.
    {kConfigAddressPort, 32, PortWrite,           0x0000'0000, ConfigAddress(31, 0, 0x80)},
    {kConfigDataPort,    16, PortWrite,           0x0000,      0x0007},
    {kConfigAddressPort, 32, PortWrite,           0x0000'0000, ConfigAddress(31, 0, 0x84)},
    {kConfigDataPort,    32, PortWrite,           0x0000'0000, 0x007C'0281},
    {kConfigAddressPort, 32, PortWrite,           0x0000'0000, ConfigAddress(31, 0, 0x88)},
    {kConfigDataPort,    32, PortWrite,           0x0000'0000, 0x001C'04E1},
    {kConfigAddressPort, 32, PortWrite,           0x0000'0000, ConfigAddress(31, 0, 0x80)},
    // Registers 0x80 to 0x83 as one dword: bit 18 is bit 2 of the 16-bit register 0x82.
    {kConfigDataPort,    32, PortReadModifyWrite, 0xFFFF'FFFF, 0x0004'0000},
    {kConfigAddressPort, 32, PortWrite,           0x0000'0000, ConfigAddress(31, 0, 0xA4)},
    {kConfigDataPort,    8,  PortReadModifyWrite, 0xFE,        0x00},
    // First Super I/O: logical device 0x0A, registers 0xE6 and 0xE7. It stays in its
    // configuration mode: no exit key.
    {kSuperIo1Index,     8,  PortWrite,           0x00,        kSuperIo1EntryKey},
    {kSuperIo1Index,     8,  PortWrite,           0x00,        kSuperIo1EntryKey},
    {kSuperIo1Index,     8,  PortWrite,           0x00,        kLogicalDeviceNumber},
    {kSuperIo1Data,      8,  PortWrite,           0x00,        0x0A},
    {kSuperIo1Index,     8,  PortWrite,           0x00,        0xE6},
    {kSuperIo1Data,      8,  PortWrite,           0x00,        0x0C},
    {kSuperIo1Index,     8,  PortWrite,           0x00,        0xE7},
    {kSuperIo1Data,      8,  PortWrite,           0x00,        0x10},
    // Second Super I/O: global register 0x25, no logical device selected, then the exit key.
    {kSuperIo2Index,     8,  PortWrite,           0x00,        kSuperIo2EntryKey},
    {kSuperIo2Index,     8,  PortWrite,           0x00,        kSuperIo2EntryKey},
    {kSuperIo2Index,     8,  PortWrite,           0x00,        0x25},
    {kSuperIo2Data,      8,  PortWrite,           0x00,        0x01},
    {kSuperIo2Index,     8,  PortWrite,           0x00,        kSuperIoExitKey},
};
// clang-format on

// The table as the image holds it, packed when the module is compiled: 8 bytes a row, with
// the mask as its place in a list of the distinct masks, each kept with ones above the
// row's width (the read leaves those bits zero and the write drops them).
struct PACKED_PORT_ROW {
  UINT16 Port;
  UINT8 Width : 2;  // ACCESS_WIDTH
  UINT8 Op : 1;
  UINT8 MaskIndex : 5;
  UINT32 Value;
};
static_assert(sizeof(PACKED_PORT_ROW) == 8);

constexpr UINTN kPortRowCount = sizeof(mBoardInitPorts) / sizeof(mBoardInitPorts[0]);

consteval UINT32 WidenedMask(const BOARD_PORT_ROW& Row) {
  return Row.Mask | ~AccessWidthMask(Row.Width);
}

consteval DISTINCT_VALUES<kPortRowCount> DistinctPortMasks() {
  DISTINCT_VALUES<kPortRowCount> masks{};
  for (const BOARD_PORT_ROW& row : mBoardInitPorts) {
    if (row.Op == PortReadModifyWrite) {
      masks.Add(WidenedMask(row));
    }
  }
  return masks;
}
constexpr DISTINCT_VALUES<kPortRowCount> kPortMasks = DistinctPortMasks();

struct PACKED_PORT_TABLE {
  UINT32 Masks[kPortMasks.Count];
  PACKED_PORT_ROW Rows[kPortRowCount];
};

consteval PACKED_PORT_TABLE PackPortRows() {
  PACKED_PORT_TABLE table{};
  for (UINTN i = 0; i < kPortMasks.Count; ++i) {
    table.Masks[i] = kPortMasks.Values[i];
  }
  for (UINTN i = 0; i < kPortRowCount; ++i) {
    const BOARD_PORT_ROW& row = mBoardInitPorts[i];
    table.Rows[i].Port = row.Port;
    table.Rows[i].Width = EncodeAccessWidth(row.Width);
    table.Rows[i].Op = static_cast<UINT8>(row.Op);
    table.Rows[i].MaskIndex =
        row.Op == PortReadModifyWrite ? FitsInBits(kPortMasks.IndexOf(WidenedMask(row)), 5) : 0;
    table.Rows[i].Value = row.Value;
  }
  return table;
}
constexpr PACKED_PORT_TABLE kBoardInitTable = PackPortRows();

}  // namespace

EFI_STATUS EFIAPI HookBoardInit(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                const EFI_PEI_SERVICES** /*PeiServices*/,
                                EFI_STATUS* /*HookStatus*/) {
  for (const PACKED_PORT_ROW& row : kBoardInitTable.Rows) {
    const auto width = static_cast<ACCESS_WIDTH>(row.Width);
    UINT32 value = row.Value;
    if (row.Op == static_cast<UINT8>(PortReadModifyWrite)) {
      value |= IoRead(width, row.Port) & kBoardInitTable.Masks[row.MaskIndex];
    }
    IoWrite(width, row.Port, value);
  }
  // The work is done, but the step has no status of its own: decline, so the entry
  // reads nothing from HookStatus.
  return HOOK_NOT_HANDLED;
}
