/*
 * Builds the constant descriptor lists handed to InstallPpi, NotifyPpi or a board hook. The lists
 * carry no count: a walk such as the one in RegisterNotifyListWithHooks stops only at the
 * terminate flag.
 */
#include "PpiLists.h"

#include "Guids.h"

namespace {
constexpr UINT32 kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
// Belongs on a list's last entry alone; set earlier, it would hide the entries behind it.
constexpr UINT32 kLastPpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINT32 kLastNotify =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
}  // namespace

constexpr EFI_PEI_PPI_DESCRIPTOR mStallPpiList[1] = {
    {kLastPpi, &gEfiPeiStallPpiGuid, &mStallPpi},
};

// The master boot-mode PPI has no interface.
constexpr EFI_PEI_PPI_DESCRIPTOR mMasterBootModePpiList[1] = {
    {kLastPpi, &gEfiPeiMasterBootModePpiGuid, nullptr},
};

constexpr EFI_PEI_PPI_DESCRIPTOR mPlatformPpiList[3] = {
    {kPpi,     &gEfiPeiResetPpiGuid,        &mResetPpi             },
    {kPpi,     &gBaseMemoryTestPpiGuid,     &mBaseMemoryTestPpi    },
    {kLastPpi, &gPlatformMemoryInfoPpiGuid, &mPlatformMemoryInfoPpi},
};

constexpr EFI_PEI_NOTIFY_DESCRIPTOR mMemoryDiscoveredNotifyList[1] = {
    {kLastNotify, &gEfiPeiMemoryDiscoveredPpiGuid, MemoryDiscoveredNotify},
};

constexpr CHAR16 mBootStateVariableName[10] = u"BootState";
