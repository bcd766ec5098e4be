// The S3 round trip on QEMU's ICH9: what the cold boot leaves in RAM for the wake, the
// RTC alarm that wakes the machine, the suspend itself, and the chipset state the wake
// must put back before the module runs again.
//
// QEMU and the board differ in one thing. The board keeps SLP_TYP in its resume well
// through S3 and finds the sleep type it went down with (5) in PM1a_CNT at the wake; QEMU
// encodes S3 as SLP_TYP 1 and clears the field at the wake. The firmware translates once:
// it suspends with QEMU's code, and at the wake writes the board's 5 into SLP_TYP without
// SLP_EN (QEMU stores types 3 to 7 and does nothing with them), so that the module sees
// what it would see on the board.
//
//   cold:   SleepAfterColdBoot(map, kPatternBytes);  // never returns
//   wake:   if (ResumeRecordValid()) { PrepareWake(); ... CheckPatternAfterWake(); }
#pragma once

#include "module/platform/PiTypes.h"
#include "qemu/harness/MemoryMap.h"
#include "qemu/rom/PatternPlace.h"

namespace q35 {

constexpr UINT16 kPm1StatusPort = 0x400;
constexpr UINT16 kPm1EnablePort = 0x402;
constexpr UINT16 kPm1ControlPort = 0x404;
constexpr UINT16 kWakeStatus = 0x8000;
constexpr UINT16 kRtcStatus = 0x0400;
constexpr UINT16 kRtcEnable = 0x0400;
constexpr UINT16 kSleepTypeMask = 0x1C00;
constexpr UINT16 kSleepEnable = 0x2000;
constexpr UINT16 kQemuS3SleepType = 1u << 10;
constexpr UINT16 kBoardS3SleepType = 5u << 10;

// True when the cold boot left its record (the marker) in RAM.
bool ResumeRecordValid();
// Writes `bytes` of pattern (at most kPatternBytes) at `base` and the record that describes
// it; no bytes: a record that says no pattern was kept.
void WriteResumeRecord(UINT32 base, UINT32 bytes);
UINT32 PatternBase();
UINT32 PatternBytes();
void ClearResumeRecord();
// The first word that lost its pattern, or 0 when all of it is intact.
UINT32 FirstPatternMismatch();

// The cold boot's way out: after a clean boot, `bytes` of pattern placed in `map`'s RAM
// clear of `keptOut` (PatternPlace) with the record, the RTC alarm, the summary line and
// the suspend. A boot with failed checks, or a machine that does not suspend, ends the run.
[[noreturn]] void SleepAfterColdBoot(const MemoryMap& map, UINT32 bytes, KeptOut keptOut = {0, 0});
// The wake's check that the pattern is intact (or the line that none was kept); clears the
// record, so that the next reset is a cold boot.
void CheckPatternAfterWake();

// Places the chipset register block and the PM block where the module and the wake path
// expect them (QEMU's wake brings both back to their reset values) and enables ACPI.
void RestoreChipsetBases();
// The wake brings the chipset back to its reset values: places the MMCONFIG window and the
// bases again so that the PM block answers, checks that the RTC alarm woke the machine with
// SLP_TYP clear, and puts the board's sleep type back where its resume well would keep it.
void PrepareWake();

// The RTC alarm `seconds` from now (hours and minutes "don't care"), its enable in RTC
// register B and RTC_EN in PM1_EN. Prints when it fires.
void ArmRtcAlarm(UINT32 seconds);
// Clears the alarm's enable and its pending flag.
void DisarmRtcAlarm();
// QEMU's S3: SLP_TYP 1 with SLP_EN. Returns only when the machine did not suspend within
// the time given (counted on the HPET).
void SuspendToS3(UINT32 waitMilliseconds);

UINT8 CmosRead(UINT8 index);

}  // namespace q35
