// The entry sequence: recording of failures, the last one winning, and the early ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "BoardFixture.h"
#include "module/interface/Guids.h"
#include "module/interface/PpiLists.h"

namespace {

using sim::CallName;
using sim::HookAnswer;

// This value separates two kinds of check. A step that tests for an error ignores it, because bit
// 31 is clear, while a step that tests for nonzero records it.
constexpr EFI_STATUS kWarning = 0x0000'0004;  // nonzero with bit 31 clear

// Runs the entry on a board that already holds the other modules' PPIs. Without the variable PPI
// among them the sequence would end early with EFI_LOAD_ERROR, as a test further down shows.
class EntrySequenceTest : public test::BoardTest {
 protected:
  void SetUp() override { board.InstallOtherModulePpis(); }

  // Looks through the calls traced so far, so it tells something only after the run. The whole
  // name has to match: "GetBootMode" does not find "SetBootMode".
  bool Called(const std::string& name) const {
    auto names = CallNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

// One run of the entry: the calls made to fail, the answers scripted for hooks, and the status the
// entry must return.
struct RecordingCase {
  const char* name;
  // Each fault holds a call, which occurrence of that call it hits, and the status returned.
  // InstallPpi 1 is the stall list and InstallPpi 2 the platform list, following the order in
  // which the entry installs them.
  std::vector<sim::Fault> faults;
  std::vector<std::pair<CallName, HookAnswer>> hooks;
  EFI_STATUS expected;
};

// Two rules run through the table. A status from a PEI service is recorded only if it is an error,
// but a status from a hook that handled its step is recorded whenever it is nonzero. A newer
// record replaces the older one: with InstallPpi 1 failing as out of resources and InstallPpi 2 as
// a device error, the entry returns the device error. A status of zero replaces nothing.
const RecordingCase kRecordingCases[] = {
    {"StallInstallErrorIsRecorded",
     {{CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES}},
     {},
     EFI_OUT_OF_RESOURCES                                                                                           },
    {"StallInstallWarningIsNot",                         {{CallName::InstallPpi, 1, kWarning}},      {}, EFI_SUCCESS},
    {"GetBootModeErrorIsRecorded",
     {{CallName::GetBootMode, 1, EFI_DEVICE_ERROR}},
     {},
     EFI_DEVICE_ERROR                                                                                               },
    {"GetBootModeWarningIsNot",                          {{CallName::GetBootMode, 1, kWarning}},     {}, EFI_SUCCESS},
    {"PlatformInstallErrorIsRecorded",
     {{CallName::InstallPpi, 2, EFI_INVALID_PARAMETER}},
     {},
     EFI_INVALID_PARAMETER                                                                                          },
    {"PlatformInstallWarningIsNot",                      {{CallName::InstallPpi, 2, kWarning}},      {}, EFI_SUCCESS},
 // A hook that stops the notify walk hands the list back; only the entry's own
  // NotifyPpi of the constant list is recorded, never the hook's status.
    {"FallbackNotifyErrorIsRecorded",
     {{CallName::NotifyPpi, 1, EFI_OUT_OF_RESOURCES}},
     {{CallName::HookRegisterNotify, HookAnswer::Handled(EFI_UNSUPPORTED)}},
     EFI_OUT_OF_RESOURCES                                                                                           },
    {"FallbackNotifyWarningIsNot",
     {{CallName::NotifyPpi, 1, kWarning}},
     {{CallName::HookRegisterNotify, HookAnswer::Handled(EFI_UNSUPPORTED)}},
     EFI_SUCCESS                                                                                                    },
    {"HandledStallHookWarningIsRecorded",
     {},
     {{CallName::HookInstallStallPpi, HookAnswer::Handled(kWarning)}},
     kWarning                                                                                                       },
    {"HandledPlatformHookErrorIsRecorded",
     {},
     {{CallName::HookInstallPlatformPpis, HookAnswer::Handled(EFI_DEVICE_ERROR)}},
     EFI_DEVICE_ERROR                                                                                               },
    {"HandledAfterChipsetControlWarningIsRecorded",
     {},
     {{CallName::HookAfterChipsetControl, HookAnswer::Handled(kWarning)}},
     kWarning                                                                                                       },
    {"HandledBoardInitErrorIsRecorded",
     {},
     {{CallName::HookBoardInit, HookAnswer::Handled(EFI_DEVICE_ERROR)}},
     EFI_DEVICE_ERROR                                                                                               },
 // Only exactly 0 means handled: a hook answering 1 declined, whatever status it wrote.
    {"HookStatusIsIgnoredUnlessTheHookAnsweredZero",
     {},
     {{CallName::HookInstallStallPpi, {1, EFI_DEVICE_ERROR, std::nullopt}},
      {CallName::HookAfterChipsetControl, {HOOK_NOT_HANDLED, EFI_DEVICE_ERROR, std::nullopt}}},
     EFI_SUCCESS                                                                                                    },
 // A hook that handles its step without writing its status reports success: the status
  // the entry hands to the hooks starts at EFI_SUCCESS.
    {"HandledModuleEntryWritingNoStatusReturnsSuccess",
     {},
     {{CallName::HookModuleEntry, HookAnswer::Returns(0)}},
     EFI_SUCCESS                                                                                                    },
    {"HandledStallHookWritingNoStatusRecordsNothing",
     {},
     {{CallName::HookInstallStallPpi, HookAnswer::Returns(0)}},
     EFI_SUCCESS                                                                                                    },
    {"HandledGpioHookWritingNoStatusGoesOn",
     {},
     {{CallName::HookProgramGpio, HookAnswer::Returns(0)}},
     EFI_SUCCESS                                                                                                    },
    {"HandledPlatformHookWritingNoStatusRecordsNothing",
     {},
     {{CallName::HookInstallPlatformPpis, HookAnswer::Returns(0)}},
     EFI_SUCCESS                                                                                                    },
    {"LaterErrorOverwritesEarlierOne",
     {{CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES}, {CallName::InstallPpi, 2, EFI_DEVICE_ERROR}},
     {},
     EFI_DEVICE_ERROR                                                                                               },
    {"BoardInitWarningOverwritesEarlierError",
     {{CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES}},
     {{CallName::HookBoardInit, HookAnswer::Handled(kWarning)}},
     kWarning                                                                                                       },
    {"HandledHookWithZeroStatusLeavesEarlierError",
     {{CallName::GetBootMode, 1, EFI_DEVICE_ERROR}},
     {{CallName::HookAfterChipsetControl, HookAnswer::Handled(EFI_SUCCESS)}},
     EFI_DEVICE_ERROR                                                                                               },
};

// GoogleTest finds this overload through the argument's type and prints the case's name on
// failure. Without it the struct would be dumped as raw bytes.
void PrintTo(const RecordingCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture is already a GoogleTest test class, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class EntryRecordingTest : public EntrySequenceTest,
                           public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(EntryRecordingTest, ReturnsTheLastRecordedStatus) {
  const RecordingCase& c = GetParam();
  // Faults and hook answers have to be in place before RunEntry, because the first fault in the
  // table already hits the first install.
  board.faultInjector.faults = c.faults;
  for (const auto& [hook, answer] : c.hooks) {
    script.Add(hook, answer);
  }
  EXPECT_EQ(RunEntry(), c.expected) << "trace:\n" << ::testing::PrintToString(CallLines());
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, EntryRecordingTest, ::testing::ValuesIn(kRecordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntrySequenceTest, HandledStallHookReplacesTheInstall) {
  script.Add(CallName::HookInstallStallPpi, HookAnswer::Handled(EFI_SUCCESS));
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  // The hook claimed the step but installed nothing, so the stall PPI cannot be found. The reset
  // PPI comes from a later step and shows that the sequence went on.
  EXPECT_EQ(board.foundation.Locate(gEfiPeiStallPpiGuid), nullptr);
  EXPECT_NE(board.foundation.Locate(gEfiPeiResetPpiGuid), nullptr);
}

// A notify hook that handles a descriptor with any nonzero status, a warning as much as an
// error, stops the walk: the entry registers the constant list and records only that.
class NotifyHookStatusTest : public EntrySequenceTest,
                             public ::testing::WithParamInterface<EFI_STATUS> {};

// The result is EFI_SUCCESS for both parameters because registering the constant list worked, and
// the status of the hook is dropped.
TEST_P(NotifyHookStatusTest, FallbackRegistersTheConstantListOnTopOfEarlierCopies) {
  script.Add(CallName::HookRegisterNotify, HookAnswer::Handled(GetParam()));
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  EXPECT_TRUE(board.foundation.Pool().empty());
  ASSERT_EQ(board.foundation.Notifications().size(), 1u);
  // Compares addresses, not contents: a pool copy with equal descriptors would not pass.
  EXPECT_EQ(board.foundation.Notifications()[0],
            static_cast<const void*>(mMemoryDiscoveredNotifyList));
}

INSTANTIATE_TEST_SUITE_P(HandledWith, NotifyHookStatusTest,
                         ::testing::Values(EFI_UNSUPPORTED, kWarning), [](const auto& info) {
                           // EFI_ERROR looks at bit 31, so EFI_UNSUPPORTED is named "Error" and
                           // kWarning "Warning".
                           return std::string(EFI_ERROR(info.param) ? "Error" : "Warning");
                         });

TEST_F(EntrySequenceTest, FailedNotifyCopyFallsBackToTheConstantList) {
  // The only pool allocation in a default run is the one for the notify copy, so the first
  // AllocatePool is the one to fail. Its status is not returned, since the fallback succeeds.
  board.faultInjector.faults.push_back({CallName::AllocatePool, 1, EFI_OUT_OF_RESOURCES});
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  ASSERT_EQ(board.foundation.Notifications().size(), 1u);
  EXPECT_EQ(board.foundation.Notifications()[0],
            static_cast<const void*>(mMemoryDiscoveredNotifyList));
}

TEST_F(EntrySequenceTest, RefusedNotifyCopyFallsBackToTheConstantList) {
  // Here the allocation works and the registration of the copy is refused. The fault hits only the
  // first NotifyPpi, so the second one, with the constant list, goes through.
  board.faultInjector.faults.push_back({CallName::NotifyPpi, 1, EFI_OUT_OF_RESOURCES});
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  ASSERT_EQ(board.foundation.Notifications().size(), 1u);
  EXPECT_EQ(board.foundation.Notifications()[0],
            static_cast<const void*>(mMemoryDiscoveredNotifyList));
}

// When neither the copy nor the constant list can be registered, the entry says so.
TEST_F(EntrySequenceTest, NotificationThatCannotBeRegisteredIsTheEntrysError) {
  // Occurrence 0 makes the fault hit the copy and the constant list alike, where 1 in the test
  // above hit just the first call.
  board.faultInjector.faults.push_back({CallName::NotifyPpi, 0, EFI_OUT_OF_RESOURCES});
  EXPECT_EQ(RunEntry(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(board.foundation.Notifications().empty());
  EXPECT_TRUE(Called("HookBoardInit"));  // the sequence goes on to its end
}

TEST_F(EntrySequenceTest, HandledModuleEntryEndsTheRunAtOnce) {
  // Success, an error and a warning: the entry must hand back each one unchanged, so a zero status
  // ends the run here as well.
  struct {
    EFI_STATUS hookStatus;
  } cases[] = {{EFI_SUCCESS}, {EFI_DEVICE_ERROR}, {kWarning}};
  for (auto c : cases) {
    // Each status gets its own board and script, so the event count below covers one run only.
    sim::Board fresh;
    sim::BoardScope freshScope(fresh);
    fresh.InstallOtherModulePpis();
    sim::HookScript freshScript;
    freshScript.Add(CallName::HookModuleEntry, HookAnswer::Handled(c.hookStatus));
    fresh.hookScript = &freshScript;

    EXPECT_EQ(PlatformPeimEntryWithHooks(nullptr, fresh.PeiServices(), &sim::kRecordingHooks),
              c.hookStatus);
    // A single event means that neither a service call nor a hardware access followed the hook.
    // The assertion also guards the indexing on the next line.
    ASSERT_EQ(fresh.trace.Events().size(), 1u);
    EXPECT_EQ(fresh.trace.Events()[0].call, CallName::HookModuleEntry);
  }
}

TEST_F(EntrySequenceTest, DeclinedModuleEntryWithAnyOtherAnswerRunsTheSequence) {
  // The answer 1 is not 0, so the hook declined and the error it wrote must not reach the result.
  script.Add(CallName::HookModuleEntry, {1, EFI_DEVICE_ERROR, std::nullopt});
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  EXPECT_TRUE(Called("HookBoardInit"));
}

TEST_F(EntrySequenceTest, GpioHookWithAStatusEndsTheRunBeforeTheBootMode) {
  // The failed stall install leaves an error on record before the GPIO step. The entry still
  // returns kWarning, so the status of the hook replaces what was recorded earlier.
  board.faultInjector.faults.push_back({CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES});
  script.Add(CallName::HookProgramGpio, HookAnswer::Handled(kWarning));

  EXPECT_EQ(RunEntry(), kWarning);
  // The hook is the very last event, so the GPIO table is not written after it either.
  EXPECT_EQ(board.trace.Events().back().call, CallName::HookProgramGpio);
  EXPECT_FALSE(Called("GetBootMode"));
}

TEST_F(EntrySequenceTest, GpioHookWithZeroStatusGoesOn) {
  // Unlike the module entry hook, a GPIO hook that handles its step with status zero replaces only
  // that step, and the boot mode is still read.
  script.Add(CallName::HookProgramGpio, HookAnswer::Handled(EFI_SUCCESS));
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  EXPECT_TRUE(Called("GetBootMode"));
  EXPECT_TRUE(Called("HookBoardInit"));
}

TEST_F(EntrySequenceTest, MissingVariablePpiEndsTheRunWithLoadError) {
  sim::Board bare;
  sim::BoardScope bareScope(bare);
  // Leaves out only the variable PPI. The injected stall failure gives the entry an earlier error,
  // which EFI_LOAD_ERROR must replace.
  bare.InstallOtherModulePpis(/*variable=*/false);
  bare.faultInjector.faults.push_back({CallName::InstallPpi, 1, EFI_OUT_OF_RESOURCES});
  bare.hookScript = &script;

  EXPECT_EQ(PlatformPeimEntryWithHooks(nullptr, bare.PeiServices(), &sim::kRecordingHooks),
            EFI_LOAD_ERROR);
  // Nothing after the failed look-up: no boot state, platform PPIs, notification,
  // chipset control or board init.
  const sim::Event& last = bare.trace.Events().back();
  EXPECT_EQ(last.call, CallName::LocatePpi);
  // The entry looks up more than one PPI, so the GUID is checked too, to show that this look-up
  // was the last event.
  EXPECT_TRUE(sim::GuidEquals(last.guid, gEfiPeiReadOnlyVariablePpiGuid));
  EXPECT_TRUE(bare.foundation.Notifications().empty());
  EXPECT_EQ(bare.foundation.Locate(gEfiPeiResetPpiGuid), nullptr);
}

// This entry point takes no hook table, so the run is judged by what it leaves behind: the stall
// PPI from the first step, the memory information PPI from a later one, and one registered
// notification.
TEST_F(EntrySequenceTest, ModuleEntryPointRunsTheDefaultHookSet) {
  EXPECT_EQ(PlatformPeimEntry(nullptr, Services()), EFI_SUCCESS);
  EXPECT_FALSE(Called("HookModuleEntry"));  // the module's own hooks are not recorded
  EXPECT_NE(board.foundation.Locate(gEfiPeiStallPpiGuid), nullptr);
  EXPECT_NE(board.foundation.Locate(gPlatformMemoryInfoPpiGuid), nullptr);
  EXPECT_EQ(board.foundation.Notifications().size(), 1u);
}

}  // namespace
