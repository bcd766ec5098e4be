// The board's GPIO configuration: eight registers of the GPIO block and their values.
#pragma once

#include "../platform/PeiServices.h"

struct GPIO_INIT_ENTRY {
  UINT8 Offset;  // from GpioBase
  UINT32 Value;
};

extern const GPIO_INIT_ENTRY mGpioInitTable[8];

// Writes every row of mGpioInitTable through CpuIo, in table order.
VOID ProgramGpioFromTable(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* CpuIo);
