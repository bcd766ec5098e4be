// What the entry leaves with the Foundation: its PPIs in order (four on a cold boot, the
// master boot-mode PPI among them on an S3 resume), its one notification as a pool copy,
// the flag handed to the consumer, the boot mode.
#include "Checks.h"
#include "Foundation.h"
#include "HarnessSteps.h"
#include "OtherModulePpis.h"
#include "module/interface/Guids.h"

namespace q35 {
namespace {

// One callback registration that also ends its list: the pool copy is a complete list of a single
// descriptor.
constexpr UINT32 kNotifyCopyFlags =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
// Flags, GUID pointer and callback pointer, four bytes each on this 32-bit target.
constexpr UINT32 kNotifyCopyBytes = 12;

// CheckInstalledPpis compares by position, so the order of these rows is part of the expectation.
constexpr ExpectedPpi kColdBootPpis[] = {
    {&gEfiPeiStallPpiGuid,        "gEfiPeiStallPpiGuid"       },
    {&gEfiPeiResetPpiGuid,        "gEfiPeiResetPpiGuid"       },
    {&gBaseMemoryTestPpiGuid,     "gBaseMemoryTestPpiGuid"    },
    {&gPlatformMemoryInfoPpiGuid, "gPlatformMemoryInfoPpiGuid"},
};
// The boot-mode update runs between the stall PPI and the platform PPIs.
constexpr ExpectedPpi kS3ResumePpis[] = {
    {&gEfiPeiStallPpiGuid,          "gEfiPeiStallPpiGuid"         },
    {&gEfiPeiMasterBootModePpiGuid, "gEfiPeiMasterBootModePpiGuid"},
    {&gEfiPeiResetPpiGuid,          "gEfiPeiResetPpiGuid"         },
    {&gBaseMemoryTestPpiGuid,       "gBaseMemoryTestPpiGuid"      },
    {&gPlatformMemoryInfoPpiGuid,   "gPlatformMemoryInfoPpiGuid"  },
};

// Deduced from the array's type, so the count follows the table: 4 rows for a cold boot, 5 for an
// S3 resume. A bare pointer would not compile.
template <UINT32 N>
constexpr UINT32 CountOf(const ExpectedPpi (&)[N]) {
  return N;
}

// Subtracting the base rather than adding the size avoids 32-bit wraparound for an image that ends
// at 4 GB. With base 0xFFFF'0000 and size 0x1'0000, base + size would be 0, while address
// 0xFFFF'8000 gives 0x8000 and is found inside.
bool InImage(const LoadedImage& image, const void* pointer) {
  auto address = reinterpret_cast<UINT32>(pointer);
  return address >= image.base && address - image.base < image.size;
}

// The master boot-mode PPI carries no interface; every other descriptor, GUID and PPI is
// constant data of the image.
bool InImageOrNone(const LoadedImage& image, const void* pointer) {
  return pointer == nullptr || InImage(image, pointer);
}

void CheckInstalledPpis(const LoadedImage& image, const BootExpectation& boot) {
  const InstalledPpi* installed[FoundationState::kPpiCapacity];
  UINT32 count = 0;
  for (UINT32 i = 0; i < gFoundation.ppiCount; ++i) {
    // PPIs the harness installed for other modules are skipped, so they neither shift the
    // positions nor add to the count.
    if (!gFoundation.ppis[i].foreign) {
      installed[count++] = &gFoundation.ppis[i];
    }
  }
  bool inOrder = count == boot.ppiCount;
  Check(inOrder, "entry installs %u PPIs on a %s boot (%u)", boot.ppiCount, boot.boot, count);
  bool constant = true;
  for (UINT32 i = 0; i < boot.ppiCount; ++i) {
    // With too few PPIs installed, the missing positions get a null descriptor and fail by name
    // instead of reading past the collected entries. Surplus PPIs are not looked at here; the
    // count comparison has already made inOrder false.
    const EFI_PEI_PPI_DESCRIPTOR* d = i < count ? installed[i]->descriptor : nullptr;
    bool match = d != nullptr && GuidEquals(*d->Guid, *boot.ppis[i].guid);
    Check(match, "entry PPI %u is %s", i + 1, boot.ppis[i].name);
    inOrder &= match;
    constant &= d != nullptr && InImage(image, d) && InImage(image, d->Guid) &&
                InImageOrNone(image, d->Ppi);
  }
  Check(inOrder && constant, "entry: the installed descriptors and PPIs lie in the image");
}

void CheckNotification(const LoadedImage& image) {
  const FoundationState& f = gFoundation;
  bool one = f.notificationCount == 1;
  const EFI_PEI_NOTIFY_DESCRIPTOR* d = one ? f.notifications[0].descriptor : nullptr;
  // The pool record keeps the size asked for, so 12 is expected although AllocatePool advances by
  // 16. The one block must also be the registered descriptor itself, which ties the registration
  // to the copy.
  bool poolCopy = one && f.poolBlockCount == 1 && f.poolBlocks[0].size == kNotifyCopyBytes &&
                  f.poolBlocks[0].address == reinterpret_cast<UINT32>(d) &&
                  InPool(d, kNotifyCopyBytes);
  // d is null unless exactly one notification is registered; testing one first keeps the
  // dereferences from running then.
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

void CheckBootState(const BootExpectation& boot) {
  CheckBootStateFlag();
  Check(gFoundation.setBootModeCalls == 1 && gFoundation.bootMode == boot.bootMode,
        "boot mode: a %s boot sets %s, 0x%X (0x%X, %u SetBootMode calls)", boot.boot,
        boot.bootModeName, boot.bootMode, gFoundation.bootMode, gFoundation.setBootModeCalls);
}

}  // namespace

void CheckBootStateFlag() {
  const OtherModuleRecords& r = gOtherModules;
  // Null unless SetFlag ran exactly once, so the second check fails on none or several without
  // reading a record.
  const SetFlagRecord* s = r.setFlagCount == 1 ? &r.setFlags[0] : nullptr;
  Check(r.bootStateReads == 1, "boot state: \"BootState\" read once (%u GetVariable calls)",
        r.getVariableCalls);
  Check(s != nullptr && s->value == 1 && s->reserved == 0 && s->guid != nullptr &&
            GuidEquals(*s->guid, gBootStateFlagGuid),
        "boot state: SetFlag receives 1 with gBootStateFlagGuid and 0 (%u calls, value %u)",
        r.setFlagCount, s != nullptr ? s->value : 0);
}

const BootExpectation kColdBoot = {"cold", BOOT_WITH_FULL_CONFIGURATION,
                                   "BOOT_WITH_FULL_CONFIGURATION", kColdBootPpis,
                                   CountOf(kColdBootPpis)};
const BootExpectation kS3Resume = {"s3 resume", BOOT_ON_S3_RESUME, "BOOT_ON_S3_RESUME",
                                   kS3ResumePpis, CountOf(kS3ResumePpis)};

// Counts are compared exactly, so this belongs after the entry returns and before anything else
// registers a notification, takes pool memory or sets the boot mode.
void CheckEntryResults(const LoadedImage& image, const BootExpectation& boot) {
  CheckInstalledPpis(image, boot);
  CheckNotification(image);
  CheckBootState(boot);
}

}  // namespace q35
