// The "BootState" flag: read from the variable store, offered to the board hook, handed
// to the consumer PPI, with the boot-mode update run in between.
#include <optional>
#include <string>
#include <vector>

#include "BootModeFixture.h"
#include "StackPaint.h"
#include "module/bootmode/BootState.h"
#include "module/interface/Guids.h"

namespace {

using sim::Hex;

// The top bit is clear, so this status is not an error by the UEFI convention, yet it differs from
// EFI_SUCCESS. The cases use it to tell a test for errors from a test for plain success.
constexpr EFI_STATUS kWarning = 0x0000'0004;

class BootStateTest : public test::PmDecodedTest {
 protected:
  // Takes the interface straight from its descriptor, so getting it adds no LocatePpi line to the
  // trace the tests compare.
  const EFI_PEI_READ_ONLY_VARIABLE_PPI* VariablePpi() const {
    return static_cast<const EFI_PEI_READ_ONLY_VARIABLE_PPI*>(
        board.otherPpis.VariablePpiList()->Ppi);
  }

  // Each test must prepare the store, the faults, the wake state and the script before this call,
  // because the whole step runs inside it. Passing other hooks, as the S3 test does with
  // mPlatformDefaultHooks, leaves the script without effect on the trace.
  EFI_STATUS Publish(const PLATFORM_HOOKS* hooks = &sim::kRecordingHooks) {
    board.hookScript = &script;
    test::PaintStack();
    return PublishBootState(Services(), VariablePpi(), hooks);
  }

  // The calls of a run without a wake, from the look-up of the consumer to SetFlag.
  // The hook's line shows the flag as the hook left it.
  static std::vector<std::string> NoWakeCalls(EFI_STATUS variableStatus, UINT32 flagHanded,
                                              EFI_STATUS hookResult, EFI_STATUS setFlagStatus) {
    // The same flagHanded goes into the hook's line and SetFlag's line, so a flag altered between
    // the two fails the comparison. Both boot-mode calls show 0x0 and no InstallPpi follows them:
    // without a wake the mode is written back as it was read.
    return {
        "call LocatePpi gBootStateConsumerPpiGuid -> 0x0",
        "call GetVariable \"BootState\" gBootStateVariableGuid size=0x4 -> " + Hex(variableStatus),
        "call GetBootMode mode=0x0 -> 0x0",
        "call SetBootMode mode=0x0 -> 0x0",
        "call HookBootState flag=" + Hex(flagHanded) + " -> " + Hex(hookResult),
        "call SetFlag gBootStateFlagGuid value=" + Hex(flagHanded) + " reserved=0x0 -> " +
            Hex(setFlagStatus),
    };
  }
};

// --- What the variable gives --------------------------------------------------------

struct VariableCase {
  const char* name;
  std::optional<std::vector<uint8_t>> stored;  // nullopt: no such variable
  EFI_STATUS fault;                            // what GetVariable is made to return; 0: none
  EFI_STATUS variableStatus;                   // what GetVariable returns
  // What SetFlag must receive, before any hook changes it: 1 if the read gave no error and any of
  // the four bytes is nonzero, else 0.
  UINT32 flag;
};

// GoogleTest finds this overload by argument type and then prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const VariableCase& c, std::ostream* os) {
  *os << c.name;
}

// Bytes are stored little-endian, so {0, 1, 0, 0} reads as 0x100. Its low byte is zero and the
// flag must still be 1, which a test of the first byte alone would miss. LongerThanBuffer starts
// with the same four bytes as One, but five bytes do not fit a size of 4, so the error status
// makes the flag 0.
const VariableCase kVariableCases[] = {
    {"Absent",              std::nullopt,                        0,                EFI_NOT_FOUND,        0},
    {"Zero",                std::vector<uint8_t>{0, 0, 0, 0},    0,                EFI_SUCCESS,          0},
    {"One",                 std::vector<uint8_t>{1, 0, 0, 0},    0,                EFI_SUCCESS,          1},
    {"Value0x100",          std::vector<uint8_t>{0, 1, 0, 0},    0,                EFI_SUCCESS,          1},
    {"Value0x01000000",     std::vector<uint8_t>{0, 0, 0, 1},    0,                EFI_SUCCESS,          1},
 // Shorter than the buffer: only the stored bytes count, the rest is zero.
    {"ShortZeroByte",       std::vector<uint8_t>{0},             0,                EFI_SUCCESS,          0},
    {"ShortTwoZeroBytes",   std::vector<uint8_t>{0, 0},          0,                EFI_SUCCESS,          0},
    {"ShortOneByte",        std::vector<uint8_t>{1},             0,                EFI_SUCCESS,          1},
    {"Empty",               std::vector<uint8_t>{},              0,                EFI_SUCCESS,          0},
    {"LongerThanBuffer",    std::vector<uint8_t>{1, 0, 0, 0, 0}, 0,                EFI_BUFFER_TOO_SMALL, 0},
    {"ErrorWithValueOne",   std::vector<uint8_t>{1, 0, 0, 0},    EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,     0},
    {"WarningWithValueOne", std::vector<uint8_t>{1, 0, 0, 0},    kWarning,         kWarning,             1},
    {"WarningWithZero",     std::vector<uint8_t>{0, 0, 0, 0},    kWarning,         kWarning,             0},
};

