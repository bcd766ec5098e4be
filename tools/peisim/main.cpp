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
//   peisim sweep s.json --low 16M:4G:8M --svg pairs.svg   the plan over many memory sizes
//
// Exit status: 0 when the scenario ran, 2 for an unusable scenario or command line (one
// line on standard error), 1 for anything else, a failed write among them (one line too).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "OutputChecks.h"
#include "OutputFile.h"
#include "ScenarioInput.h"
#include "StandardOutput.h"
#include "sim/Board.h"
#include "sim/BoardHookSets.h"
#include "sim/CachePlanSvg.h"
#include "sim/ErrorText.h"
#include "sim/Replay.h"
#include "sim/Report.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"
#include "sim/Sweep.h"
#include "sim/TraceDiff.h"

namespace {

constexpr int kExitUnusable = 2;
constexpr int kExitFailure = 1;

// What the command line of `run` asks for; the defaults also serve when no command is given. An
// empty file means the built-in scenario, while an unset svg or replay means the option was not
// used.
struct Options {
  std::string file;
  bool json = false;
  bool trace = false;
  std::optional<std::string> svg;
  std::optional<std::string> replay;
  std::string board = sim::DefaultBoardHookSet().name;
};

// Keeps an error on a single line of standard error: line breaks become blanks and trailing blanks
// go, so "bad key\n" gives "bad key".
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A command-line parser's message quotes the arguments it did not take: each one in
// part, and not too many of them.
std::string ShortMessage(const std::string& message) {
  constexpr size_t kMaxLine = 200;
  std::istringstream words(OneLine(message));
  std::string out;
  std::string word;
  while (words >> word) {
    std::string piece = sim::Excerpt(word);
    // The 1 counts the separating blank. With 195 characters collected, a piece of 5 makes 201 and
    // is left out; the dots are added after the test, so the result can reach 204.
    if (out.size() + piece.size() + 1 > kMaxLine) {
      out += " ...";
      break;
    }
    out += (out.empty() ? "" : " ") + piece;
  }
  return out;
}

// Reads at most one byte more than a recording may hold, so that the size check sees it;
// in pieces, so that a small file costs no more than its size.
bool ReadRecordingFile(const std::string& path, std::string* text, const char* what) {
  std::ifstream in(path, std::ios::binary);
  constexpr size_t kPiece = size_t{1} << 20;
  text->clear();
  // Ends at the end of the input or once the text has grown past the limit. Too large a text is
  // not a failure here: the function still returns true, and the size has to be judged afterwards.
  while (in && text->size() <= sim::kMaxRecordingBytes) {
    size_t had = text->size();
    text->resize(had + kPiece);
    in.read(text->data() + had, static_cast<std::streamsize>(kPiece));
    // gcount is what the last read delivered, so a short or empty piece leaves no filler bytes at
    // the end.
    text->resize(had + static_cast<size_t>(in.gcount()));
  }
  // A short last piece sets both the fail and the end-of-file state, which is the normal way out.
  // A file that could not be opened has failed without reaching its end, and so lands here.
  if (!in && !in.eof()) {
    std::cerr << what << ": cannot read " << sim::Excerpt(path) << ": " << std::strerror(errno)
              << "\n";
    return false;
  }
  return true;
}

// The same number as kExitFailure: for `diff`, status 1 means either a difference or a failure,
// and only the latter comes with a line on standard error.
constexpr int kExitDiffer = 1;

// Prints where the traces of two reports part: 0 when they agree, 1 when they differ, 2
// when either file is unusable.
int Diff(const std::string& pathA, const std::string& pathB, const sim::DiffOptions& options,
         bool stdoutClosed) {
  sim::DiffSide sides[2];
  const std::string* paths[2] = {&pathA, &pathB};
  for (int k = 0; k < 2; ++k) {
    std::string text;
    if (!ReadRecordingFile(*paths[k], &text, "diff")) {
      return kExitUnusable;
    }
    // A text of exactly the limit is still parsed; one byte more is refused. The shift by 20 turns
    // bytes into MiB for the message.
    if (text.size() > sim::kMaxRecordingBytes) {
      std::cerr << "diff: " << sim::Excerpt(*paths[k]) << ": larger than "
                << (sim::kMaxRecordingBytes >> 20) << " MiB\n";
      return kExitUnusable;
    }
    try {
      sides[k] = sim::ParseDiffSide(text);
    } catch (const sim::TraceFileError& e) {
      std::cerr << "diff: " << sim::Excerpt(*paths[k]) << ": " << OneLine(e.what()) << "\n";
      return kExitUnusable;
    }
  }
  // SIZE_MAX lifts the cap on divergences for --all.
  sim::TraceDiff diff =
      sim::DiffTraces(sides[0], sides[1], options.all ? SIZE_MAX : sim::kDiffDivergencesShown);
  // Created only after both files were read and parsed, so an unusable file leaves standard output
  // untouched.
  peisim::StandardOutput out(stdoutClosed);
  sim::WriteTraceDiff(out.Stream(), pathA, pathB, sides[0], sides[1], diff, options);
  if (!out.Finish()) {
    std::cerr << "peisim: cannot write the comparison to standard output: " << out.ErrorText()
              << "\n";
    return kExitFailure;
  }
  // Agreeing traces are not enough for status 0: the hardware of the two sides must not differ
  // either.
  return diff.Agree() && !sim::HardwareDiffers(sides[0], sides[1]) ? 0 : kExitDiffer;
}

// Shared by the help text, the scenario template and the board list, so that a full disk or a
// closed output gives status 1 for them too.
int WriteToStandardOutput(bool closed, const std::string& text) {
  peisim::StandardOutput out(closed);
  out.Stream() << text;
  if (!out.Finish()) {
    std::cerr << "peisim: cannot write to standard output: " << out.ErrorText() << "\n";
    return kExitFailure;
  }
  return 0;
}

// Reads and checks the scenario of `run` or `sweep`; 0, or the exit status after the line.
int LoadScenario(const std::string& file, sim::Scenario* scenario) {
  std::string text;
  std::string name = file == "-" ? "standard input" : file;
  // An empty name selects the built-in text, which then goes through the same parser as a file.
  if (file.empty()) {
    text = sim::DefaultScenarioJson();
  } else if (int error = peisim::ReadScenario(file, &text); error != 0) {
    std::cerr << "scenario: cannot read " << sim::Excerpt(name) << ": " << std::strerror(error)
              << "\n";
    return kExitUnusable;
  }
  try {
    *scenario = sim::ParseScenario(text);
  } catch (const sim::ScenarioError& e) {
    std::cerr << "scenario: " << OneLine(e.what()) << "\n";
    return kExitUnusable;
  }
  return 0;
}

// Runs one scenario from checks to exit status. The board name, output paths, scenario and
// recording are checked before the board is run, so a refusal costs no run and writes no output.
// After the run the picture is written first and the report second; a failed picture therefore
// ends the call with standard output still empty.
int Run(const Options& options, bool stdoutClosed) {
  const sim::BoardHookSet* hooks = sim::FindBoardHookSet(options.board);
  if (hooks == nullptr) {
    std::cerr << "peisim: --board: no board named \"" << sim::Excerpt(OneLine(options.board))
              << "\" (peisim boards lists them)\n";
    return kExitUnusable;
  }
  std::string problem = peisim::CheckOutputs({options.file, options.svg});
  if (!problem.empty()) {
    std::cerr << "peisim: " << problem << "\n";
    return kExitUnusable;
  }

  std::string name = options.file.empty()  ? "default (built in)"
                     : options.file == "-" ? "standard input"
                                           : options.file;
  sim::Scenario scenario;
  if (int status = LoadScenario(options.file, &scenario); status != 0) {
    return status;
  }

  // Declared before the board, so it is destroyed after it: PlayBack is given the address of the
  // object held here.
  std::optional<sim::Replay> replay;
  if (options.replay) {
    std::string recording;
    if (!ReadRecordingFile(*options.replay, &recording, "replay")) {
      return kExitUnusable;
    }
    try {
      replay.emplace(sim::ParseRecording(recording));
    } catch (const sim::RecordingError& e) {
      std::cerr << "replay: " << sim::Excerpt(*options.replay) << ": " << OneLine(e.what()) << "\n";
      return kExitUnusable;
    }
  }

  sim::Board board;
  if (replay) board.PlayBack(&*replay);
  sim::BoardScope scope(board);
  // The scenario is moved from and must not be used below this line.
  sim::ScenarioRun run(board, std::move(scenario), *hooks);
  sim::RunResult result;
  // A stopped run counts as an unusable scenario: status 2, with neither picture nor report
  // written.
  try {
    result = run.Run();
  } catch (const sim::RunStopped& e) {
    std::cerr << "scenario: " << OneLine(e.what()) << "\n";
    return kExitUnusable;
  }
  // Has to follow the run and precede the report.
  if (replay) replay->Finish();

  if (options.svg) {
    peisim::OutputFile svg;
    // Stream() may be used only after a successful Open, because it dereferences a pointer that a
    // failed Open leaves null. Commit then fails with the error of Open, so the one branch below
    // reports both cases.
    if (svg.Open(*options.svg)) {
      sim::WriteCachePlanSvg(svg.Stream(), board);
    }
    if (!svg.Commit()) {
      std::cerr << "peisim: cannot write " << svg.ErrorText() << "\n";
      return kExitFailure;
    }
  }

  peisim::StandardOutput out(stdoutClosed);
  // The trace option is passed to the text report alone. The line with the scenario's name is
  // written here for the text form, so the JSON output stays a single object.
  if (options.json) {
    sim::WriteJsonReport(out.Stream(), board, result);
  } else {
    out.Stream() << "Scenario         " << sim::Excerpt(name) << "\n";
    sim::WriteTextReport(out.Stream(), board, result, options.trace);
  }
  if (!out.Finish()) {
    std::cerr << "peisim: cannot write the report to standard output: " << out.ErrorText() << "\n";
    return kExitFailure;
  }
  // The module called a member the simulated board does not implement: the run is void.
  if (size_t unexpected = board.trace.UnexpectedCalls(); unexpected != 0) {
    // The report is already out at this point, so it can be used to find the calls; only the exit
    // status and this line mark the run as failed.
    std::cerr << "peisim: " << unexpected
              << " call(s) of services or PPI members the simulated board does not implement"
              << " (\"unexpected call\" in the trace)\n";
    return kExitFailure;
  }
  return 0;
}

// low and high stay as typed until Sweep parses them, so that a malformed range is reported there
// with status 2. An empty high means that no range above 4 GiB was asked for.
struct SweepOptions {
  std::string file;
  std::string low;
  std::string high;
  std::optional<std::string> svg;
  std::string board = "default";
  unsigned jobs = 1;
};

// One JSON line a memory size, then a summary line; the picture with --svg.
int Sweep(const SweepOptions& options, bool stdoutClosed) {
  const sim::BoardHookSet* hooks = sim::FindBoardHookSet(options.board);
  if (hooks == nullptr) {
    std::cerr << "peisim: --board: no board named \"" << sim::Excerpt(OneLine(options.board))
              << "\" (peisim boards lists them)\n";
    return kExitUnusable;
  }
  // Both ends are allowed: 1 and 256 pass, 0 and 257 are refused.
  if (options.jobs == 0 || options.jobs > 256) {
    std::cerr << "peisim: --jobs: expected 1 to 256, got " << options.jobs << "\n";
    return kExitUnusable;
  }
  std::string problem = peisim::CheckOutputs({options.file, options.svg});
  if (!problem.empty()) {
    std::cerr << "peisim: " << problem << "\n";
    return kExitUnusable;
  }
  std::vector<sim::SweepPoint> points;
  try {
    // The ranges are parsed before the scenario is loaded, so a mistyped range is reported without
    // reading standard input.
    sim::SweepRange low = sim::ParseSweepRange(options.low, "--low");
    std::optional<sim::SweepRange> high;
    if (!options.high.empty()) high = sim::ParseSweepRange(options.high, "--high");
    sim::Scenario scenario;
    if (int status = LoadScenario(options.file, &scenario); status != 0) {
      return status;
    }
    // All points are gathered before anything is written, so an exception from the sweep leaves no
    // partial list of lines behind.
    points = sim::RunSweep(scenario, *hooks, low, high, options.jobs);
  } catch (const sim::SweepError& e) {
    std::cerr << "peisim: " << OneLine(e.what()) << "\n";
    return kExitUnusable;
  } catch (const sim::RunStopped& e) {
    std::cerr << "scenario: " << OneLine(e.what()) << "\n";
    return kExitUnusable;
  }
  if (options.svg) {
    peisim::OutputFile svg;
    // As in Run, a failed Open skips the drawing and is reported through Commit.
    if (svg.Open(*options.svg)) {
      sim::WriteSweepSvg(svg.Stream(), points);
    }
    if (!svg.Commit()) {
      std::cerr << "peisim: cannot write " << svg.ErrorText() << "\n";
      return kExitFailure;
    }
  }
  peisim::StandardOutput out(stdoutClosed);
  sim::WriteSweepLines(out.Stream(), points);
  if (!out.Finish()) {
    std::cerr << "peisim: cannot write the sweep to standard output: " << out.ErrorText() << "\n";
    return kExitFailure;
  }
  return 0;
}

}  // namespace

