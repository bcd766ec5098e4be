/*
 * Takes the run into S3 and back. The cold boot fills RAM with a seeded pattern, describes it in a
 * record, arms an RTC alarm and suspends; the wake recognises the record, puts the chipset
 * registers back and computes the same pattern again to compare. The record in RAM is all that the
 * two boots share here, so it has to be valid before the suspend and cleared once it is used. The
 * PM1 ports are used on the wake only after the chipset bases are restored.
 */
#include "Sleep.h"

#include "module/platform/HardwarePrimitives.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/HarnessSteps.h"
#include "qemu/harness/Hpet.h"
#include "qemu/harness/PciConfig.h"

namespace q35 {
namespace {

constexpr UINT32 kResumeMagic = 0x5333'574B;
constexpr UINT32 kRtcAlarmSeconds = 2;
// The machine stops within microseconds; a loaded host may take its time to act on it.
constexpr UINT32 kSuspendWaitMilliseconds = 5000;

// The check word covers the magic and the seed but not the base or the length, which is why
// ResumeRecordValid also tests those two against their ranges.
struct ResumeRecord {
  UINT32 magic;
  UINT32 patternBase;
  UINT32 patternBytes;
  UINT32 seed;
  UINT32 check;  // ~magic ^ seed: a marker that RAM left random would not hold
};

// In RAM that the start-up neither loads nor clears.
__attribute__((section(".resume"))) volatile ResumeRecord resumeRecord;

constexpr UINT16 kCmosIndexPort = 0x70;
constexpr UINT16 kCmosDataPort = 0x71;
constexpr UINT8 kRtcSeconds = 0x00;
constexpr UINT8 kRtcSecondsAlarm = 0x01;
constexpr UINT8 kRtcMinutesAlarm = 0x03;
constexpr UINT8 kRtcHoursAlarm = 0x05;
constexpr UINT8 kCmosShutdownStatus = 0x0F;
constexpr UINT8 kRtcRegisterA = 0x0A;
constexpr UINT8 kRtcRegisterB = 0x0B;
constexpr UINT8 kRtcRegisterC = 0x0C;
constexpr UINT8 kUpdateInProgress = 0x80;      // register A
constexpr UINT8 kAlarmInterruptEnable = 0x20;  // register B
constexpr UINT8 kBinaryMode = 0x04;            // register B; else BCD
constexpr UINT8 kAlarmDontCare = 0xC0;

constexpr UINT32 kRcba = 0xFED1'C001;
constexpr UINT16 kPmBaseValue = 0x0401;
constexpr UINT8 kAcpiEnable = 0x80;

// The multiplier is odd, so for one seed no two addresses get the same word. A word that turns up
// at the wrong address therefore counts as a mismatch too.
UINT32 PatternWord(UINT32 address, UINT32 seed) {
  return (address * 0x9E37'79B1u) ^ seed;
}

void CmosWrite(UINT8 index, UINT8 value) {
  IoWrite8(kCmosIndexPort, index);
  IoWrite8(kCmosDataPort, value);
}

// In BCD each nibble is a decimal digit: 0x59 gives 5 * 10 + 9 = 59, and ToRtc turns 59 back into
// 0x59.
UINT8 FromRtc(UINT8 value, bool binary) {
  return binary ? value : static_cast<UINT8>((value >> 4) * 10 + (value & 0x0F));
}
UINT8 ToRtc(UINT8 value, bool binary) {
  return binary ? value : static_cast<UINT8>((value / 10) << 4 | value % 10);
}

}  // namespace

UINT8 CmosRead(UINT8 index) {
  IoWrite8(kCmosIndexPort, index);
  return IoRead8(kCmosDataPort);
}

// After a power-on the record may hold anything, so each field must be plausible before the wake
// path relies on it. The limits keep the pattern reads between 32 MiB and 528 MiB. With a length
// of 0 the base is not tested, because a boot that found no place stores base 0.
bool ResumeRecordValid() {
  const UINT32 base = resumeRecord.patternBase;
  const UINT32 bytes = resumeRecord.patternBytes;
  return resumeRecord.magic == kResumeMagic &&
         resumeRecord.check == (~kResumeMagic ^ resumeRecord.seed) && bytes <= kPatternBytes &&
         bytes % 4 == 0 && (bytes == 0 || (base >= kLowestPatternBase && base <= kPatternBase));
}

UINT32 PatternBase() {
  return resumeRecord.patternBase;
}

UINT32 PatternBytes() {
  return resumeRecord.patternBytes;
}

void WriteResumeRecord(UINT32 base, UINT32 bytes) {
  // Whole words only, so a request for 10 bytes writes 8; ResumeRecordValid rejects a length that
  // is not a multiple of 4.
  bytes = bytes > kPatternBytes ? kPatternBytes : bytes & ~3u;
  // Taken from a running counter, so a pattern left by an earlier run is unlikely to match. The
  // low bit keeps the seed from being 0.
  UINT32 seed = static_cast<UINT32>(HpetCounter()) | 1;
  for (UINT32 a = base; a < base + bytes; a += 4) {
    *reinterpret_cast<volatile UINT32*>(a) = PatternWord(a, seed);
  }
  resumeRecord.patternBase = base;
  resumeRecord.patternBytes = bytes;
  resumeRecord.seed = seed;
  resumeRecord.check = ~kResumeMagic ^ seed;
  // The magic goes in last, so the record does not become valid before the fields it vouches for
  // are stored.
  resumeRecord.magic = kResumeMagic;
}

void ClearResumeRecord() {
  resumeRecord.magic = 0;
  resumeRecord.check = 0;
}

// Returning 0 for an intact pattern is unambiguous, since a pattern that has any bytes starts at
// 32 MiB or higher.
UINT32 FirstPatternMismatch() {
  UINT32 seed = resumeRecord.seed;
  const UINT32 base = resumeRecord.patternBase;
  for (UINT32 a = base; a < base + resumeRecord.patternBytes; a += 4) {
    if (*reinterpret_cast<const volatile UINT32*>(a) != PatternWord(a, seed)) {
      return a;
    }
  }
  return 0;
}

[[noreturn]] void SleepAfterColdBoot(const MemoryMap& map, UINT32 bytes, KeptOut keptOut) {
  if (FailedChecks() != 0) {
    Print("s3: not attempted after %u failed checks\n", FailedChecks());
    AbortRun();
  }
  UINT32 base = PatternPlace(map, bytes, keptOut);
  if (base == 0) {
    Print(
        "s3: no RAM between 0x%X and 4 GiB holds 0x%X bytes of pattern: the memory kept "
        "through S3 is not checked\n",
        kLowestPatternBase, bytes);
    // The record is still written with no bytes: without it the wake would be taken for a cold
    // boot.
    bytes = 0;
  }
  WriteResumeRecord(base, bytes);
  Print("s3: marker and 0x%X bytes of pattern at 0x%X written\n", PatternBytes(), PatternBase());
  // Armed after the pattern is written, so that the time the writing takes does not count against
  // the two seconds.
  ArmRtcAlarm(kRtcAlarmSeconds);
  // Printed now because a successful suspend does not come back here; the next code to run is the
  // reset vector.
  PrintSummary();
  SuspendToS3(kSuspendWaitMilliseconds);
  // The suspend failed. Without this a later reset that keeps RAM would be taken for a wake.
  ClearResumeRecord();
  Check(false, "s3: the machine did not suspend within %u ms", kSuspendWaitMilliseconds);
  AbortRun();
}

void CheckPatternAfterWake() {
  if (PatternBytes() == 0) {
    Print("wake: no pattern was kept through S3 (no room in the RAM): not checked\n");
  } else {
    UINT32 mismatch = FirstPatternMismatch();
    Check(mismatch == 0,
          "wake: the 0x%X bytes of pattern at 0x%X are intact through S3 (first mismatch 0x%X)",
          PatternBytes(), PatternBase(), mismatch);
  }
  ClearResumeRecord();
}

void RestoreChipsetBases() {
  // The low bit of the value is the enable, the rest the base 0xFED1C000 that the memory map
  // reserves. The PM base is likewise 0x400, where the PM1 ports are expected, and is set before
  // ACPI decoding is enabled.
  PciWrite32(kLpcBridge, 0xF0, kRcba);
  PciWrite16(kLpcBridge, 0x40, kPmBaseValue);
  PciWrite8(kLpcBridge, 0x44, PciRead8(kLpcBridge, 0x44) | kAcpiEnable);
}

void PrepareWake() {
  PlacePcieWindow();
  RestoreChipsetBases();
  // Both registers are read before the alarm is disarmed and the sleep type rewritten, so the
  // checks see what the wake itself left.
  UINT16 status = IoRead16(kPm1StatusPort);
  UINT16 control = IoRead16(kPm1ControlPort);
  Print("wake: PM1_STS 0x%04X, PM1a_CNT 0x%04X, CMOS 0x0F 0x%02X\n", status, control,
        CmosRead(kCmosShutdownStatus));
  Check((status & (kWakeStatus | kRtcStatus)) == (kWakeStatus | kRtcStatus),
        "wake: PM1_STS 0x%04X has WAK_STS and RTC_STS: the RTC alarm woke the machine", status);
  Check((control & (kSleepTypeMask | kSleepEnable)) == 0,
        "wake: QEMU left SLP_TYP and SLP_EN clear in PM1a_CNT (0x%04X)", control);
  DisarmRtcAlarm();
  // Replaces the sleep type and keeps the other bits: 0x0001 becomes 0x1401.
  IoWrite16(kPm1ControlPort, (control & ~kSleepTypeMask) | kBoardS3SleepType);
  UINT16 board = IoRead16(kPm1ControlPort);
  Check((board & (kSleepTypeMask | kSleepEnable)) == kBoardS3SleepType,
        "wake: PM1a_CNT 0x%04X holds the board's sleep type 5, without SLP_EN", board);
}

void ArmRtcAlarm(UINT32 seconds) {
  // Register B tells whether the clock counts in binary or BCD; the alarm must be written in the
  // same form.
  bool binary = (CmosRead(kRtcRegisterB) & kBinaryMode) != 0;
  while ((CmosRead(kRtcRegisterA) & kUpdateInProgress) != 0) {
  }
  UINT8 now = FromRtc(CmosRead(kRtcSeconds), binary);
  // Wraps at the minute: at second 59 with 2 to go, the alarm is at second 1. Only the second is
  // compared, so a delay of 60 or more would fire early.
  auto at = static_cast<UINT8>((now + seconds) % 60);
  CmosWrite(kRtcSecondsAlarm, ToRtc(at, binary));
  CmosWrite(kRtcMinutesAlarm, kAlarmDontCare);
  CmosWrite(kRtcHoursAlarm, kAlarmDontCare);
  CmosRead(kRtcRegisterC);  // clears a pending flag
  CmosWrite(kRtcRegisterB, CmosRead(kRtcRegisterB) | kAlarmInterruptEnable);
  // Drops stale status, so that the bits found at the wake come from this sleep. Writing back a
  // value read from the port would clear other events as well.
  IoWrite16(kPm1StatusPort, kWakeStatus | kRtcStatus);  // write-one-to-clear
  IoWrite16(kPm1EnablePort, IoRead16(kPm1EnablePort) | kRtcEnable);
  Print("s3: RTC alarm at second %u (now %u), RTC register B 0x%02X, PM1_EN 0x%04X\n", at, now,
        CmosRead(kRtcRegisterB), IoRead16(kPm1EnablePort));
}

void DisarmRtcAlarm() {
  // The enable goes off first, so that no new alarm interrupt is raised after the read of register
  // C clears the flags.
  CmosWrite(kRtcRegisterB, CmosRead(kRtcRegisterB) & ~kAlarmInterruptEnable);
  CmosRead(kRtcRegisterC);
}

void SuspendToS3(UINT32 waitMilliseconds) {
  UINT16 control = IoRead16(kPm1ControlPort) & ~(kSleepTypeMask | kSleepEnable);
  // With the old type cleared first, a control value of 0x0001 gives 0x2401: type 1 in bits 10 to
  // 12 and the enable in bit 13.
  UINT16 sleep = control | kQemuS3SleepType | kSleepEnable;
  Print("s3: suspending: PM1a_CNT <- 0x%04X\n", sleep);
  // Taken before the write, so that the wait covers the whole suspend. The limit is computed in 64
  // bits because 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
  UINT64 start = HpetCounter();
  IoWrite16(kPm1ControlPort, sleep);
  // The machine stops within a few instructions; the wake restarts it at the reset vector.
  while (HpetNanoseconds(HpetCounter() - start) < UINT64{waitMilliseconds} * 1'000'000) {
  }
}

}  // namespace q35
