// What one run on the simulated board may cost, counted as it goes: PM timer reads (the
// time a stall takes), pages of simulated RAM written (the memory a memory test takes),
// and events made (accesses and calls, kept in the trace or past its limit). The board
// checks after every access; a run that crosses a bound is stopped there with RunStopped,
// so that no scenario, however it is written, takes more than these.
//
//   sim::Board board;
//   board.bounds.timerReads = 65536;      // tighter than peisim's, for a fuzz input
//   try { run.Run(); } catch (const sim::RunStopped& e) { /* "calls[2]: stopped: ..." */ }
#pragma once

#include <cstdint>
#include <stdexcept>

namespace sim {

// About 4.7 s of stall at a step of one count a read: a run of the costliest scenario
// the bounds accept stays well within 30 s of processor time under the sanitizers.
constexpr uint64_t kMaxTimerReads = uint64_t{1} << 24;
// 128 MiB of simulated RAM in 4 KiB pages: a quick test of all 4 GiB twice over, at two
// different offsets.
constexpr uint64_t kMaxRamPages = uint64_t{1} << 15;
// Far more than the other bounds let a run make; it stops a run that would go on
// without end for a reason the other bounds do not see.
constexpr uint64_t kMaxRunEvents = uint64_t{1} << 26;

struct RunBounds {
  uint64_t timerReads = kMaxTimerReads;
  uint64_t ramPages = kMaxRamPages;
  uint64_t events = kMaxRunEvents;
};

// A run stopped at a bound; what() says which bound, and ScenarioRun puts the step of the
// run in front ("calls[3]: stopped: ...").
class RunStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sim
