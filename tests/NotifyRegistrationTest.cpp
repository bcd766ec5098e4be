// Registering a notify list descriptor by descriptor, each offered to the board's hook.
#include <gtest/gtest.h>

#include <cstring>

#include "BoardFixture.h"
#include "module/core/NotifyRegistration.h"
#include "module/interface/Guids.h"
#include "module/interface/PpiLists.h"
#include "module/memory/CacheConfiguration.h"

namespace {

using test::BoardTest;

// Drives RegisterNotifyListWithHooks against a simulated board and reads back what the board
// recorded: pool blocks, registered notifications and the call trace. Most list tests go through
// the fixture's Walk, which plays scripted hook answers, while injected faults make AllocatePool
// or NotifyPpi fail at a chosen call. Two results are judged apart: the returned value, 0 or
// HOOK_NOT_HANDLED, and the status written through the pointer. RegisterNotifyCopy is then tested
// alone from a table, and the default hook set is checked for leaving its arguments untouched.
// Script and faults must be in place before the call under test.
constexpr EFI_GUID kFirstGuid = {
    0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}
};
constexpr EFI_GUID kSecondGuid = {
    0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}
};
constexpr EFI_GUID kThirdGuid = {
    0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}
};

EFI_STATUS EFIAPI FirstCallback(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SecondCallback(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*,
                                 VOID*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ThirdCallback(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  return EFI_SUCCESS;
}

constexpr UINT32 kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINT32 kLast = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// Only the last entry carries the terminate flag, so an undisturbed walk reaches all three. The
// three GUIDs are separate objects, which lets a test tell by address which entries were
// registered.
constexpr EFI_PEI_NOTIFY_DESCRIPTOR kThreeDescriptors[3] = {
    {kCallback,         &kFirstGuid,  FirstCallback },
    {kCallback,         &kSecondGuid, SecondCallback},
    {kCallback | kLast, &kThirdGuid,  ThirdCallback },
};

class NotifyRegistrationTest : public BoardTest {
 protected:
  // Hands the fixture's script to the board just before the walk, so tests add answers first and
  // call this once. A hook call with no scripted answer counts as declined: the tests that script
  // nothing still see their descriptors copied.
  EFI_STATUS Walk(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
    board.hookScript = &script;
    return RegisterNotifyListWithHooks(Services(), list, &status, &sim::kRecordingHooks);
  }

  // The GUIDs of the descriptors registered with NotifyPpi, in order.
  std::vector<const EFI_GUID*> RegisteredGuids() const {
    // The list holds addresses, and the tests compare them with the addresses of the constants
    // above. That works because a registered copy keeps the GUID pointer of its source descriptor.
    std::vector<const EFI_GUID*> guids;
    for (const EFI_PEI_NOTIFY_DESCRIPTOR* d : board.foundation.Notifications()) {
      guids.push_back(d->Guid);
    }
    return guids;
  }

  EFI_STATUS status = 0xDEAD'BEEF;  // the walk must set it before anything else
};

TEST_F(NotifyRegistrationTest, DefaultHooksRegisterOnePoolCopyOfTheDescriptor) {
  EFI_STATUS result = RegisterNotifyListWithHooks(Services(), mMemoryDiscoveredNotifyList, &status,
                                                  &mPlatformDefaultHooks);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(status, EFI_SUCCESS);

  ASSERT_EQ(board.foundation.Pool().size(), 1u);
  const auto& block = board.foundation.Pool()[0];
  // Three 4-byte fields on this 32-bit target: flags, GUID pointer and callback pointer.
  EXPECT_EQ(block.size, 12u);
  const auto* copy = reinterpret_cast<const EFI_PEI_NOTIFY_DESCRIPTOR*>(block.bytes.get());
  // 0x80000000 is the terminate flag and 0x20 the notify-callback flag, so the copy forms a
  // complete list of one entry.
  EXPECT_EQ(copy->Flags, 0x8000'0020u);
  EXPECT_EQ(copy->Guid, &gEfiPeiMemoryDiscoveredPpiGuid);  // the pointer, not a copy of the GUID
  EXPECT_EQ(copy->Notify, &MemoryDiscoveredNotify);

  ASSERT_EQ(board.foundation.Notifications().size(), 1u);
  // NotifyPpi was given the pool block itself, so that block has to stay in place for as long as
  // the notification is registered.
  EXPECT_EQ(board.foundation.Notifications()[0], copy);
  EXPECT_EQ(CallLines(), (std::vector<std::string>{
                             "call AllocatePool size=0xC -> 0x0",
                             "call NotifyPpi pool copy [gEfiPeiMemoryDiscoveredPpiGuid "
                             "flags=0x80000020] -> 0x0",
                         }));
}

TEST_F(NotifyRegistrationTest, HookSeesGuidAndCallbackOfTheDescriptor) {
  Walk(mMemoryDiscoveredNotifyList);
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"HookRegisterNotify", "AllocatePool", "NotifyPpi"}));
  // The hook call is the first event, as the names above show, so index 0 is the one that carries
  // the offered GUID.
  EXPECT_TRUE(sim::GuidEquals(board.trace.Events()[0].guid, gEfiPeiMemoryDiscoveredPpiGuid));
}

