/*
 * Scores each run by its net overshoot in thousandths of a percent and keeps the lowest, while the
 * shorter-than-asked test uses the raw time.
 */
#include "StallBound.h"

namespace q35 {

INT32 OverMilliPercent(UINT64 actualNs, UINT64 askedNs) {
  int64_t over = static_cast<int64_t>(actualNs) - static_cast<int64_t>(askedNs);
  return static_cast<INT32>(over * 100'000 / static_cast<int64_t>(askedNs));
}

UINT64 NetStallNs(const StallRun& run) {
  return run.stallNs > run.timerReadsNs ? run.stallNs - run.timerReadsNs : 0;
}

StallVerdict JudgeStall(UINT64 askedNs, const StallRun* runs, UINT32 count) {
  // With no runs, neverShorter starts false and the overshoot stays at its maximum, so an empty
  // set passes neither test.
  StallVerdict v = {count != 0, ~UINT64{0}, 0, 0x7FFF'FFFF};
  for (UINT32 i = 0; i < count; ++i) {
    const StallRun& run = runs[i];
    v.neverShorter &= run.stallNs >= askedNs;
    v.shortestNs = run.stallNs < v.shortestNs ? run.stallNs : v.shortestNs;
    UINT64 net = NetStallNs(run);
    INT32 over = OverMilliPercent(net, askedNs);
    if (over < v.bestOverMilliPercent) {
      v.bestOverMilliPercent = over;
      v.bestNetNs = net;
    }
  }
  return v;
}

}  // namespace q35
