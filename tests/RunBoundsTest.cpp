// The event bound as the board holds it: a run stops at its first access after the events
// made pass the bound, however many calls came between, and bounds set on a board that
// was reset hold for the run that follows.
#include <gtest/gtest.h>

#include <cstdint>

#include "module/core/EntrySequence.h"
#include "sim/Board.h"

namespace {

bool IsAccess(sim::Op op) {
  return op == sim::Op::MmioRead || op == sim::Op::MmioWrite || op == sim::Op::IoRead ||
         op == sim::Op::IoWrite;
}

// Runs the module's entry until it ends or a bound stops it; true when one did.
bool StoppedEntry(sim::Board& board) {
  sim::BoardScope scope(board);
  board.InstallOtherModulePpis();
  try {
    PlatformPeimEntry(nullptr, board.PeiServices());
  } catch (const sim::RunStopped&) {
    return true;
  }
  return false;
}

class EventBound : public ::testing::TestWithParam<uint64_t> {};

TEST_P(EventBound, StopsAtTheFirstAccessPastIt) {
  uint64_t bound = GetParam();
  // A board that ran before, so that its trace's storage is reused.
  sim::Board board;
  StoppedEntry(board);
  board.Reset();
  board.bounds.events = bound;
  ASSERT_TRUE(StoppedEntry(board));

  auto events = board.trace.Events();
  ASSERT_GT(events.size(), bound);
  EXPECT_TRUE(IsAccess(events.back().op)) << "the run stops at an access";
  for (size_t i = bound; i + 1 < events.size(); ++i) {
    EXPECT_FALSE(IsAccess(events[i].op)) << "event " << i << " is an access past the bound";
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, EventBound, ::testing::Values(0, 1, 2, 17, 40, 100));

TEST(EventBound, LooserAfterTheResetLetsTheRunEnd) {
  sim::Board board;
  board.bounds.events = 5;
  ASSERT_TRUE(StoppedEntry(board));
  board.Reset();
  board.bounds = {};
  EXPECT_FALSE(StoppedEntry(board));
}

}  // namespace
