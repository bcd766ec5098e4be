// What the entry leaves with the Foundation: its four PPIs in order, its one
// notification as a pool copy, the flag handed to the consumer, the boot mode.
#include "Checks.h"
#include "Foundation.h"
#include "HarnessSteps.h"
#include "OtherModulePpis.h"
#include "module/core/Guids.h"

namespace q35 {
namespace {

constexpr UINT32 kNotifyCopyFlags =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINT32 kNotifyCopyBytes = 12;

struct ExpectedPpi {
  const EFI_GUID* guid;
  const char* name;
};

constexpr ExpectedPpi kModulePpis[] = {
    {&gEfiPeiStallPpiGuid,        "gEfiPeiStallPpiGuid"       },
    {&gEfiPeiResetPpiGuid,        "gEfiPeiResetPpiGuid"       },
    {&gBaseMemoryTestPpiGuid,     "gBaseMemoryTestPpiGuid"    },
    {&gPlatformMemoryInfoPpiGuid, "gPlatformMemoryInfoPpiGuid"},
};
constexpr UINT32 kModulePpiCount = sizeof(kModulePpis) / sizeof(kModulePpis[0]);

bool InImage(const LoadedImage& image, const void* pointer) {
  auto address = reinterpret_cast<UINT32>(pointer);
  return address >= image.base && address - image.base < image.size;
}

void CheckInstalledPpis(const LoadedImage& image) {
  const InstalledPpi* installed[FoundationState::kPpiCapacity];
  UINT32 count = 0;
  for (UINT32 i = 0; i < gFoundation.ppiCount; ++i) {
    if (!gFoundation.ppis[i].foreign) {
      installed[count++] = &gFoundation.ppis[i];
    }
  }
  bool inOrder = count == kModulePpiCount;
  bool constant = true;
  for (UINT32 i = 0; inOrder && i < count; ++i) {
    const EFI_PEI_PPI_DESCRIPTOR* d = installed[i]->descriptor;
    inOrder = GuidEquals(*d->Guid, *kModulePpis[i].guid);
    constant &= InImage(image, d) && InImage(image, d->Guid) && InImage(image, d->Ppi);
  }
  Check(inOrder, "entry installs %u PPIs, in order: %s, %s, %s, %s", count, kModulePpis[0].name,
        kModulePpis[1].name, kModulePpis[2].name, kModulePpis[3].name);
  Check(inOrder && constant, "entry: the installed descriptors and PPIs lie in the image");
}

void CheckNotification(const LoadedImage& image) {
  const FoundationState& f = gFoundation;
  bool one = f.notificationCount == 1;
  const EFI_PEI_NOTIFY_DESCRIPTOR* d = one ? f.notifications[0].descriptor : nullptr;
  bool poolCopy = one && f.poolBlockCount == 1 && f.poolBlocks[0].size == kNotifyCopyBytes &&
                  f.poolBlocks[0].address == reinterpret_cast<UINT32>(d) &&
                  InPool(d, kNotifyCopyBytes);
  bool fields = one && d->Flags == kNotifyCopyFlags && InImage(image, d->Guid) &&
                GuidEquals(*d->Guid, gEfiPeiMemoryDiscoveredPpiGuid) &&
                InImage(image, reinterpret_cast<const void*>(d->Notify));
  Check(poolCopy,
        "notification: one registration through a %u-byte pool copy (%u registered, "
        "%u pool blocks)",
        kNotifyCopyBytes, f.notificationCount, f.poolBlockCount);
  Check(fields,
        "notification: copy holds flags 0x%X, gEfiPeiMemoryDiscoveredPpiGuid and a callback in "
        "the image (flags 0x%X)",
        kNotifyCopyFlags, one ? d->Flags : 0);
}

void CheckBootState() {
  const OtherModuleRecords& r = gOtherModules;
  const SetFlagRecord* s = r.setFlagCount == 1 ? &r.setFlags[0] : nullptr;
  Check(r.bootStateReads == 1, "boot state: \"BootState\" read once (%u GetVariable calls)",
        r.getVariableCalls);
  Check(s != nullptr && s->value == 1 && s->reserved == 0 && s->guid != nullptr &&
            GuidEquals(*s->guid, gBootStateFlagGuid),
        "boot state: SetFlag receives 1 with gBootStateFlagGuid and 0 (%u calls, value %u)",
        r.setFlagCount, s != nullptr ? s->value : 0);
  Check(gFoundation.setBootModeCalls == 1 && gFoundation.bootMode == BOOT_WITH_FULL_CONFIGURATION,
        "boot mode: a cold boot keeps BOOT_WITH_FULL_CONFIGURATION (0x%X, %u SetBootMode calls)",
        gFoundation.bootMode, gFoundation.setBootModeCalls);
}

}  // namespace

void CheckEntryResults(const LoadedImage& image) {
  CheckInstalledPpis(image);
  CheckNotification(image);
  CheckBootState();
}

}  // namespace q35
