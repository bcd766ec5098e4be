#include "GpioTable.h"

constexpr GPIO_INIT_ENTRY mGpioInitTable[8] = {};

VOID ProgramGpioFromTable(const EFI_PEI_SERVICES** /*PeiServices*/,
                          const EFI_PEI_CPU_IO_PPI* /*CpuIo*/) {}
