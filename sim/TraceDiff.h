// Compares the traces of two peisim reports (or recordings) event by event and finds
// where they part: each divergence is a run of events that one side or both have in place
// of the other's, after which the two traces line up again.
//
//   sim::TraceDiff diff = sim::DiffTraces(ParseTraceFile(a), ParseTraceFile(b));
//   sim::WriteTraceDiff(std::cout, "A.json", "B.json", a, b, diff);
//
// Two events are the same when their JSON objects are, except that `via` counts only when
// both sides give it (a converted q35 log cannot tell the path a port access took).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class TraceFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One side's trace, with the call each event follows and the stretch it lies in.
struct DiffSide {
  nlohmann::json events;             // the `trace` array
  std::vector<std::string> stretch;  // per event: the recording's stretch name, or ""
};

// Reads a report or recording ({"trace": [...]}); throws TraceFileError.
DiffSide ParseDiffSide(const std::string& text);

struct Divergence {
  size_t a = 0;       // where it starts in A's trace
  size_t b = 0;       // and in B's
  size_t aCount = 0;  // events of A in it
  size_t bCount = 0;  // events of B in it
};

struct TraceDiff {
  std::vector<Divergence> divergences;  // the first ones, in order
  bool more = false;                    // there are further divergences not listed
  bool Agree() const { return divergences.empty(); }
};

constexpr size_t kDiffDivergencesShown = 8;

TraceDiff DiffTraces(const DiffSide& a, const DiffSide& b,
                     size_t maxDivergences = kDiffDivergencesShown);

bool SameEvent(const nlohmann::json& a, const nlohmann::json& b);
// "io.write w8 0x2E = 0x87 via cpu", "call InstallPpi guids=[...] -> 0x0".
std::string DescribeEvent(const nlohmann::json& event);

void WriteTraceDiff(std::ostream& out, const std::string& nameA, const std::string& nameB,
                    const DiffSide& a, const DiffSide& b, const TraceDiff& diff);

}  // namespace sim
