// peisim: boots the module on the simulated board from a scenario and reports what it
// did, as text, as JSON, with the whole trace, and as a picture of the cache plan.
//
//   peisim                                 the built-in default scenario, readable report
//   peisim run examples/s3-resume.json --trace
//   peisim run - --json < scenario.json
//   peisim scenario > mine.json            the default scenario, a template to edit
//
// Exit status: 0 when the scenario ran, 2 for an unusable scenario or command line (one
// line on standard error), 1 for anything else.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/Board.h"
#include "sim/CachePlanSvg.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"

namespace {

constexpr int kExitUnusable = 2;
constexpr int kExitFailure = 1;

struct Options {
  std::string file;
  bool json = false;
  bool trace = false;
  std::string svg;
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

int Run(const Options& options) {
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

  sim::Board board;
  sim::BoardScope scope(board);
  sim::ScenarioRun run(board, std::move(scenario));
  sim::RunResult result = run.Run();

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
  return std::cout ? 0 : kExitFailure;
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
  CLI::App* scenario =
      app.add_subcommand("scenario", "Print the built-in default scenario as JSON, a template.");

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
    if (scenario->parsed()) {
      std::cout << sim::DefaultScenarioJson();
      std::cout.flush();
      return std::cout ? 0 : kExitFailure;
    }
    return Run(options);
  } catch (const std::exception& e) {
    std::cerr << "peisim: " << OneLine(e.what()) << "\n";
    return kExitFailure;
  }
}
