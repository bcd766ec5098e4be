#include "GpioTable.h"

#include "../platform/RegisterMap.h"

constexpr GPIO_INIT_ENTRY mGpioInitTable[8] = {
    {0x00, 0x1F02'F7C3},
    {0x04, 0xE0EA'BF03},
    {0x0C, 0xFFDD'7E03},
    {0x18, 0x0004'0000},
    {0x2C, 0x0000'2602},
    {0x30, 0x0000'00D6},
    {0x34, 0x0000'00E4},
    {0x38, 0x0002'0017},
};

VOID ProgramGpioFromTable(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* CpuIo) {
  // One 32-bit write per row, in table order; nothing is read back.
  for (const GPIO_INIT_ENTRY& entry : mGpioInitTable) {
    CpuIo->IoWrite32(PeiServices, CpuIo, UINT64{GpioBase} + entry.Offset, entry.Value);
  }
}
