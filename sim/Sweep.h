// The cache plan over many memory sizes: for every size of the memory below 4 GiB (and
// above it), the scenario's system memory is replaced by that much and the module's entry
// and memory-discovered callback run on a board reset to power-on; each size gives how
// many requests the plan made, how many variable MTRR pairs the cache PPI needed and
// whether every SetCache succeeded. The scenario's service calls are left out: they come
// after the plan and do not change it.
//
//   sim::SweepRange low = sim::ParseSweepRange("16M:4G:8M", "--low");   // throws SweepError
//   std::vector<sim::SweepPoint> points = sim::RunSweep(scenario, hooks, low, std::nullopt, 1);
//   sim::WriteSweepLines(std::cout, points);   // one JSON line a size, then the summary
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "sim/BoardHookSets.h"
#include "sim/Scenario.h"

namespace sim {

class SweepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FROM:TO:STEP, TO included; each a decimal or 0x hex number of bytes, or one with a K, M,
// G or T suffix (KiB, MiB, GiB, TiB): "16M:4G:8M".
struct SweepRange {
  uint64_t from;
  uint64_t to;
  uint64_t step;
  uint64_t Count() const { return (to - from) / step + 1; }
};

// At most this many sizes in one sweep (both ranges multiplied).
constexpr uint64_t kMaxSweepSizes = 1'000'000;

SweepRange ParseSweepRange(std::string_view text, const char* option);

struct SweepPoint {
  uint64_t low;                // system memory from 1 MiB
  uint64_t high;               // system memory from 4 GiB
  uint32_t requests;           // SetCache calls after the last ResetCache
  uint32_t requestsAbove1MiB;  // of them, those reaching above 1 MiB
  uint32_t distinctAbove1MiB;  // the same, a repeated request counted once
  uint32_t refused;            // SetCache calls that did not return EFI_SUCCESS
  uint32_t pairsUsed;
  uint32_t pairsAvailable;
};

// The memory map of one size: the first 640 KiB, 1 MiB up to `low` (at least 1 MiB) and
// `high` bytes from 4 GiB as system memory, and the scenario's other resources as they are.
std::vector<MemoryRegion> SweepMemory(const std::vector<MemoryRegion>& scenario, uint64_t low,
                                      uint64_t high);

// Every size, `high` outer and `low` inner, on `threads` threads (each its own board).
// Throws SweepError for a scenario that gives raw HOBs, a `low` below 1 MiB or above 4 GiB,
// or too many sizes.
std::vector<SweepPoint> RunSweep(const Scenario& scenario, const BoardHookSet& hooks,
                                 const SweepRange& low, const std::optional<SweepRange>& high,
                                 unsigned threads);

void WriteSweepLines(std::ostream& out, const std::vector<SweepPoint>& points);

// Pairs used against the size below 4 GiB, one line per size above it, VCNT marked.
void WriteSweepSvg(std::ostream& out, const std::vector<SweepPoint>& points);

}  // namespace sim
