#include "CacheConfiguration.h"

EFI_STATUS EFIAPI MemoryDiscoveredNotify(const EFI_PEI_SERVICES** /*PeiServices*/,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR* /*NotifyDescriptor*/,
                                         VOID* /*Ppi*/) {
  return EFI_SUCCESS;
}
