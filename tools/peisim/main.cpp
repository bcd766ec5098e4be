// peisim: boots the module on the simulated board from a scenario and reports what it
// did, as text, as JSON, with the whole trace, and as a picture of the cache plan.
//
//   peisim                                 the built-in default scenario, readable report
//   peisim run examples/s3-resume.json --trace
//   peisim run examples/cold-boot.json --board q35   a board's own hook set
//   peisim boards                          the board hook sets by name
//   peisim run - --json < scenario.json
//   peisim scenario > mine.json            the default scenario, a template to edit
//   peisim run s.json --replay rec.json    every read answered from a recording, and checked
//   peisim diff old.json new.json          where two reports' traces part
//
// Exit status: 0 when the scenario ran, 2 for an unusable scenario or command line (one
// line on standard error), 1 for anything else.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "sim/Board.h"
#include "sim/BoardHookSets.h"
#include "sim/CachePlanSvg.h"
#include "sim/Replay.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"
#include "sim/TraceDiff.h"

namespace {

constexpr int kExitUnusable = 2;
constexpr int kExitFailure = 1;

struct Options {
  std::string file;
  bool json = false;
  bool trace = false;
  std::string svg;
  std::string replay;
  std::string board = "default";
};

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reads at most one byte more than a scenario may hold, so that the size check sees it.
bool ReadBounded(std::istream& in, std::string* text) {
  text->resize(sim::kMaxScenarioBytes + 1);
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  text->resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

// Reads at most one byte more than a recording may hold, so that the size check sees it;
// in pieces, so that a small file costs no more than its size.
bool ReadRecording(const std::string& path, std::string* text, const char* what) {
  std::ifstream in(path, std::ios::binary);
  constexpr size_t kPiece = size_t{1} << 20;
  text->clear();
  while (in && text->size() <= sim::kMaxRecordingBytes) {
    size_t had = text->size();
    text->resize(had + kPiece);
    in.read(text->data() + had, static_cast<std::streamsize>(kPiece));
    text->resize(had + static_cast<size_t>(in.gcount()));
  }
  if (!in && !in.eof()) {
    std::cerr << what << ": cannot read " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

constexpr int kExitDiffer = 1;

// Prints where the traces of two reports part: 0 when they agree, 1 when they differ, 2
// when either file is unusable.
int Diff(const std::string& pathA, const std::string& pathB) {
  sim::DiffSide sides[2];
  const std::string* paths[2] = {&pathA, &pathB};
  for (int k = 0; k < 2; ++k) {
    std::string text;
    if (!ReadRecording(*paths[k], &text, "diff")) {
      return kExitUnusable;
    }
    if (text.size() > sim::kMaxRecordingBytes) {
      std::cerr << "diff: " << *paths[k] << ": larger than " << (sim::kMaxRecordingBytes >> 20)
                << " MiB\n";
      return kExitUnusable;
    }
    try {
      sides[k] = sim::ParseDiffSide(text);
    } catch (const sim::TraceFileError& e) {
      std::cerr << "diff: " << *paths[k] << ": " << OneLine(e.what()) << "\n";
      return kExitUnusable;
    }
  }
  sim::TraceDiff diff = sim::DiffTraces(sides[0], sides[1]);
  sim::WriteTraceDiff(std::cout, pathA, pathB, sides[0], sides[1], diff);
  std::cout.flush();
  if (!std::cout) {
    return kExitFailure;
  }
  return diff.Agree() ? 0 : kExitDiffer;
}

int Run(const Options& options) {
  const sim::BoardHookSet* hooks = sim::FindBoardHookSet(options.board);
  if (hooks == nullptr) {
    std::cerr << "peisim: --board: no board named \"" << OneLine(options.board).substr(0, 60)
              << "\" (peisim boards lists them)\n";
    return kExitUnusable;
  }
  std::string text;
  std::string name;
  if (options.file.empty()) {
    text = sim::DefaultScenarioJson();
    name = "default (built in)";
  } else if (options.file == "-") {
    if (!ReadBounded(std::cin, &text)) {
      std::cerr << "scenario: cannot read standard input\n";
      return kExitUnusable;
    }
    name = "standard input";
  } else {
    std::ifstream in(options.file, std::ios::binary);
    if (!in || !ReadBounded(in, &text)) {
      std::cerr << "scenario: cannot read " << options.file << ": " << std::strerror(errno) << "\n";
      return kExitUnusable;
    }
    name = options.file;
  }

  sim::Scenario scenario;
  try {
    scenario = sim::ParseScenario(text);
  } catch (const sim::ScenarioError& e) {
    std::cerr << "scenario: " << OneLine(e.what()) << "\n";
    return kExitUnusable;
  }

  std::optional<sim::Replay> replay;
  if (!options.replay.empty()) {
    std::string recording;
    if (!ReadRecording(options.replay, &recording, "replay")) {
      return kExitUnusable;
    }
    try {
      replay.emplace(sim::ParseRecording(recording));
    } catch (const sim::RecordingError& e) {
      std::cerr << "replay: " << options.replay << ": " << OneLine(e.what()) << "\n";
      return kExitUnusable;
    }
  }

  sim::Board board;
  sim::BoardScope scope(board);
  if (replay) board.replay = &*replay;
  sim::ScenarioRun run(board, std::move(scenario), *hooks);
  sim::RunResult result = run.Run();
  if (replay) replay->Finish();

  if (!options.svg.empty()) {
    std::ofstream svg(options.svg, std::ios::binary | std::ios::trunc);
    if (svg) {
      sim::WriteCachePlanSvg(svg, board);
    }
    if (!svg || !svg.flush()) {
      std::cerr << "peisim: cannot write " << options.svg << ": " << std::strerror(errno) << "\n";
      return kExitFailure;
    }
  }
  if (options.json) {
    sim::WriteJsonReport(std::cout, board, result);
  } else {
    std::cout << "Scenario         " << name << "\n";
    sim::WriteTextReport(std::cout, board, result, options.trace);
  }
  std::cout.flush();
  if (!std::cout) {
    return kExitFailure;
  }
  // The module called a member the simulated board does not implement: the run is void.
  if (size_t unexpected = board.trace.UnexpectedCalls(); unexpected != 0) {
    std::cerr << "peisim: " << unexpected
              << " call(s) of services or PPI members the simulated board does not implement"
              << " (\"unexpected call\" in the trace)\n";
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  CLI::App app{"Boots the platform module on the simulated board and reports what it did."};
  app.name("peisim");
  app.require_subcommand(0, 1);
  app.footer(
      "With no command, peisim runs the built-in default scenario (peisim run).\n"
      "Exit status: 0 the scenario ran, 2 an unusable scenario or command line, 1 anything\n"
      "else. Scenario keys, report keys and examples: docs/peisim.md.");

  Options options;
  CLI::App* run = app.add_subcommand(
      "run",
      "Run a scenario and print a readable report: entry status, boot mode, PPIs, "
      "notification, flag, cache plan, service results, final hardware state.");
  run->add_option("FILE", options.file,
                  "scenario file (JSON); - reads standard input; none: the built-in default");
  run->add_flag("--json", options.json, "print the report as one JSON object instead");
  run->add_flag("--trace", options.trace, "add every traced event, one a line");
  run->add_option("--svg", options.svg, "also write a picture of the cache plan to this file")
      ->type_name("OUT.svg");
  run->add_option("--replay", options.replay,
                  "answer every read from this recording (a report's trace, or a converted "
                  "q35 log) and check every access against it")
      ->type_name("RECORDED.json");
  run->add_option("--board", options.board,
                  "run this board's hook set (peisim boards lists them); default: default")
      ->type_name("NAME");
  CLI::App* scenario =
      app.add_subcommand("scenario", "Print the built-in default scenario as JSON, a template.");
  std::string diffA;
  std::string diffB;
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Compare the traces of two reports (peisim run --json) and print the first divergences: "
      "index, both events, the call each follows. Exit 0 when they agree, 1 when they differ.");
  diff->add_option("A", diffA, "the first report (JSON)")->required();
  diff->add_option("B", diffB, "the second report (JSON)")->required();
  CLI::App* boards = app.add_subcommand("boards", "List the board hook sets that run can use.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);  // --help
    }
    std::cerr << "peisim: " << OneLine(e.what()) << " (peisim --help for usage)\n";
    return kExitUnusable;
  }

  try {
    if (diff->parsed()) {
      return Diff(diffA, diffB);
    }
    if (scenario->parsed()) {
      std::cout << sim::DefaultScenarioJson();
      std::cout.flush();
      return std::cout ? 0 : kExitFailure;
    }
    if (boards->parsed()) {
      for (const sim::BoardHookSet& set : sim::BoardHookSets()) {
        std::cout << set.name << std::string(10 - std::strlen(set.name), ' ') << set.summary
                  << "\n";
      }
      std::cout.flush();
      return std::cout ? 0 : kExitFailure;
    }
    return Run(options);
  } catch (const std::exception& e) {
    std::cerr << "peisim: " << OneLine(e.what()) << "\n";
    return kExitFailure;
  }
}
