// What reading a recording or report costs the replay and the diff, on inputs this bench
// makes itself: the peak memory of the largest inputs that may be read (just under the
// 128 MiB limit, in the shapes that cost most per byte), and how the time grows with the
// input for the shapes that once grew with its square (a diff of many stretches, a replay
// of many memory events against many untraced ranges).
//
//   build/bench/recording_bench            # every case
//   build/bench/recording_bench --memory   # only the largest inputs
//   build/bench/recording_bench --time     # only the growth
//
// Each largest input is read in a process of its own, so that each peak is its own. A
// line ends "ok" when the figure is within its goal: at most 2 GiB, and three times the
// input in at most four times the time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "sim/Board.h"
#include "sim/Recording.h"
#include "sim/Replay.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRun.h"
#include "sim/TraceDiff.h"

namespace {

constexpr double kMemoryGoalMiB = 2048;
constexpr double kGrowthGoal = 4.0;

// A recording of `bytes` at most: `head` keys, then events made by `event(i)`.
std::string Recording(size_t bytes, const std::string& head,
                      const std::function<std::string(size_t)>& event) {
  std::string text = "{";
  text += head;
  text += "\"trace\":[";
  for (size_t i = 0;; ++i) {
    std::string e = event(i);
    if (text.size() + e.size() + 3 > bytes) break;
    if (i != 0) text += ',';
    text += e;
  }
  text += "]}";
  return text;
}

std::string TimerRead(size_t i) {
  char e[96];
  std::snprintf(e, sizeof e,
                R"({"op":"io.read","width":32,"port":"0x408","value":"0x%zX","via":"cpuio"})",
                i & 0xFF'FFFF);
  return e;
}

std::string Invd(size_t) {
  return R"({"op":"invd"})";
}

std::string Call(size_t i) {
  return R"({"op":"call","name":"LocatePpi","args":{"guid":"g)" + std::to_string(i % 7) +
         R"("},"status":"0x0"})";
}

std::string MemoryRead(size_t i) {
  char e[96];
  std::snprintf(e, sizeof e, R"({"op":"mmio.read","width":32,"address":"0x%zX","value":"0x0"})",
                0xFED1'C000 + 4 * (i % 1024));
  return e;
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads the input in a child process; prints its peak.
void MeasurePeak(const char* name, const std::function<void()>& read) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    try {
      read();
    } catch (const std::exception& e) {
      std::printf("  %-44s refused: %s\n", name, e.what());
      std::fflush(stdout);
      _exit(1);
    }
    double peak = PeakMiB();
    std::printf("  %-44s peak %7.0f MiB  %s\n", name, peak, peak <= kMemoryGoalMiB ? "ok" : "OVER");
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) {
    std::printf("  %-44s ended by signal %d  OVER\n", name, WTERMSIG(status));
  }
}

void LargestInputs() {
  const size_t bytes = sim::kMaxRecordingBytes;
  std::printf("The largest inputs read (%zu MiB each), peak memory of the process:\n", bytes >> 20);
  struct Shape {
    const char* name;
    std::function<std::string(size_t)> event;
  } shapes[] = {
      {"timer reads", TimerRead},
      {"INVD events", Invd     },
      {"calls",       Call     },
  };
  for (const Shape& shape : shapes) {
    std::string replayName = std::string("replay of ") + shape.name;
    MeasurePeak(replayName.c_str(), [&] {
      std::string text = Recording(bytes, "", shape.event);
      sim::Replay replay = sim::ParseRecording(text);
    });
    std::string diffName = std::string("diff of ") + shape.name + " with itself";
    MeasurePeak(diffName.c_str(), [&] {
      std::string text = Recording(bytes, "", shape.event);
      sim::DiffSide a = sim::ParseDiffSide(text);
      sim::DiffSide b = sim::ParseDiffSide(text);
      sim::DiffTraces(a, b);
    });
  }
  MeasurePeak("one byte over the limit (must be refused)", [&] {
    std::string text = Recording(bytes, "", Invd);
    text.insert(1, std::string(bytes + 1 - text.size(), ' '));
    sim::ParseRecording(text);
  });
}

double BestSeconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int k = 0; k < 3; ++k) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// K stretches back to back over the trace, K growing with the input.
std::string Stretched(size_t bytes) {
  std::string body = Recording(bytes, "", TimerRead);
  size_t events = 0;
  for (size_t at = 0; (at = body.find("\"op\"", at)) != std::string::npos; ++at) ++events;
  const size_t perStretch = 8;
  std::string stretches = "\"stretches\":[";
  for (size_t first = 0; first < events; first += perStretch) {
    stretches += (first == 0 ? "" : ",") + std::string("{\"stretch\":\"stall 1\",\"first\":") +
                 std::to_string(first) +
                 ",\"events\":" + std::to_string(std::min(perStretch, events - first)) + "}";
  }
  return "{" + stretches + "]," + body.substr(1);
}

// N memory reads and K untraced ranges beside them, both growing with the input.
std::string Untraced(size_t bytes) {
  std::string ranges = "\"untraced\":[";
  for (size_t k = 0; k < bytes / 1000; ++k) {
    if (k != 0) ranges += ',';
    ranges += "{\"start\":\"";
    ranges += sim::Hex(0x100000 + 0x100 * k);
    ranges += "\",\"length\":\"0x10\"}";
  }
  ranges += "],";
  return Recording(bytes, ranges, MemoryRead);
}

void Growth() {
  std::printf("Time against input size (best of 3), three times the input:\n");
  struct Case {
    const char* name;
    std::function<std::string(size_t)> make;
    std::function<void(const std::string&)> run;
  } cases[] = {
      {"diff of stretches (8 events each)",       Stretched,
       [](const std::string& text) {
         sim::DiffSide a = sim::ParseDiffSide(text);
         sim::DiffSide b = sim::ParseDiffSide(text);
         sim::DiffTraces(a, b);
       }},
      {"replay of memory reads, untraced ranges", Untraced,
       [](const std::string& text) {
         sim::Replay replay = sim::ParseRecording(text);
         sim::Board board;
         sim::BoardScope scope(board);
         board.PlayBack(&replay);
         sim::ScenarioRun run(board, sim::DefaultScenario());
         run.Run();
         replay.Finish();
       }},
  };
  for (const Case& c : cases) {
    const size_t small = size_t{8} << 20;
    std::string a = c.make(small);
    std::string b = c.make(3 * small);
    double ta = BestSeconds([&] { c.run(a); });
    double tb = BestSeconds([&] { c.run(b); });
    double growth = tb / ta;
    std::printf("  %-44s %5.1f MiB %6.2f s, %5.1f MiB %6.2f s: x%.2f  %s\n", c.name,
                a.size() / 1048576.0, ta, b.size() / 1048576.0, tb, growth,
                growth <= kGrowthGoal ? "ok" : "OVER");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = argc < 2 || std::strcmp(argv[1], "--memory") == 0;
  bool time = argc < 2 || std::strcmp(argv[1], "--time") == 0;
  if (!memory && !time) {
    std::fprintf(stderr, "recording_bench: give --memory, --time or nothing\n");
    return 2;
  }
  if (memory) LargestInputs();
  if (time) Growth();
  return 0;
}
