#include "BoardInit.h"

#include "../interface/Hooks.h"
#include "../platform/HardwarePrimitives.h"
#include "../platform/RegisterMap.h"
#include "RegisterRow.h"

namespace {

using enum REGISTER_SPACE;
using enum REGISTER_OPERATION;
using enum REGISTER_CONDITION;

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
// dword is written again before each register, the second visit to LPC_IO_DEC included;
// every register here is a multiple of four, so every data access goes to CONFIG_DATA
// itself.
// clang-format off
constexpr REGISTER_ACCESS mBoardInitPorts[] = {
    // LPC bridge (0:31.0) decode ranges.
    {Port, 32, CONFIG_ADDRESS,     Write,           Always, 0x0000'0000, ConfigAddress(LPC_BRIDGE, LPC_IO_DEC)},
    {Port, 16, CONFIG_DATA,        Write,           Always, 0x0000,      0x0007},
    {Port, 32, CONFIG_ADDRESS,     Write,           Always, 0x0000'0000, ConfigAddress(LPC_BRIDGE, GEN1_DEC)},
    {Port, 32, CONFIG_DATA,        Write,           Always, 0x0000'0000, 0x007C'0281},
    {Port, 32, CONFIG_ADDRESS,     Write,           Always, 0x0000'0000, ConfigAddress(LPC_BRIDGE, GEN2_DEC)},
    {Port, 32, CONFIG_DATA,        Write,           Always, 0x0000'0000, 0x001C'04E1},
    {Port, 32, CONFIG_ADDRESS,     Write,           Always, 0x0000'0000, ConfigAddress(LPC_BRIDGE, LPC_IO_DEC)},
    // LPC_IO_DEC and LPC_EN as one dword: bit 18 is bit 2 of LPC_EN.
    {Port, 32, CONFIG_DATA,        ReadModifyWrite, Always, 0xFFFF'FFFF, 0x0004'0000},
    {Port, 32, CONFIG_ADDRESS,     Write,           Always, 0x0000'0000, ConfigAddress(LPC_BRIDGE, GEN_PMCON_3)},
    {Port, 8,  CONFIG_DATA,        ReadModifyWrite, Always, 0xFE,        0x00},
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