// Prepares the process, describes the command line to the parser, copies what was given into the
// option structs and hands over to one function per command. The return value of that function is
// the exit status.
int main(int argc, char** argv) {
  // Must come before anything opens a file. The result is handed down to each StandardOutput,
  // because afterwards a closed descriptor 1 can no longer be told from an open one.
  bool stdoutClosed = peisim::GuardStandardStreams();
  // Past a file-size limit a write fails (and is reported) instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Has to precede the first use of the standard streams. Reports do not pass through std::cout at
  // all, but through StandardOutput.
  std::ios::sync_with_stdio(false);

  CLI::App app{"Boots the platform module on the simulated board and reports what it did."};
  app.name("peisim");
  // None or one: with no command, control falls through to Run at the end.
  app.require_subcommand(0, 1);
  app.footer(
      "With no command, peisim runs the built-in default scenario (peisim run).\n"
      "Exit status: 0 the scenario ran, 2 an unusable scenario or command line, 1 anything\n"
      "else (a failed write among them). Scenario keys, report keys and examples:\n"
      "docs/peisim.md.");

  // The parser keeps references to these variables and fills them during parse, so they have to
  // live as long as app does.
  Options options;
  std::string svgPath;
  CLI::App* run = app.add_subcommand(
      "run",
      "Run a scenario and print a readable report: entry status, boot mode, PPIs, "
      "notification, flag, cache plan, service results, final hardware state.");
  run->add_option("FILE", options.file,
                  "scenario file (JSON); - reads standard input; none: the built-in default");
  run->add_flag("--json", options.json, "print the report as one JSON object instead");
  run->add_flag("--trace", options.trace, "add every traced event, one a line");
  // The option is kept so that its count can be asked later: the path string alone cannot tell an
  // absent --svg from one with an empty path.
  CLI::Option* svg =
      run->add_option("--svg", svgPath, "also write a picture of the cache plan to this file")
          ->type_name("OUT.svg");
  std::string replayPath;
  CLI::Option* replay =
      run->add_option("--replay", replayPath,
                      "answer every read from this recording (a report's trace, or a converted "
                      "q35 log) and check every access against it")
          ->type_name("RECORDED.json");
  run->add_option("--board", options.board,
                  "run this board's hook set (peisim boards lists them); default: the module's own")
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
  sim::DiffOptions diffOptions;
  diff->add_flag("--all", diffOptions.all, "show every divergence and every event of each");
  diff->add_option("--context", diffOptions.context,
                   "show N agreeing events before and after each hunk")
      ->type_name("N");
  CLI::App* boards = app.add_subcommand("boards", "List the board hook sets that run can use.");
  SweepOptions sweepOptions;
  std::string sweepSvg;
  CLI::App* sweep = app.add_subcommand(
      "sweep",
      "Run the cache plan for every memory size: one JSON line a size (sizes, requests, MTRR "
      "pairs used, whether every SetCache succeeded), then a summary line.");
  sweep->add_option("FILE", sweepOptions.file,
                    "scenario file (JSON); - reads standard input; none: the built-in default");
  sweep
      ->add_option("--low", sweepOptions.low,
                   "the top of memory below 4 GiB: FROM:TO:STEP in bytes, K, M, G or T (16M:4G:8M)")
      ->type_name("FROM:TO:STEP")
      ->required();
  sweep
      ->add_option("--high", sweepOptions.high,
                   "system memory from 4 GiB, the same way; default: none")
      ->type_name("FROM:TO:STEP");
  CLI::Option* sweepSvgOption =
      sweep->add_option("--svg", sweepSvg, "also write a plot of the pairs used to this file")
          ->type_name("OUT.svg");
  sweep->add_option("--board", sweepOptions.board, "run this board's hook set; default: default")
      ->type_name("NAME");
  sweep->add_option("--jobs,-j", sweepOptions.jobs, "threads to run the sizes on; default: 1")
      ->type_name("N");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Asking for help also arrives as an exception, with exit code 0. The text is collected in a
    // string first, so that it takes the same checked way to standard output as the other texts.
    if (e.get_exit_code() == 0) {  // --help
      std::ostringstream help;
      std::ostringstream ignored;
      app.exit(e, help, ignored);
      return WriteToStandardOutput(stdoutClosed, help.str());
    }
    std::cerr << "peisim: " << ShortMessage(e.what()) << " (peisim --help for usage)\n";
    return kExitUnusable;
  }
  // Set even when the path is empty; CheckOutputs then refuses it with its own message.
  if (svg->count() > 0) {
    options.svg = svgPath;
  }
  if (replay->count() > 0) {
    // CheckOutputs is not given the recording's path, so an empty one is refused here.
    if (replayPath.empty()) {
      std::cerr << "peisim: --replay: an empty path names no file\n";
      return kExitUnusable;
    }
    options.replay = replayPath;
  }
  if (sweepSvgOption->count() > 0) {
    sweepOptions.svg = sweepSvg;
  }

  // Each command's function handles the errors it expects and returns a status. Any other standard
  // exception ends in the handler below as one line and status 1.
  try {
    if (scenario->parsed()) {
      return WriteToStandardOutput(stdoutClosed, sim::DefaultScenarioJson());
    }
    if (diff->parsed()) {
      return Diff(diffA, diffB, diffOptions, stdoutClosed);
    }
    if (sweep->parsed()) {
      return Sweep(sweepOptions, stdoutClosed);
    }
    if (boards->parsed()) {
      std::string list;
      for (const sim::BoardHookSet& set : sim::BoardHookSets()) {
        // Pads names to a column of 10: "default" is followed by 3 blanks. A name must not be
        // longer than 10 characters, as the count is unsigned and would wrap.
        list += set.name + std::string(10 - std::strlen(set.name), ' ') + set.summary + "\n";
      }
      return WriteToStandardOutput(stdoutClosed, list);
    }
    // Reached both for `run` and for no command at all; in the latter case options holds its
    // defaults.
    return Run(options, stdoutClosed);
  } catch (const std::exception& e) {
    // Shortened like a parser message, since the text may be long or hold line breaks.
    std::cerr << "peisim: " << ShortMessage(e.what()) << "\n";
    return kExitFailure;
  }
}
