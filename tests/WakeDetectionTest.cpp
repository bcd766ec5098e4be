// Wake detection from the PM1a registers and the LPC bridge status bytes, and the boot
// mode that follows from it, on a board whose PM block already answers at 0x400.
#include <optional>
#include <string>
#include <vector>

#include "BootModeFixture.h"
#include "StackPaint.h"
#include "module/bootmode/WakeDetection.h"
#include "module/interface/Guids.h"

namespace {

using sim::Hex;

// Neither success nor error: the value is not 0, but the top bit that marks an EFI error is clear.
// It separates code that tests for an error from code that tests for success.
constexpr EFI_STATUS kWarning = 0x0000'0001;
// A sleep type is the control register masked to bits 10 to 12. This value has bits outside that
// mask, so it cannot be mistaken for one the call wrote.
constexpr UINT16 kUntouched = 0xBEEF;  // SleepType before the call

// The board and the Foundation before the call.
struct WakeState {
  // Bit 15 is the wake status. Bit 11, the power button override, makes an S3 wake count as no
  // wake.
  uint16_t pm1aStatus;
  uint16_t pm1aControl;
  // Bit 0 set refuses an S3 resume. The byte is read only when the sleep type is S3, so the S1, S4
  // and S5 cases expect no access to it.
  uint8_t lpcA2;
  // Bit 1 set ends the detection before the sleep type is stored or cleared, whatever that type
  // is.
  uint8_t lpcA4;
  EFI_BOOT_MODE bootModeRead;
  EFI_STATUS getBootModeFault;  // 0: GetBootMode succeeds
  EFI_STATUS setBootModeFault;  // 0: SetBootMode succeeds
};

// What IsWakeFromSleep and then UpdateBootMode must leave.
struct WakeOutcome {
  bool wake;
  // Can be written although wake is false: a refused S3 still reports 0x1400.
  uint16_t sleepType;  // kUntouched: not written
  uint16_t pm1aControlAfter;
  EFI_BOOT_MODE bootModeSet;
  // True only if the mode set is S3 and SetBootMode returned exactly 0. A warning from SetBootMode
  // stops the install, while a warning from GetBootMode still counts as delivery.
  bool installsMasterBootMode;
};

struct WakeCase {
  const char* name;
  WakeState before;
  WakeOutcome after;
  std::vector<std::string> accesses;  // every hardware access of IsWakeFromSleep, in order
};

void PrintTo(const WakeCase& c, std::ostream* os) {
  *os << c.name;
}

// These strings must match the trace's own text: "->" marks a read and "=" a write, with hex
// unpadded. 0xE00F80A4 is register 0xA4 of the LPC bridge at 0:31.0, that is 0xE0000000 + (31 <<
// 15) + 0xA4.
const char* const kReadSts8000 = "io r16 cpuio 0x400 -> 0x8000";
const char* const kReadCnt1401 = "io r16 cpuio 0x404 -> 0x1401";
const char* const kReadA4Clear = "mmio r8 0xE00F80A4 -> 0x0";
const char* const kReadA2Clear = "mmio r8 0xE00F80A2 -> 0x0";
// 0x1401 with the sleep type bits 0x1C00 cleared leaves 0x0001.
const char* const kWriteCnt0001 = "io w16 cpuio 0x404 = 0x1";
// Status and control are both read before either is judged, so even a boot without a wake shows
// two reads.
const std::vector<std::string> kNoWakeReads = {"io r16 cpuio 0x400 -> 0x0",
                                               "io r16 cpuio 0x404 -> 0x0"};
// The sleep type is cleared before 0xA2 is read. An S3 wake refused by that byte or by the
// override therefore still leaves the control register cleared.
const std::vector<std::string> kFullS3Path = {kReadSts8000, kReadCnt1401, kReadA4Clear,
                                              kWriteCnt0001, kReadA2Clear};

constexpr EFI_BOOT_MODE kFull = BOOT_WITH_FULL_CONFIGURATION;
constexpr EFI_BOOT_MODE kMinimal = BOOT_WITH_MINIMAL_CONFIGURATION;

// clang-format off
const WakeCase kWakeCases[] = {
    //                                    STS     CNT     0xA2  0xA4  mode read          GetBM fault       SetBM fault        wake   SleepType   CNT after  mode set           installs
    {"WakeStatusClear",                 {0x7FFF, 0x1401, 0x00, 0x00, kMinimal,          0,                0},                {false, kUntouched, 0x1401,    kMinimal,          false},
     {"io r16 cpuio 0x400 -> 0x7FFF", kReadCnt1401}},
    {"PowerFailedWhileAsleep",          {0x8000, 0x1401, 0x00, 0x02, kMinimal,          0,                0},                {false, kUntouched, 0x1401,    kMinimal,          false},
     {kReadSts8000, kReadCnt1401, "mmio r8 0xE00F80A4 -> 0x2"}},
    {"S5",                              {0x8000, 0x1C01, 0x00, 0x00, kFull,             0,                0},                {true,  0x1C00,     0x0001,    BOOT_ON_S5_RESUME, false},
     {kReadSts8000, "io r16 cpuio 0x404 -> 0x1C01", kReadA4Clear, kWriteCnt0001}},
    {"S4ReplacesS3BootMode",            {0x8000, 0x1801, 0x00, 0x00, BOOT_ON_S3_RESUME, 0,                0},                {true,  0x1800,     0x0001,    BOOT_ON_S4_RESUME, false},
     {kReadSts8000, "io r16 cpuio 0x404 -> 0x1801", kReadA4Clear, kWriteCnt0001}},
    {"S1KeepsBootMode",                 {0x8000, 0x0401, 0x00, 0x00, kMinimal,          0,                0},                {true,  0x0400,     0x0001,    kMinimal,          false},
     {kReadSts8000, "io r16 cpuio 0x404 -> 0x401", kReadA4Clear, kWriteCnt0001}},
    {"S3RefusedByPowerButtonOverride",  {0x8800, 0x1401, 0x00, 0x00, kMinimal,          0,                0},                {false, 0x1400,     0x0001,    kMinimal,          false},
     {"io r16 cpuio 0x400 -> 0x8800", kReadCnt1401, kReadA4Clear, kWriteCnt0001}},
    {"S3RefusedByPowerOkFailure",       {0x8000, 0x1401, 0x01, 0x00, kMinimal,          0,                0},                {false, 0x1400,     0x0001,    kMinimal,          false},
     {kReadSts8000, kReadCnt1401, kReadA4Clear, kWriteCnt0001, "mmio r8 0xE00F80A2 -> 0x1"}},
    {"S3Resume",                        {0x8000, 0x1401, 0x00, 0x00, kFull,             0,                0},                {true,  0x1400,     0x0001,    BOOT_ON_S3_RESUME, true},
     kFullS3Path},
    // Every bit but the tested ones set: only WAK_STS, bit 11, SLP_TYP, bit 0 of 0xA2 and
    // bit 1 of 0xA4 count, and the write-back keeps every other control bit.
    {"S3ResumeOnSetBackground",         {0xF7FF, 0xF7FF, 0xFE, 0xFD, kFull,             0,                0},                {true,  0x1400,     0xE3FF,    BOOT_ON_S3_RESUME, true},
     {"io r16 cpuio 0x400 -> 0xF7FF", "io r16 cpuio 0x404 -> 0xF7FF", "mmio r8 0xE00F80A4 -> 0xFD",
      "io w16 cpuio 0x404 = 0xE3FF", "mmio r8 0xE00F80A2 -> 0xFE"}},
    {"S3SetBootModeError",              {0x8000, 0x1401, 0x00, 0x00, kFull,             0,                EFI_DEVICE_ERROR}, {true,  0x1400,     0x0001,    BOOT_ON_S3_RESUME, false},
     kFullS3Path},
    {"S3SetBootModeWarning",            {0x8000, 0x1401, 0x00, 0x00, kFull,             0,                kWarning},         {true,  0x1400,     0x0001,    BOOT_ON_S3_RESUME, false},
     kFullS3Path},
    {"NoWakeBootModeAlreadyS3",         {0x0000, 0x0000, 0x00, 0x00, BOOT_ON_S3_RESUME, 0,                0},                {false, kUntouched, 0x0000,    BOOT_ON_S3_RESUME, true},
     kNoWakeReads},
    // A Foundation that cannot deliver its boot mode (S3 here) leaves full configuration.
    {"GetBootModeErrorNoWake",          {0x0000, 0x0000, 0x00, 0x00, BOOT_ON_S3_RESUME, EFI_DEVICE_ERROR, 0},                {false, kUntouched, 0x0000,    kFull,             false},
     kNoWakeReads},
    {"GetBootModeErrorOnS3Wake",        {0x8000, 0x1401, 0x00, 0x00, kMinimal,          EFI_DEVICE_ERROR, 0},                {true,  0x1400,     0x0001,    BOOT_ON_S3_RESUME, true},
     kFullS3Path},
    // A warning still delivers the boot mode.
    {"GetBootModeWarningDeliversS3",    {0x0000, 0x0000, 0x00, 0x00, BOOT_ON_S3_RESUME, kWarning,         0},                {false, kUntouched, 0x0000,    BOOT_ON_S3_RESUME, true},
     kNoWakeReads},
};
// clang-format on

class WakeDetectionTest : public test::PmDecodedTest,
                          public ::testing::WithParamInterface<WakeCase> {
 protected:
  // Sets up registers, boot mode and faults, and has to run before the call under test. A fault of
  // 0 is not queued, so that service succeeds. The boot mode is stored even when GetBootMode is to
  // fail, which lets the test show that the stored value is not used.
  void Prepare(const WakeCase& c) {
    SetWakeState(c.before.pm1aStatus, c.before.pm1aControl, c.before.lpcA2, c.before.lpcA4);
    board.foundation.bootMode = c.before.bootModeRead;
    if (c.before.getBootModeFault != 0) {
      board.faultInjector.faults.push_back(
          {sim::CallName::GetBootMode, 1, c.before.getBootModeFault});
    }
    if (c.before.setBootModeFault != 0) {
      board.faultInjector.faults.push_back(
          {sim::CallName::SetBootMode, 1, c.before.setBootModeFault});
    }
  }
};

TEST_P(WakeDetectionTest, IsWakeFromSleepReadsTestsAndClears) {
  const WakeCase& c = GetParam();
  Prepare(c);
  UINT16 sleepType = kUntouched;

  BOOLEAN wake = IsWakeFromSleep(Services(), &sleepType);

  EXPECT_EQ(wake, c.after.wake ? TRUE : FALSE);
  EXPECT_EQ(sleepType, c.after.sleepType) << "SleepType " << Hex(sleepType);
  // Compares the whole list, so an extra, missing or reordered access fails even when the result
  // is right.
  EXPECT_EQ(AccessLines(), c.accesses);
  // Only the sleep type bits may change. On the set background 0xF7FF becomes 0xE3FF, and the type
  // stored is 0xF7FF & 0x1C00 = 0x1400, which is S3.
  EXPECT_EQ(board.pm.pm1aControl, c.after.pm1aControlAfter);
  EXPECT_EQ(board.pm.pm1aStatus, c.before.pm1aStatus) << "PM1a_STS is only read: WAK_STS stays set";
}

TEST_P(WakeDetectionTest, UpdateBootModeSetsModeAndInstallsOnS3) {
  const WakeCase& c = GetParam();
  Prepare(c);

  // Stays directly before the call: anything run in between could overwrite the pattern on the
  // stack. A local that UpdateBootMode reads without setting then shows up as a wrong mode.
  test::PaintStack();
  UpdateBootMode(Services());

  // The mode is fetched before the wake registers are read and set after them, so the accesses
  // belong between the two calls. The GetBootMode line carries the Foundation's mode even when the
  // call fails.
  std::vector<std::string> expected = {"call GetBootMode mode=" + Hex(c.before.bootModeRead) +
                                       " -> " + Hex(c.before.getBootModeFault)};
  expected.insert(expected.end(), c.accesses.begin(), c.accesses.end());
  expected.push_back("call SetBootMode mode=" + Hex(c.after.bootModeSet) + " -> " +
                     Hex(c.before.setBootModeFault));
  if (c.after.installsMasterBootMode) {
    expected.push_back(
        "call InstallPpi mMasterBootModePpiList [gEfiPeiMasterBootModePpiGuid] -> 0x0");
  }
  // Lines() holds calls and accesses in one sequence, which is what checks their order against
  // each other.
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(InstallsOf(gEfiPeiMasterBootModePpiGuid), c.after.installsMasterBootMode ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeDetectionTest, ::testing::ValuesIn(kWakeCases),
                         [](const ::testing::TestParamInfo<WakeCase>& info) {
                           return std::string(info.param.name);
                         });

// A GetBootMode that writes a boot mode and then reports an error delivered nothing: the
// update works from full configuration, whatever was written.
struct FailedBootModeCase {
  const char* name;
  // Differs from bootModeSet in every row below, so an update that trusted the written mode could
  // not pass by chance.
  EFI_BOOT_MODE written;  // by the failing GetBootMode
  uint16_t pm1aStatus;
  uint16_t pm1aControl;
  EFI_BOOT_MODE bootModeSet;
  bool installsMasterBootMode;
};

void PrintTo(const FailedBootModeCase& c, std::ostream* os) {
  *os << c.name;
}

// An S1 wake keeps the current mode, which after the failure is full configuration and not the S3
// that was written. S3 and S4 wakes choose their own mode, so the failure does not affect them.
const FailedBootModeCase kFailedBootModeCases[] = {
    {"NoWakeAfterWritingS3",      BOOT_ON_S3_RESUME, 0x0000, 0x0000, kFull,             false},
    {"NoWakeAfterWritingMinimal", kMinimal,          0x0000, 0x0000, kFull,             false},
    {"S1WakeAfterWritingS3",      BOOT_ON_S3_RESUME, 0x8000, 0x0401, kFull,             false},
    {"S3WakeAfterWritingMinimal", kMinimal,          0x8000, 0x1401, BOOT_ON_S3_RESUME, true },
    {"S4WakeAfterWritingS3",      BOOT_ON_S3_RESUME, 0x8000, 0x1801, BOOT_ON_S4_RESUME, false},
};

class FailedGetBootModeTest : public test::PmDecodedTest,
                              public ::testing::WithParamInterface<FailedBootModeCase> {};

TEST_P(FailedGetBootModeTest, UpdateBootModeIgnoresWhatAFailedCallWrote) {
  const FailedBootModeCase& c = GetParam();
  // The two LPC status bytes keep the fixture's defaults; the S3 row relies on those having the
  // refusing bits clear.
  SetWakeState(c.pm1aStatus, c.pm1aControl);
  board.foundation.bootMode = c.written;
  // With afterWork the service first writes the mode to the caller's variable and then returns the
  // error. The variable therefore holds a plausible value that must be ignored.
  board.faultInjector.faults.push_back(
      {sim::CallName::GetBootMode, 1, EFI_DEVICE_ERROR, /*afterWork=*/true});

  UpdateBootMode(Services());

  std::vector<std::string> expected = {
      "call GetBootMode mode=" + Hex(c.written) + " -> " + Hex(EFI_DEVICE_ERROR),
      "call SetBootMode mode=" + Hex(c.bootModeSet) + " -> 0x0"};
  if (c.installsMasterBootMode) {
    expected.push_back(
        "call InstallPpi mMasterBootModePpiList [gEfiPeiMasterBootModePpiGuid] -> 0x0");
  }
  EXPECT_EQ(CallLines(), expected);
  // SetBootMode has no fault here, so the mode must also have reached the Foundation and replaced
  // the one stored above.
  EXPECT_EQ(board.foundation.bootMode, c.bootModeSet);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedGetBootModeTest, ::testing::ValuesIn(kFailedBootModeCases),
                         [](const ::testing::TestParamInfo<FailedBootModeCase>& info) {
                           return std::string(info.param.name);
                         });

class WakeDetectionRepeatTest : public test::PmDecodedTest {};

// The sleep type is gone after the first call, but WAK_STS is not: a second call sees a
// wake with sleep type 0 and leaves the control register as it is.
TEST_F(WakeDetectionRepeatTest, SecondCallSeesWakeWithSleepTypeZero) {
  SetWakeState(0x8000, 0x1401);
  UINT16 sleepType = kUntouched;
  // This call turns the control register from 0x1401 into 0x0001, the state the second call starts
  // from.
  ASSERT_EQ(IsWakeFromSleep(Services(), &sleepType), TRUE);
  // Drops the first call's accesses, so that the list compared below holds only the second call's.
  board.trace.Clear();

  // Set back to the marker, so the 0 expected below can only come from a write by the second call.
  sleepType = kUntouched;
  EXPECT_EQ(IsWakeFromSleep(Services(), &sleepType), TRUE);
  EXPECT_EQ(sleepType, 0x0000);
  // The write happens even though 0x1 is already in the register. 0xA2 is not read, because sleep
  // type 0 is not S3.
  EXPECT_EQ(AccessLines(), (std::vector<std::string>{kReadSts8000, "io r16 cpuio 0x404 -> 0x1",
                                                     kReadA4Clear, kWriteCnt0001}));
  EXPECT_EQ(board.pm.pm1aStatus, 0x8000);
}

}  // namespace
