// The PPI structures the module publishes, the descriptor lists it installs or
// registers, and the name of the variable it reads. All constant: the PEI Foundation
// keeps pointers into them for the rest of the PEI phase. Each PPI structure is defined
// beside the operations it holds (services/), the memory-discovered callback in
// memory/; the lists here only point at them.
#pragma once

#include "../platform/PublishedPpis.h"

extern const EFI_PEI_STALL_PPI mStallPpi;
extern const EFI_PEI_RESET_PPI mResetPpi;
extern const BASE_MEMORY_TEST_PPI mBaseMemoryTestPpi;
extern const PLATFORM_MEMORY_INFO_PPI mPlatformMemoryInfoPpi;

// The callback that mMemoryDiscoveredNotifyList names: sets the cache types of the whole
// address space once permanent memory is installed.
EFI_STATUS EFIAPI MemoryDiscoveredNotify(const EFI_PEI_SERVICES** PeiServices,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                         VOID* Ppi);

extern const EFI_PEI_PPI_DESCRIPTOR mStallPpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR mMasterBootModePpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR mPlatformPpiList[3];
extern const EFI_PEI_NOTIFY_DESCRIPTOR mMemoryDiscoveredNotifyList[1];

// "BootState" in UTF-16 with its terminating null: 20 bytes.
extern const CHAR16 mBootStateVariableName[10];