// GoogleTest builds a new fixture for each parameter, so a stored variable or fault from one case
// cannot leak into the next.
class BootStateVariableTest : public BootStateTest,
                              public ::testing::WithParamInterface<VariableCase> {};

TEST_P(BootStateVariableTest, FlagFollowsStoredValueAndStatus) {
  const VariableCase& c = GetParam();
  board.InstallOtherModulePpis();
  // Absent and Empty part here: nullopt stores nothing and the read ends in EFI_NOT_FOUND, while
  // an empty vector stores a variable of zero bytes, whose read succeeds.
  if (c.stored) {
    board.otherPpis.SetBootState(*c.stored);
  }
  if (c.fault != 0) {
    board.faultInjector.faults.push_back({sim::CallName::GetVariable, 1, c.fault});
  }

  EFI_STATUS result = Publish();

  // A failed read is not a failure of the step: Absent and ErrorWithValueOne both end in success,
  // with flag 0 handed on.
  EXPECT_EQ(result, EFI_SUCCESS);
  // No answer was scripted, so the recording hook reports HOOK_NOT_HANDLED and leaves the flag
  // alone.
  EXPECT_EQ(CallLines(), NoWakeCalls(c.variableStatus, c.flag, HOOK_NOT_HANDLED, 0));
  // Has to be an ASSERT: with no recorded call, the lines below would index an empty list.
  ASSERT_EQ(board.otherPpis.setFlagCalls.size(), 1u);
  EXPECT_EQ(board.otherPpis.setFlagCalls[0].value, c.flag);
  EXPECT_EQ(board.otherPpis.setFlagCalls[0].reserved, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BootStateVariableTest, ::testing::ValuesIn(kVariableCases),
                         [](const ::testing::TestParamInfo<VariableCase>& info) {
                           // The name becomes the last part of the test's name, as in
                           // Cases/BootStateVariableTest.FlagFollowsStoredValueAndStatus/ShortOneByte.
                           // It must therefore be unique in the table and hold only letters,
                           // digits and underscores.
                           return std::string(info.param.name);
                         });

// An error counts even when the store copied the value out before it failed.
TEST_F(BootStateTest, ErrorAfterCopyingGivesFlagZero) {
  board.InstallOtherModulePpis();
  board.otherPpis.SetBootState({1, 0, 0, 0});
  board.otherPpis.variableStatus = EFI_DEVICE_ERROR;
  // The 1 has reached the caller's buffer by the time the error returns, so a step that looked at
  // the buffer alone would hand on flag 1.
  board.otherPpis.variableDataOnError = true;

  EXPECT_EQ(Publish(), EFI_SUCCESS);

  EXPECT_EQ(CallLines(), NoWakeCalls(EFI_DEVICE_ERROR, 0, HOOK_NOT_HANDLED, 0));
}

// --- What the hook and the consumer make of it -----------------------------------------

struct HookCase {
  const char* name;
  sim::HookAnswer answer;
  EFI_STATUS setFlagFault;  // 0: SetFlag succeeds
  // The third value of the answer if there is one, else the 1 from the variable. It counts
  // whatever the hook returns: DeclinesButWrites5A still hands on 0x5A. It is not reduced to 0 or
  // 1 again, so 0xFFFF'FFFF arrives whole.
  UINT32 flagHanded;
};

void PrintTo(const HookCase& c, std::ostream* os) {
  *os << c.name;
}

// The variable holds 1 in every case.
const HookCase kHookCases[] = {
    {"DeclinesAndLeavesFlag",     {HOOK_NOT_HANDLED, std::nullopt, std::nullopt}, 0,                    1          },
    {"HandlesWrites5AWithError",  {0, EFI_DEVICE_ERROR, 0x5A},                    0,                    0x5A       },
    {"DeclinesButWrites5A",       {HOOK_NOT_HANDLED, std::nullopt, 0x5A},         0,                    0x5A       },
    {"HandlesAndClearsFlag",      {0, EFI_SUCCESS, 0},                            0,                    0          },
    {"OddAnswerWritesFlag",       {0x1234, std::nullopt, 0xFFFF'FFFF},            0,                    0xFFFF'FFFF},
    {"SetFlagErrorIsTheResult",   {0, EFI_DEVICE_ERROR, 0x5A},                    EFI_OUT_OF_RESOURCES, 0x5A       },
    {"SetFlagWarningIsTheResult", {HOOK_NOT_HANDLED, std::nullopt, std::nullopt}, kWarning,             1          },
};

class BootStateHookTest : public BootStateTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(BootStateHookTest, ConsumerGetsFlagAsHookLeftIt) {
  const HookCase& c = GetParam();
  board.InstallOtherModulePpis();
  board.otherPpis.SetBootState({1, 0, 0, 0});
  // The answer must be in the script before Publish, since the hook is called within it.
  script.Add(sim::CallName::HookBootState, c.answer);
  if (c.setFlagFault != 0) {
    board.faultInjector.faults.push_back({sim::CallName::SetFlag, 1, c.setFlagFault});
  }

  EFI_STATUS result = Publish();

  // The result is SetFlag's status, unchanged, be it error or warning. The hook's own status does
  // not count: HandlesWrites5AWithError answers EFI_DEVICE_ERROR and the step still returns
  // success.
  EXPECT_EQ(result, c.setFlagFault);
  EXPECT_EQ(CallLines(), NoWakeCalls(EFI_SUCCESS, c.flagHanded, c.answer.result, c.setFlagFault));
}

INSTANTIATE_TEST_SUITE_P(Cases, BootStateHookTest, ::testing::ValuesIn(kHookCases),
                         [](const ::testing::TestParamInfo<HookCase>& info) {
                           return std::string(info.param.name);
                         });

// --- Order and absence -------------------------------------------------------------

const std::vector<std::string> kS3ResumeLines = {
    "call LocatePpi gBootStateConsumerPpiGuid -> 0x0",
    "call GetVariable \"BootState\" gBootStateVariableGuid size=0x4 -> 0x0",
    "call GetBootMode mode=0x0 -> 0x0",
    "io r16 cpuio 0x400 -> 0x8000",
    "io r16 cpuio 0x404 -> 0x1401",
    "mmio r8 0xE00F80A4 -> 0x0",
    "io w16 cpuio 0x404 = 0x1",
    "mmio r8 0xE00F80A2 -> 0x0",
    "call SetBootMode mode=0x11 -> 0x0",
    "call InstallPpi mMasterBootModePpiList [gEfiPeiMasterBootModePpiGuid] -> 0x0",
    "call SetFlag gBootStateFlagGuid value=0x1 reserved=0x0 -> 0x0",
};

TEST_F(BootStateTest, DefaultHooksOnS3ResumeCallInOrder) {
  board.InstallOtherModulePpis();
  board.otherPpis.SetBootState({1, 0, 0, 0});
  // 0x8000 is WAK_STS. 0x1401 is SCI_EN (bit 0) plus 5 in the SLP_TYP field (bits 10 to 12);
  // clearing that field leaves the 0x1 that the expected trace writes to 0x404.
  SetWakeState(0x8000, 0x1401);

  EXPECT_EQ(Publish(&mPlatformDefaultHooks), EFI_SUCCESS);

  // Lines() holds register accesses as well as calls, so this also fixes where the PM and LPC
  // accesses fall between the calls. The default hooks leave no line of their own.
  EXPECT_EQ(Lines(), kS3ResumeLines);
}

TEST_F(BootStateTest, HookSitsBetweenBootModeUpdateAndSetFlag) {
  board.InstallOtherModulePpis();
  board.otherPpis.SetBootState({1, 0, 0, 0});
  SetWakeState(0x8000, 0x1401);

  Publish();

  std::vector<std::string> expected = kS3ResumeLines;
  // The last expected line is SetFlag, so inserting at end() - 1 puts the hook after the boot mode
  // is set and its PPI installed, and before the consumer gets the flag.
  expected.insert(expected.end() - 1, "call HookBootState flag=0x1 -> 0x50310001");
  EXPECT_EQ(Lines(), expected);
}

// Even on an S3 resume: nothing but the look-up, the PM registers as they were, the
// boot mode as the Foundation set it.
TEST_F(BootStateTest, ConsumerAbsentOnlyLooksUp) {
  // Only the consumer is left out. The variable holds 1 and a wake is pending, so a step that went
  // on would leave marks in the trace, the registers and the boot mode.
  board.InstallOtherModulePpis(/*variable=*/true, /*consumer=*/false, /*cache=*/true);
  board.otherPpis.SetBootState({1, 0, 0, 0});
  SetWakeState(0x8000, 0x1401);
  board.foundation.bootMode = BOOT_WITH_MINIMAL_CONFIGURATION;

  // The look-up itself fails with 0x8000000E, EFI_NOT_FOUND; the step reports EFI_LOAD_ERROR in
  // its place.
  EXPECT_EQ(Publish(), EFI_LOAD_ERROR);

  EXPECT_EQ(Lines(), (std::vector<std::string>{"call LocatePpi gBootStateConsumerPpiGuid -> "
                                               "0x8000000E"}));
  EXPECT_EQ(board.pm.pm1aControl, 0x1401);
  EXPECT_EQ(board.foundation.bootMode, BOOT_WITH_MINIMAL_CONFIGURATION);
  EXPECT_EQ(InstallsOf(gEfiPeiMasterBootModePpiGuid), 0);
}

}  // namespace