TEST_F(NotifyRegistrationTest, NullListIsLeftToTheCaller) {
  EXPECT_EQ(Walk(nullptr), HOOK_NOT_HANDLED);
  // The status is set to success even though nothing was walked, so a caller has to look at the
  // returned value to learn that the list is still its own to register.
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(board.trace.Events().empty());
  EXPECT_TRUE(board.foundation.Pool().empty());
}

TEST_F(NotifyRegistrationTest, HandledDescriptorIsNotCopied) {
  // Answers are used up in order, one per hook call. The first descriptor is declined and copied,
  // the second is handled and skipped, and the third finds the script empty and is copied too,
  // which leaves two pool blocks.
  script.Add(sim::CallName::HookRegisterNotify, sim::HookAnswer::Declined());
  script.Add(sim::CallName::HookRegisterNotify, sim::HookAnswer::Handled(EFI_SUCCESS));

  EXPECT_EQ(Walk(kThreeDescriptors), 0u);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(RegisteredGuids(), (std::vector<const EFI_GUID*>{&kFirstGuid, &kThirdGuid}));
  EXPECT_EQ(board.foundation.Pool().size(), 2u);
}

TEST_F(NotifyRegistrationTest, HandledDescriptorWithAStatusStopsTheWalk) {
  script.Add(sim::CallName::HookRegisterNotify, sim::HookAnswer::Declined());
  script.Add(sim::CallName::HookRegisterNotify, sim::HookAnswer::Handled(EFI_UNSUPPORTED));

  // An error status from a hook that handled its descriptor stops the walk, yet the answer is
  // HOOK_NOT_HANDLED, and what was registered before the stop is not taken back.
  EXPECT_EQ(Walk(kThreeDescriptors), HOOK_NOT_HANDLED);
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_EQ(RegisteredGuids(), (std::vector<const EFI_GUID*>{&kFirstGuid}));
  // The third descriptor is never offered to the hook.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"HookRegisterNotify", "AllocatePool",
                                                   "NotifyPpi", "HookRegisterNotify"}));
}

