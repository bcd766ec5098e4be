// The base memory test: every call it makes and every memory access, in order, for the
// boot modes, operations and ranges a caller can hand it, on RAM with stuck words and
// read-only ranges.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "module/interface/PpiLists.h"

namespace {

using Trace = std::vector<std::string>;

// Start value of the caller's error address variable. No case tests at this address, so finding it
// afterwards shows that the service did not write the variable.
constexpr EFI_PHYSICAL_ADDRESS kUntouched = 0x0123'4567'89AB'CDEF;
constexpr EFI_BOOT_MODE kFull = BOOT_WITH_FULL_CONFIGURATION;
constexpr EFI_BOOT_MODE kMinimal = BOOT_WITH_MINIMAL_CONFIGURATION;
// Named operations the service accepts. The traces below show the distance between tested words:
// 0x40000 bytes for quick and sparse, 4 bytes for extensive, and no words at all for ignore.
constexpr UINT32 kIgnore = MemoryTestOpIgnore;
constexpr UINT32 kQuick = MemoryTestOpQuick;
constexpr UINT32 kSparse = MemoryTestOpSparse;
constexpr UINT32 kExtensive = MemoryTestOpExtensive;

// What the RAM under test does wrong.
enum class Ram {
  Good,
  // Differs from the written pattern 0x5A5A5A5A in bit 0 alone, so a comparison that skips the
  // lowest bit would miss it.
  StuckAt1000008,    // the word at 0x1000008 reads 0x5A5A5A5B
  // Writes there are dropped, so the words read back as 0 in the expected trace instead of the
  // pattern.
  ReadOnlyAt2000000  // 1 MiB from 0x2000000 ignores writes
};

// Whether the caller hands over somewhere to put the failing address.
enum class ErrorOut { Given, Null };

// The log lines that the traces are built from. They must stay above the traces: objects at
// namespace scope are initialised in the order of their definition within a file, and each trace
// copies these strings while it is being built.
const std::string kModeFull = "call GetBootMode mode=0x0 -> 0x0";
const std::string kModeMinimal = "call GetBootMode mode=0x1 -> 0x0";
const std::string kStarted = "call ReportStatusCode type=0x1 value=0x51006 -> 0x0";
const std::string kFailed = "call ReportStatusCode type=0x90000002 value=0x51003 -> 0x0";

// In a minimal boot the service returns right after asking for the mode, so not even the start
// status code goes out.
const Trace kNothingTested = {kModeMinimal};
// The start is reported but no word follows, either because the operation is ignore or because no
// whole word fits into the range.
const Trace kOnlyAnnounced = {kModeFull, kStarted};
// The boot mode is asked for before the arguments are checked, so a refused request still shows
// this one call.
const Trace kRefused = {kModeFull};

// 0x100000 bytes at a distance of 0x40000 make four words, at offsets 0, 0x40000, 0x80000 and
// 0xC0000. The next offset, 0x100000, is the end of the range. The quick and the sparse case share
// this trace, so both must use the same distance.
const Trace kQuickOneMegabyte = {
    kModeFull,
    kStarted,
    "mmio w32 0x1000000 = 0x5A5A5A5A",
    "mmio w32 0x1040000 = 0x5A5A5A5A",
    "mmio w32 0x1080000 = 0x5A5A5A5A",
    "mmio w32 0x10C0000 = 0x5A5A5A5A",
    "mmio r32 0x1000000 -> 0x5A5A5A5A",
    "mmio r32 0x1040000 -> 0x5A5A5A5A",
    "mmio r32 0x1080000 -> 0x5A5A5A5A",
    "mmio r32 0x10C0000 -> 0x5A5A5A5A",
};

// With length 0x40004 the word at offset 0x40000 ends exactly at the end of the range, so it is
// still tested. A length one byte shorter would leave only the first word.
const Trace kQuickOneDistanceAndAWord = {
    kModeFull,
    kStarted,
    "mmio w32 0x1000000 = 0x5A5A5A5A",
    "mmio w32 0x1040000 = 0x5A5A5A5A",
    "mmio r32 0x1000000 -> 0x5A5A5A5A",
    "mmio r32 0x1040000 -> 0x5A5A5A5A",
};

// All four words of the 0x10 bytes are written before the first read. Reading stops at the first
// mismatch, so 0x100000C is written but not read back, and the failure code is the last line.
const Trace kExtensiveFailingAtPlus8 = {
    kModeFull,
    kStarted,
    "mmio w32 0x1000000 = 0x5A5A5A5A",
    "mmio w32 0x1000004 = 0x5A5A5A5A",
    "mmio w32 0x1000008 = 0x5A5A5A5A",
    "mmio w32 0x100000C = 0x5A5A5A5A",
    "mmio r32 0x1000000 -> 0x5A5A5A5A",
    "mmio r32 0x1000004 -> 0x5A5A5A5A",
    "mmio r32 0x1000008 -> 0x5A5A5A5B",
    kFailed,
};

const Trace kExtensiveTwoWords = {
    kModeFull,
    kStarted,
    "mmio w32 0x1000000 = 0x5A5A5A5A",
    "mmio w32 0x1000004 = 0x5A5A5A5A",
    "mmio r32 0x1000000 -> 0x5A5A5A5A",
    "mmio r32 0x1000004 -> 0x5A5A5A5A",
};

// The very first read mismatches, so the second word is written but not read.
const Trace kExtensiveReadOnly = {
    kModeFull,
    kStarted,
    "mmio w32 0x2000000 = 0x5A5A5A5A",
    "mmio w32 0x2000004 = 0x5A5A5A5A",
    "mmio r32 0x2000000 -> 0x0",
    kFailed,
};

// For a length of 6: the word at offset 4 would end at offset 8, past the range, so just the word
// at offset 0 is written and read.
const Trace kExtensiveOneWord = {
    kModeFull,
    kStarted,
    "mmio w32 0x1000000 = 0x5A5A5A5A",
    "mmio r32 0x1000000 -> 0x5A5A5A5A",
};

// The begin is taken as it is and not rounded to a multiple of 4, so the words lie at begin + 0
// and begin + 4, and the last one ends at 0x1000009, the end of the range.
const Trace kExtensiveUnaligned = {
    kModeFull,
    kStarted,
    "mmio w32 0x1000001 = 0x5A5A5A5A",
    "mmio w32 0x1000005 = 0x5A5A5A5A",
    "mmio r32 0x1000001 -> 0x5A5A5A5A",
    "mmio r32 0x1000005 -> 0x5A5A5A5A",
};

// No RAM answers just below 4 GiB on this board: the first word read fails.
const Trace kExtensiveLastTwoWordsBelow4G = {
    kModeFull,
    kStarted,
    "mmio w32 0xFFFFFFF8 = 0x5A5A5A5A  (unclaimed)",
    "mmio w32 0xFFFFFFFC = 0x5A5A5A5A  (unclaimed)",
    "mmio r32 0xFFFFFFF8 -> 0xFFFFFFFF  (unclaimed)",
    kFailed,
};

// One row of the table: what the caller passes, what the RAM does wrong, and the status, error
// address and full trace expected from it.
struct MemoryTestCase {
  const char* name;
  EFI_BOOT_MODE bootMode;
  EFI_PHYSICAL_ADDRESS begin;
  UINT64 length;
  // A plain integer and not the enumeration, so that rows can also pass values that name no
  // operation, such as 4, 7 and 0xFFFFFFFF.
  UINT32 operation;
  Ram ram;
  ErrorOut errorOut;
  EFI_STATUS status;
  EFI_PHYSICAL_ADDRESS errorAddress;  // what the caller's variable holds afterwards
  // Points at one of the constants above, which several rows may share; it must not be null,
  // because the test dereferences it.
  const Trace* trace;
};

// Names the case in test listings.
void PrintTo(const MemoryTestCase& c, std::ostream* os) {
  *os << c.name;
}

// clang-format off
const MemoryTestCase kMemoryTestCases[] = {
    // A minimal-configuration boot tests nothing, whatever it is asked.
    {"MinimalConfiguration",           kMinimal, 0x100'0000,            0x10,      kExtensive,  Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kNothingTested},
    {"MinimalConfigurationBadOp",      kMinimal, 0x100'0000,            0x10,      7,           Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kNothingTested},
    {"MinimalConfigurationBadRange",   kMinimal, 0xFFFF'FFF0,           0x100,     kExtensive,  Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kNothingTested},
    // Ignore announces the test and touches nothing, whatever the range.
    {"Ignore",                         kFull,    0x100'0000,            0x10'0000, kIgnore,     Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kOnlyAnnounced},
    {"IgnoreAbove4G",                  kFull,    0xFFFF'FFF0,           0x100,     kIgnore,     Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kOnlyAnnounced},
    {"QuickLengthZero",                kFull,    0x100'0000,            0,         kQuick,      Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kOnlyAnnounced},
    {"SparseLengthZero",               kFull,    0x100'0000,            0,         kSparse,     Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kOnlyAnnounced},
    {"ExtensiveLengthZero",            kFull,    0x100'0000,            0,         kExtensive,  Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kOnlyAnnounced},
    // All writes first, then the reads in the same order.
    {"QuickOneMegabyte",               kFull,    0x100'0000,            0x10'0000, kQuick,      Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kQuickOneMegabyte},
    {"SparseOneMegabyte",              kFull,    0x100'0000,            0x10'0000, kSparse,     Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kQuickOneMegabyte},
    {"QuickLengthNotAMultiple",        kFull,    0x100'0000,            0x4'0004,  kQuick,      Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kQuickOneDistanceAndAWord},
    {"ExtensiveFailsAtPlus8",          kFull,    0x100'0000,            0x10,      kExtensive,  Ram::StuckAt1000008,    ErrorOut::Given, EFI_DEVICE_ERROR,      0x100'0008,  &kExtensiveFailingAtPlus8},
    {"ExtensivePassKeepsErrorAddress", kFull,    0x100'0000,            0x8,       kExtensive,  Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kExtensiveTwoWords},
    {"ExtensiveOverReadOnlyMemory",    kFull,    0x200'0000,            0x8,       kExtensive,  Ram::ReadOnlyAt2000000, ErrorOut::Given, EFI_DEVICE_ERROR,      0x200'0000,  &kExtensiveReadOnly},
    {"FailureWithNullErrorAddress",    kFull,    0x100'0000,            0x10,      kExtensive,  Ram::StuckAt1000008,    ErrorOut::Null,  EFI_DEVICE_ERROR,      kUntouched,  &kExtensiveFailingAtPlus8},
    // Only words wholly inside the range: nothing is written past its end.
    {"ExtensivePartialLastWord",       kFull,    0x100'0000,            0x6,       kExtensive,  Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kExtensiveOneWord},
    {"QuickLessThanAWord",             kFull,    0x100'0000,            0x3,       kQuick,      Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kOnlyAnnounced},
    {"ExtensiveUnalignedBegin",        kFull,    0x100'0001,            0x8,       kExtensive,  Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kExtensiveUnaligned},
    // Refused before anything is announced or touched: no distance for the operation, or
    // a range that 32-bit pointers cannot reach.
    {"OperationFour",                  kFull,    0x100'0000,            0x10,      4,           Ram::Good,              ErrorOut::Given, EFI_INVALID_PARAMETER, kUntouched,  &kRefused},
    {"OperationMinusOne",              kFull,    0x100'0000,            0x10,      0xFFFF'FFFF, Ram::Good,              ErrorOut::Given, EFI_INVALID_PARAMETER, kUntouched,  &kRefused},
    {"EndPast4G",                      kFull,    0xFFFF'FFF0,           0x14,      kExtensive,  Ram::Good,              ErrorOut::Given, EFI_INVALID_PARAMETER, kUntouched,  &kRefused},
    {"BeginAbove4G",                   kFull,    0x1'0100'0000,         0x10,      kQuick,      Ram::Good,              ErrorOut::Given, EFI_INVALID_PARAMETER, kUntouched,  &kRefused},
    {"EndWrapsPast2To64",              kFull,    0xFFFF'FFFF'FFFF'FFF0, 0x20,      kExtensive,  Ram::Good,              ErrorOut::Given, EFI_INVALID_PARAMETER, kUntouched,  &kRefused},
    {"EndExactlyAt4G",                 kFull,    0xFFFF'FFF8,           0x8,       kExtensive,  Ram::Good,              ErrorOut::Given, EFI_DEVICE_ERROR,      0xFFFF'FFF8, &kExtensiveLastTwoWordsBelow4G},
    // Only an end above 4 GiB is refused: an empty range that begins and ends there is not.
    {"QuickEmptyAt4G",                 kFull,    0x1'0000'0000,         0,         kQuick,      Ram::Good,              ErrorOut::Given, EFI_SUCCESS,           kUntouched,  &kOnlyAnnounced},
};
// clang-format on

class MemoryTestRun : public test::BoardTest,
                      public ::testing::WithParamInterface<MemoryTestCase> {};

// Prepares the board from the row, runs the service once and compares the whole log with the row's
// trace. An access too many, one missing or one out of order therefore fails the case, even when
// the status is right.
TEST_P(MemoryTestRun, MakesExactlyTheCallsAndAccessesOfItsRange) {
  const MemoryTestCase& c = GetParam();
  // A range that reaches past RAM: the words there answer nobody.
  for (const std::string& line : *c.trace) {
    // The expected trace itself tells whether a case reaches past RAM, so a new row needs no extra
    // flag, but its lines must end with exactly this marker.
    if (line.ends_with("(unclaimed)")) ExpectUnclaimed();
  }
  // Must be set before the service runs, because the mode is the first thing it asks for and
  // decides whether anything is tested.
  board.foundation.bootMode = c.bootMode;
  if (c.ram == Ram::StuckAt1000008) {
    board.ram.AddStuckWord(0x100'0008, 0x5A5A'5A5B);
  } else if (c.ram == Ram::ReadOnlyAt2000000) {
    // Covers 1 MiB, although the case that uses it tests just the first 8 bytes.
    board.ram.AddReadOnly(0x200'0000, 0x10'0000);
  }
  EFI_PHYSICAL_ADDRESS errorAddress = kUntouched;

  // With ErrorOut::Null the service gets no place for the failing address. The failure must then
  // still show in the returned status and in the reported status code.
  EFI_STATUS status = mBaseMemoryTestPpi.BaseMemoryTest(
      Services(), &mBaseMemoryTestPpi, c.begin, c.length, c.operation,
      c.errorOut == ErrorOut::Given ? &errorAddress : nullptr);

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(Lines(), *c.trace);
  // For the null case the variable was not handed over, so it still holds the start value. Where
  // the address was given, a pass or a refusal must leave it alone too.
  EXPECT_EQ(errorAddress, c.errorAddress);
  // The text lines show a status code's type and value but not its instance, so the instance is
  // checked on the recorded events. Cases that report no status code pass this loop without a
  // check.
  for (const sim::Event& e : board.trace.Events()) {
    if (e.op == sim::Op::Call && e.call == sim::CallName::ReportStatusCode) {
      EXPECT_EQ(e.args[2], 0u) << "status codes go out with instance 0";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MemoryTest, MemoryTestRun, ::testing::ValuesIn(kMemoryTestCases),
                         [](const ::testing::TestParamInfo<MemoryTestCase>& info) {
                           // GoogleTest builds the test's name from this string, so the names in
                           // the table must be unique, not empty, and free of spaces and
                           // punctuation.
                           return std::string(info.param.name);
                         });

// A GetBootMode that reports an error delivered no boot mode, whatever it wrote: the test
// runs as on a full-configuration boot. A warning still delivers the mode.
struct FailedBootModeCase {
  const char* name;
  sim::Fault fault;  // on the memory test's GetBootMode, with the Foundation in minimal mode
  // Held by value, unlike the pointer in MemoryTestCase, so that a row can write its trace in
  // place.
  Trace trace;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as the struct. Without it, listings would fall back to a dump of the struct's
// bytes.
void PrintTo(const FailedBootModeCase& c, std::ostream* os) {
  *os << c.name;
}

// The log shows the minimal mode together with an error status, yet the test is announced and run.
// The range is 4 bytes, hence one write and one read.
const Trace kOneWordTested = {"call GetBootMode mode=0x1 -> 0x80000007", kStarted,
                              "mmio w32 0x1000000 = 0x5A5A5A5A",
                              "mmio r32 0x1000000 -> 0x5A5A5A5A"};

// The two error rows expect the same trace: whether the failing call did its work first must make
// no difference. EFI_DEVICE_ERROR is logged as 0x80000007, with the top bit that marks an error;
// 0x4 lacks that bit and is a warning.
const FailedBootModeCase kFailedBootModeCases[] = {
    {"ErrorTestsAsFullConfiguration",
     {sim::CallName::GetBootMode, 1, EFI_DEVICE_ERROR},
     kOneWordTested                      },
    {"ErrorAfterWritingMinimalTestsAsFullConfiguration",
     {sim::CallName::GetBootMode, 1, EFI_DEVICE_ERROR, /*afterWork=*/true},
     kOneWordTested                      },
    {"MinimalDeliveredWithAWarningTestsNothing",
     {sim::CallName::GetBootMode, 1, 0x4},
     {"call GetBootMode mode=0x1 -> 0x4"}},
};

class MemoryTestBootMode : public test::BoardTest,
                           public ::testing::WithParamInterface<FailedBootModeCase> {};

TEST_P(MemoryTestBootMode, ErrorsDeliverNoModeWarningsDo) {
  const FailedBootModeCase& c = GetParam();
  // Every row runs with the board in minimal mode. A service that believed the mode of a failed
  // call would test nothing, and the missing lines would show it.
  board.foundation.bootMode = kMinimal;
  // Has to be in place before the service is called, since GetBootMode is its first call.
  board.faultInjector.faults.push_back(c.fault);
  EFI_PHYSICAL_ADDRESS errorAddress = kUntouched;

  // Success is expected in all three rows, whether the word was tested or skipped, so it is the
  // trace below that tells the two apart.
  EXPECT_EQ(mBaseMemoryTestPpi.BaseMemoryTest(Services(), &mBaseMemoryTestPpi, 0x100'0000, 4,
                                              kExtensive, &errorAddress),
            EFI_SUCCESS);
  EXPECT_EQ(Lines(), c.trace);
  EXPECT_EQ(errorAddress, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryTestBootMode, ::testing::ValuesIn(kFailedBootModeCases),
                         [](const ::testing::TestParamInfo<FailedBootModeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
