// A board put back into its power-on state (Board::Reset) runs every scenario exactly as a
// new board does: the same report, trace included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/Board.h"
#include "sim/Report.h"
#include "sim/ScenarioRun.h"

namespace {

std::string Report(sim::Board& board, const sim::Scenario& scenario) {
  sim::BoardScope scope(board);
  sim::ScenarioRun run(board, scenario);
  sim::RunResult result = run.Run();
  std::ostringstream out;
  sim::WriteJsonReport(out, board, result);
  return out.str();
}

std::vector<std::string> ScenarioTexts() {
  std::vector<std::string> texts = {sim::DefaultScenarioJson()};
  for (const auto& entry : std::filesystem::directory_iterator(PEISIM_EXAMPLES_DIR)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  return texts;
}

TEST(BoardReset, EveryScenarioRunsAsOnANewBoard) {
  // One board runs every scenario in turn, each after a reset, and then the first again.
  sim::Board reused;
  std::vector<std::string> texts = ScenarioTexts();
  texts.push_back(texts.front());
  for (const std::string& text : texts) {
    sim::Scenario scenario = sim::ParseScenario(text);
    sim::Board fresh;
    std::string expected = Report(fresh, scenario);
    reused.Reset();
    EXPECT_EQ(Report(reused, scenario), expected) << text;
  }
}

}  // namespace