TEST_F(NotifyRegistrationTest, AnyResultButNotHandledCountsAsHandled) {
  // Only the exact value HOOK_NOT_HANDLED declines. Even EFI_DEVICE_ERROR, when it is the hook's
  // return value and not its status, means that the descriptor was taken care of, so no copy is
  // made.
  script.Add(sim::CallName::HookRegisterNotify, sim::HookAnswer::Returns(0x7));
  script.Add(sim::CallName::HookRegisterNotify, sim::HookAnswer::Returns(EFI_DEVICE_ERROR));
  script.Add(sim::CallName::HookRegisterNotify, sim::HookAnswer::Returns(0x5031'0002));

  EXPECT_EQ(Walk(kThreeDescriptors), 0u);
  EXPECT_TRUE(RegisteredGuids().empty());
  EXPECT_TRUE(board.foundation.Pool().empty());
}

TEST_F(NotifyRegistrationTest, WalkEndsAtTheFirstTerminateFlag) {
  // Two entries carry the terminate flag, so a walk that used the array's length or looked for the
  // last flag would wrongly register the third.
  constexpr EFI_PEI_NOTIFY_DESCRIPTOR list[3] = {
      {kCallback,         &kFirstGuid,  FirstCallback },
      {kCallback | kLast, &kSecondGuid, SecondCallback},
      {kCallback | kLast, &kThirdGuid,  ThirdCallback },
  };
  EXPECT_EQ(Walk(list), 0u);
  EXPECT_EQ(RegisteredGuids(), (std::vector<const EFI_GUID*>{&kFirstGuid, &kSecondGuid}));
}

TEST_F(NotifyRegistrationTest, CopyIsAlwaysOfTheCallbackType) {
  // The source asks for dispatch type, but the copy's flags are built anew as 0x80000020 and not
  // carried over from the source.
  constexpr EFI_PEI_NOTIFY_DESCRIPTOR list[1] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | kLast, &kFirstGuid, FirstCallback},
  };
  EXPECT_EQ(Walk(list), 0u);
  ASSERT_EQ(board.foundation.Notifications().size(), 1u);
  EXPECT_EQ(board.foundation.Notifications()[0]->Flags, 0x8000'0020u);
}

TEST_F(NotifyRegistrationTest, FailedPoolAllocationRegistersNothingAndHandsTheListBack) {
  // The number 2 picks the second AllocatePool call, the one for the second descriptor.
  board.faultInjector.faults.push_back({sim::CallName::AllocatePool, 2, EFI_OUT_OF_RESOURCES});

  EXPECT_EQ(Walk(kThreeDescriptors), HOOK_NOT_HANDLED);
  // The first copy stays registered; nothing is registered for the second, and the
  // third is not reached.
  EXPECT_EQ(RegisteredGuids(), (std::vector<const EFI_GUID*>{&kFirstGuid}));
  EXPECT_EQ(board.foundation.Pool().size(), 1u);
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"HookRegisterNotify", "AllocatePool", "NotifyPpi",
                                      "HookRegisterNotify", "AllocatePool"}));
}

TEST_F(NotifyRegistrationTest, RefusedCopyRegistrationHandsTheListBack) {
  board.faultInjector.faults.push_back({sim::CallName::NotifyPpi, 2, EFI_OUT_OF_RESOURCES});

  EXPECT_EQ(Walk(kThreeDescriptors), HOOK_NOT_HANDLED);
  EXPECT_EQ(status, EFI_SUCCESS);  // the walk's answer says it, not the caller's status
  // The first copy stays registered; the second was refused, and the third is not reached.
  EXPECT_EQ(RegisteredGuids(), (std::vector<const EFI_GUID*>{&kFirstGuid}));
  // The refused NotifyPpi call is in the trace as well, so the trace shows what was asked and the
  // GUID list shows what took effect.
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{"HookRegisterNotify", "AllocatePool", "NotifyPpi",
                                      "HookRegisterNotify", "AllocatePool", "NotifyPpi"}));
}

TEST_F(NotifyRegistrationTest, CopyRegisteredWithAWarningCounts) {
  // 0x4 lacks the top bit that marks an EFI error, so it is a warning and the walk must carry on.
  board.faultInjector.faults.push_back({sim::CallName::NotifyPpi, 0, 0x4});

  EXPECT_EQ(Walk(kThreeDescriptors), 0u);
  EXPECT_EQ(RegisteredGuids(),
            (std::vector<const EFI_GUID*>{&kFirstGuid, &kSecondGuid, &kThirdGuid}));
}

