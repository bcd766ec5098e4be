#include "BoardInit.h"

#include "../core/Hooks.h"
#include "../platform/HardwarePrimitives.h"
#include "RegisterRow.h"

namespace {

using enum REGISTER_SPACE;
using enum REGISTER_OPERATION;
using enum REGISTER_CONDITION;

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
constexpr REGISTER_ACCESS mBoardInitPorts[] = {
    // LPC bridge (0:31.0) decode ranges.
    {Port, 32, kConfigAddressPort, Write,           Always, 0x0000'0000, ConfigAddress(31, 0, 0x80)},
    {Port, 16, kConfigDataPort,    Write,           Always, 0x0000,      0x0007},
    {Port, 32, kConfigAddressPort, Write,           Always, 0x0000'0000, ConfigAddress(31, 0, 0x84)},
    {Port, 32, kConfigDataPort,    Write,           Always, 0x0000'0000, 0x007C'0281},
    {Port, 32, kConfigAddressPort, Write,           Always, 0x0000'0000, ConfigAddress(31, 0, 0x88)},
    {Port, 32, kConfigDataPort,    Write,           Always, 0x0000'0000, 0x001C'04E1},
    {Port, 32, kConfigAddressPort, Write,           Always, 0x0000'0000, ConfigAddress(31, 0, 0x80)},
    // Registers 0x80 to 0x83 as one dword: bit 18 is bit 2 of the 16-bit register 0x82.
    {Port, 32, kConfigDataPort,    ReadModifyWrite, Always, 0xFFFF'FFFF, 0x0004'0000},
    {Port, 32, kConfigAddressPort, Write,           Always, 0x0000'0000, ConfigAddress(31, 0, 0xA4)},
    {Port, 8,  kConfigDataPort,    ReadModifyWrite, Always, 0xFE,        0x00},
    // First Super I/O: logical device 0x0A, registers 0xE6 and 0xE7. It stays in its
    // configuration mode: no exit key.
    {Port, 8,  kSuperIo1Index,     Write,           Always, 0x00,        kSuperIo1EntryKey},
    {Port, 8,  kSuperIo1Index,     Write,           Always, 0x00,        kSuperIo1EntryKey},
    {Port, 8,  kSuperIo1Index,     Write,           Always, 0x00,        kLogicalDeviceNumber},
    {Port, 8,  kSuperIo1Data,      Write,           Always, 0x00,        0x0A},
    {Port, 8,  kSuperIo1Index,     Write,           Always, 0x00,        0xE6},
    {Port, 8,  kSuperIo1Data,      Write,           Always, 0x00,        0x0C},
    {Port, 8,  kSuperIo1Index,     Write,           Always, 0x00,        0xE7},
    {Port, 8,  kSuperIo1Data,      Write,           Always, 0x00,        0x10},
    // Second Super I/O: global register 0x25, no logical device selected, then the exit key.
    {Port, 8,  kSuperIo2Index,     Write,           Always, 0x00,        kSuperIo2EntryKey},
    {Port, 8,  kSuperIo2Index,     Write,           Always, 0x00,        kSuperIo2EntryKey},
    {Port, 8,  kSuperIo2Index,     Write,           Always, 0x00,        0x25},
    {Port, 8,  kSuperIo2Data,      Write,           Always, 0x00,        0x01},
    {Port, 8,  kSuperIo2Index,     Write,           Always, 0x00,        kSuperIoExitKey},
};
// clang-format on

constexpr auto kBoardInitTable = PackRegisterTable<mBoardInitPorts>();

}  // namespace

EFI_STATUS EFIAPI HookBoardInit(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                const EFI_PEI_SERVICES** /*PeiServices*/,
                                EFI_STATUS* /*HookStatus*/) {
  RunRegisterTable(kBoardInitTable.Bytes, kBoardInitTable.Size, kBoardInitTable.Masks);
  // The work is done, but the step has no status of its own: decline, so the entry
  // reads nothing from HookStatus.
  return HOOK_NOT_HANDLED;
}
