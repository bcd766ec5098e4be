// Compares the traces of two peisim reports (or recordings) event by event and finds
// where they part: each divergence is a run of events that one side or both have in place
// of the other's, after which the two traces line up again.
//
//   sim::TraceDiff diff = sim::DiffTraces(ParseDiffSide(a), ParseDiffSide(b));
//   sim::WriteTraceDiff(std::cout, "A.json", "B.json", a, b, diff);
//
// Two events are the same when their JSON objects are, except that `via` counts only when
// both sides give it (a converted q35 log cannot tell the path a port access took).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Recording.h"

namespace sim {

class TraceFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One side's trace, held as little as it can be: each event is its compact text without
// `via`, then its `via` apart, in one buffer for the whole side, so that comparing two
// events is comparing two short runs of bytes.
class DiffSide {
 public:
  size_t Size() const { return events_.size(); }
  bool IsCall(size_t i) const { return events_[i].call; }
  // The event as the report wrote it.
  nlohmann::json Event(size_t i) const;
  // The stretch that event i lies in, or "".
  std::string StretchOf(size_t i) const;
  // Event i of this side and event j of `other` are the same.
  bool Same(size_t i, const DiffSide& other, size_t j) const;
  // Whether event i may write CONFIG_ADDRESS, which names the registers the CONFIG_DATA
  // accesses after it reach: a cheap look at its text before it is read whole.
  bool MayWriteConfigAddress(size_t i) const;
  // The report's hardware at the end (null for a recording without it).
  const nlohmann::json& Hardware() const { return hardware_; }

  // Reads a report or recording (sim/Recording.h); throws TraceFileError.
  friend DiffSide ParseDiffSide(std::string_view text);

 private:
  // In texts_: the event's text from `start` to `via`, its `via` from there to `end` (empty:
  // none).
  struct Entry {
    uint32_t start = 0;
    uint32_t via = 0;
    uint32_t end = 0;
    bool call = false;
  };
  std::string_view Text(const Entry& e) const {
    return std::string_view(texts_).substr(e.start, e.via - e.start);
  }
  std::string_view Via(const Entry& e) const {
    return std::string_view(texts_).substr(e.via, e.end - e.via);
  }

  std::vector<Entry> events_;
  std::string texts_;
  std::vector<RecordedStretch> stretches_;
  nlohmann::json hardware_;
};

DiffSide ParseDiffSide(std::string_view text);

struct Divergence {
  size_t a = 0;       // where it starts in A's trace
  size_t b = 0;       // and in B's
  size_t aCount = 0;  // events of A in it
  size_t bCount = 0;  // events of B in it
};

// How much `peisim diff` shows: every divergence and every event of each (all), and how
// many agreeing events around each hunk (context).
struct DiffOptions {
  bool all = false;
  size_t context = 0;
};

struct TraceDiff {
  std::vector<Divergence> divergences;  // the first ones, in order
  bool more = false;                    // there are further divergences not listed
  bool Agree() const { return divergences.empty(); }
};

constexpr size_t kDiffDivergencesShown = 8;

TraceDiff DiffTraces(const DiffSide& a, const DiffSide& b,
                     size_t maxDivergences = kDiffDivergencesShown);

// "io.write w8 0x2E = 0x87 via cpu", "call InstallPpi guids=[...] -> 0x0".
std::string DescribeEvent(const nlohmann::json& event);

// Each divergence as a hunk of --trace lines, with the registers each access reaches:
// `-` for an event of A alone, `+` for one of B alone, ` ` for context; then the hardware
// at the end of both runs, register by register where they differ, with the bits decoded.
void WriteTraceDiff(std::ostream& out, const std::string& nameA, const std::string& nameB,
                    const DiffSide& a, const DiffSide& b, const TraceDiff& diff,
                    const DiffOptions& options = {});
// Whether the two reports' hardware at the end differs.
bool HardwareDiffers(const DiffSide& a, const DiffSide& b);

}  // namespace sim