// What RegisterNotifyCopy answers for each way the pool and NotifyPpi can answer.
struct CopyCase {
  const char* name;
  // Given to the fault injector as they stand; an empty list leaves the calls undisturbed.
  std::vector<sim::Fault> faults;
  EFI_STATUS result;
  // False where the allocation fails, since there is then no copy to register.
  bool asksNotifyPpi;
  // Notifications on the board afterwards, which can be 1 even when the result is an error.
  size_t registered;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be shown
// as raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

const CopyCase kCopyCases[] = {
    {"Registered",            {},                                   EFI_SUCCESS, true,  1},
    {"NoPool",
     {{sim::CallName::AllocatePool, 1, EFI_OUT_OF_RESOURCES}},
     EFI_OUT_OF_RESOURCES,                                                       false,
     0                                                                                   },
    {"RegistrationRefused",
     {{sim::CallName::NotifyPpi, 1, EFI_OUT_OF_RESOURCES}},
     EFI_OUT_OF_RESOURCES,                                                       true,
     0                                                                                   },
 // Registered, and then reported as failed: the caller hears of the failure all the same.
    {"RegistrationFailsLate",
     {{sim::CallName::NotifyPpi, 1, EFI_DEVICE_ERROR, true}},
     EFI_DEVICE_ERROR,                                                           true,
     1                                                                                   },
    {"RegistrationWarning",   {{sim::CallName::NotifyPpi, 1, 0x4}}, 0x4,         true,  1},
};

// Adds only the parameter interface, because the fixture already derives from testing::Test and
// TestWithParam would bring in a second copy of that base.
class RegisterNotifyCopyTest : public NotifyRegistrationTest,
                               public ::testing::WithParamInterface<CopyCase> {};

TEST_P(RegisterNotifyCopyTest, PassesOnWhatThePoolAndNotifyPpiAnswered) {
  const CopyCase& c = GetParam();
  board.faultInjector.faults = c.faults;

  // Called without the walk, so no hook is asked and the trace starts at AllocatePool.
  EXPECT_EQ(RegisterNotifyCopy(Services(), &kFirstGuid, FirstCallback), c.result);
  std::vector<std::string> calls = {"AllocatePool"};
  if (c.asksNotifyPpi) {
    calls.push_back("NotifyPpi");
  }
  EXPECT_EQ(CallNames(), calls);
  EXPECT_EQ(board.foundation.Notifications().size(), c.registered);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterNotifyCopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The variables start with arbitrary marker values, so a stub that wrote even a success or a zero
// would show up below. The services pointer is null throughout, which holds only while the stubs
// do not use it.
TEST(PlatformHookStub, DeclinesAndLeavesEveryPointeeUnchanged) {
  EFI_STATUS hookStatus = 0x1234'5678;
  UINT32 flag = 0xA5A5'A5A5;
  EFI_PEI_PPI_DESCRIPTOR list = {0x10, nullptr, nullptr};
  EFI_PEI_PPI_DESCRIPTOR before = list;

  EXPECT_EQ(mPlatformDefaultHooks.HookModuleEntry(nullptr, nullptr, &hookStatus), HOOK_NOT_HANDLED);
  EXPECT_EQ(mPlatformDefaultHooks.HookInstallStallPpi(nullptr, &list, &hookStatus),
            HOOK_NOT_HANDLED);
  EXPECT_EQ(mPlatformDefaultHooks.HookProgramGpio(nullptr, &hookStatus), HOOK_NOT_HANDLED);
  EXPECT_EQ(mPlatformDefaultHooks.HookBootState(nullptr, &flag, &hookStatus), HOOK_NOT_HANDLED);
  EXPECT_EQ(mPlatformDefaultHooks.HookInstallPlatformPpis(nullptr, &list, &hookStatus),
            HOOK_NOT_HANDLED);
  EXPECT_EQ(
      mPlatformDefaultHooks.HookRegisterNotify(nullptr, &kFirstGuid, FirstCallback, &hookStatus),
      HOOK_NOT_HANDLED);
  EXPECT_EQ(mPlatformDefaultHooks.HookAfterChipsetControl(nullptr, 1, &hookStatus),
            HOOK_NOT_HANDLED);

  EXPECT_EQ(hookStatus, 0x1234'5678u);
  EXPECT_EQ(flag, 0xA5A5'A5A5u);
  // The descriptor type has no equality operator, so the bytes are compared.
  EXPECT_EQ(0, std::memcmp(&list, &before, sizeof list));
}

}  // namespace
