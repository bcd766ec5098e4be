// The base fixture of the tests: owns a simulated board in scope and reads its trace
// back as readable lines, so that a failing comparison reads like a logic-analyser
// capture ("io w32 cpuio 0x50C = 0xFFDD7E03"). A test fails when an access went unclaimed
// or a member the board does not implement was called, unless it says it expects that.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/core/EntrySequence.h"
#include "sim/Board.h"
#include "sim/RecordingHooks.h"

namespace test {

class BoardTest : public ::testing::Test {
 protected:
  // This test makes accesses that no device answers, on purpose.
  void ExpectUnclaimed() { unclaimedExpected_ = true; }

  void TearDown() override {
    if (!unclaimedExpected_) {
      for (const sim::Event& e : board.trace.Events()) {
        EXPECT_FALSE(e.unclaimed) << "unclaimed: " << sim::FormatEvent(board.trace, e);
      }
      EXPECT_EQ(board.trace.Unclaimed(), 0u) << "accesses went unclaimed";
    }
    for (const sim::Event& e : board.trace.Events()) {
      EXPECT_NE(e.op, sim::Op::UnexpectedCall) << sim::FormatEvent(board.trace, e);
    }
    EXPECT_EQ(board.trace.UnexpectedCalls(), 0u) << "members the board lacks were called";
  }

  const EFI_PEI_SERVICES** Services() { return board.PeiServices(); }

  // Runs the entry with the recording hook set, scripted by `script`. Tests install the
  // other modules' PPIs they want first (board.InstallOtherModulePpis()).
  EFI_STATUS RunEntry() {
    board.hookScript = &script;
    return PlatformPeimEntryWithHooks(nullptr, Services(), &sim::kRecordingHooks);
  }

  // Every event, one readable line each.
  std::vector<std::string> Lines() const {
    return LinesWhere([](const sim::Event&) { return true; });
  }

  // Hardware accesses only: memory, ports, MSRs, INVD.
  std::vector<std::string> AccessLines() const {
    return LinesWhere([](const sim::Event& e) { return e.op != sim::Op::Call; });
  }

  // Service, PPI and hook calls only.
  std::vector<std::string> CallLines() const {
    return LinesWhere([](const sim::Event& e) { return e.op == sim::Op::Call; });
  }

  template <typename Predicate>
  std::vector<std::string> LinesWhere(Predicate keep) const {
    std::vector<std::string> lines;
    for (const sim::Event& e : board.trace.Events()) {
      if (keep(e)) {
        lines.push_back(sim::FormatEvent(board.trace, e));
      }
    }
    return lines;
  }

  // The names of the calls in order ("InstallPpi", "HookProgramGpio", ...).
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const sim::Event& e : board.trace.Events()) {
      if (e.op == sim::Op::Call) {
        names.push_back(sim::ToString(e.call));
      }
    }
    return names;
  }

  sim::Board board;
  sim::BoardScope scope{board};
  sim::HookScript script;

 private:
  bool unclaimedExpected_ = false;
};

}  // namespace test
