// The memory-discovered callback: sets the cache types of the whole address space once
// permanent memory is installed.
#pragma once

#include "../platform/PeiServices.h"

EFI_STATUS EFIAPI MemoryDiscoveredNotify(const EFI_PEI_SERVICES** PeiServices,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                         VOID* Ppi);
