// The board's GPIO configuration: eight registers of the GPIO block and their values.
#pragma once

#include "../platform/PeiServices.h"

// Five bytes a row: the image holds the rows without padding.
struct __attribute__((packed)) GPIO_INIT_ENTRY {
  UINT8 Offset;  // from GpioBase
  UINT32 Value;
};
static_assert(sizeof(GPIO_INIT_ENTRY) == 5);

extern const GPIO_INIT_ENTRY mGpioInitTable[8];

// Writes every row of mGpioInitTable through CpuIo, in table order.
VOID ProgramGpioFromTable(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* CpuIo);
