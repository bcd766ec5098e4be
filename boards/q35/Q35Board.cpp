#include "boards/q35/Q35Board.h"

#include "module/platform/HardwarePrimitives.h"

namespace {

// PCI configuration mechanism #1: the address dword selects a dword of configuration
// space, the data access goes to the data port plus the register's low two bits.
constexpr UINT16 kPciConfigAddressPort = 0xCF8;
constexpr UINT16 kPciConfigDataPort = 0xCFC;

// The LPC bridge is bus 0, device 31, function 0.
constexpr UINT32 LpcConfigAddress(UINT32 Register) {
  return 0x8000'0000 | (31u << 11) | (0u << 8) | (Register & 0xFC);
}

// One 16-bit read-modify-write of an LPC bridge register: (value AND Mask) OR Value.
struct LPC_DECODE_ROW {
  UINT8 Register;
  UINT16 Mask;
  UINT16 Value;
};

// LPC_IODEC (0x80): bits 2:0 give COMA's range, 000 = 0x3F8 to 0x3FF.
// LPC_EN (0x82): bit 0 (COMA_LPC_EN) forwards that range to the LPC bus.
// Every other bit stays as the south bridge's early programming left it: q35's keyboard
// controller sits behind the same register.
// clang-format off
constexpr LPC_DECODE_ROW mQ35LpcDecode[] = {
    {0x80, 0xFFF8, 0x0000},  // COMA at 0x3F8
    {0x82, 0xFFFF, 0x0001},  // COMA decode on
};
// clang-format on

// q35 has no GPIO block: ports 0x500 to 0x53F reach its firmware-config device instead,
// so the step is done by doing nothing.
EFI_STATUS EFIAPI Q35HookProgramGpio(const EFI_PEI_SERVICES** /*PeiServices*/,
                                     EFI_STATUS* HookStatus) {
  *HookStatus = EFI_SUCCESS;
  return 0;
}

// COM1 is the one LPC device of q35 that needs a decode range opened; there is no Super
// I/O chip to configure. The step has no status of its own, so the hook declines after
// its work, as the module's own body does.
EFI_STATUS EFIAPI Q35HookBoardInit(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                   const EFI_PEI_SERVICES** /*PeiServices*/,
                                   EFI_STATUS* /*HookStatus*/) {
  for (const LPC_DECODE_ROW& row : mQ35LpcDecode) {
    UINT16 dataPort = kPciConfigDataPort + (row.Register & 3);
    IoWrite32(kPciConfigAddressPort, LpcConfigAddress(row.Register));
    IoWrite16(dataPort, static_cast<UINT16>((IoRead16(dataPort) & row.Mask) | row.Value));
  }
  return HOOK_NOT_HANDLED;
}

}  // namespace

constexpr PLATFORM_HOOKS mQ35BoardHooks = {
    .HookModuleEntry = PlatformHookStub,
    .HookInstallStallPpi = PlatformHookStub,
    .HookProgramGpio = Q35HookProgramGpio,
    .HookBootState = PlatformHookStub,
    .HookInstallPlatformPpis = PlatformHookStub,
    .HookRegisterNotify = PlatformHookStub,
    .HookAfterChipsetControl = PlatformHookStub,
    .HookBoardInit = Q35HookBoardInit,
};
