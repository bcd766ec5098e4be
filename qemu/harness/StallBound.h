// The verdict on a timed stall: never shorter than asked, and at most 1 % longer once the
// cost of the timing itself and of the stall's own timer reads is taken off. Under KVM each
// read of the PM timer leaves the guest; on a loaded host that costs more, and the stall
// pays it at its start and at its end. So each run is judged against the timer reads
// measured right after it, in the same conditions, and the best run counts.
//
//   StallRun runs[] = {{10'120'000, 130'000}, ...};  // the stall, then two timer reads
//   StallVerdict v = JudgeStall(10'000'000, runs, count);
//   Check(v.neverShorter, ...); Check(v.bestOverMilliPercent <= kStallBoundMilliPercent, ...);
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

constexpr INT32 kStallBoundMilliPercent = 1000;  // 1 %

struct StallRun {
  UINT64 stallNs;       // the call of the stall, timed on the HPET
  UINT64 timerReadsNs;  // the same call path to two reads of the PM timer, right after
};

struct StallVerdict {
  bool neverShorter;           // every run lasted at least as long as asked
  UINT64 shortestNs;           // the shortest run as timed
  UINT64 bestNetNs;            // the run least over, net of its timing and reads
  INT32 bestOverMilliPercent;  // by how much that run is over
};

// Thousandths of a percent by which `actualNs` exceeds `askedNs` (negative: short).
INT32 OverMilliPercent(UINT64 actualNs, UINT64 askedNs);

// A run's time net of what the timing and the stall's two timer reads cost beyond the wait
// (the first read, which starts the count, and the one that finds it reached).
UINT64 NetStallNs(const StallRun& run);

StallVerdict JudgeStall(UINT64 askedNs, const StallRun* runs, UINT32 count);

}  // namespace q35
