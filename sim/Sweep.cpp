/*
 * Turns a size range into a grid of memory maps, boots the scenario once on each and reduces the
 * board's trace and MTRR state to one row of counts. RunSweep checks the limits first, then deals
 * the grid out to threads, where RunOne builds the map, boots and counts. The threads share the
 * inputs, which they only read, and the result vector, where each index belongs to one thread.
 * Rows therefore stand in grid order whatever the thread count, and WriteSweepLines relies on that
 * order for its "first" entries.
 */
#include "Sweep.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "module/platform/Hob.h"
#include "mtrr/MtrrRegisters.h"
#include "sim/Board.h"
#include "sim/ErrorText.h"
#include "sim/JsonInput.h"
#include "sim/ReportNames.h"
#include "sim/ScenarioRun.h"

namespace sim {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr uint64_t kOneMiB = 0x10'0000;
constexpr uint64_t k4GiB = 0x1'0000'0000;
constexpr uint64_t kLegacyRam = 0xA'0000;
constexpr uint64_t kLargestSize = uint64_t{1} << 60;

[[noreturn]] void Refuse(const char* option, std::string_view text, const std::string& problem) {
  throw SweepError(std::string(option) + ": " + problem + ", got \"" + Excerpt(std::string(text)) +
                   "\"");
}

// `whole` serves only the error message, so that a refusal quotes the range and not just the part
// that failed. "16M" gives 16 * 2^20 = 0x1000000.
uint64_t ParseSize(std::string_view text, const char* option, std::string_view whole) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        unit = uint64_t{1} << 10;
        break;
      case 'M':
        unit = uint64_t{1} << 20;
        break;
      case 'G':
        unit = uint64_t{1} << 30;
        break;
      case 'T':
        unit = uint64_t{1} << 40;
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  uint64_t value = 0;
  if (!ParseIntegerText(text, &value)) {
    Refuse(option, whole, "expected FROM:TO:STEP of byte counts (16M:4G:8M, 0x1000000)");
  }
  // Dividing the limit keeps the test free of overflow: with G, a value above 2^60 / 2^30 = 2^30
  // is refused before the product is formed.
  if (value > kLargestSize / unit) Refuse(option, whole, "a size above 2^60");
  return value * unit;
}

struct Counts {
  uint32_t requests = 0, above = 0, distinct = 0, refused = 0;
};

// A ResetCache discards the counts so far, refusals included, so the result describes only the
// requests made after the last one.
Counts CountRequests(const Trace& trace) {
  Counts counts;
  std::set<std::tuple<uint64_t, uint64_t, uint64_t>> seen;
  for (const Event& e : trace.Events()) {
    if (e.op != Op::Call) continue;
    if (e.call == CallName::ResetCache) {
      counts = {};
      seen.clear();
    } else if (e.call == CallName::SetCache) {
      ++counts.requests;
      counts.refused += e.status != EFI_SUCCESS;
      // The end of the request decides, not its base: 0 to exactly 1 MiB is left out, 0 to 2 MiB
      // counts. The set's key includes the type, so the same range asked for with another type is
      // distinct.
      if (e.args[0] + e.args[1] > kOneMiB) {
        ++counts.above;
        counts.distinct += seen.insert({e.args[0], e.args[1], e.args[2]}).second;
      }
    }
  }
  return counts;
}

// One board serves many sizes, so it is reset before each run, and its trace and MTRRs must be
// read before the next call resets it again.
SweepPoint RunOne(Board& board, const Scenario& base, const BoardHookSet& hooks, uint64_t low,
                  uint64_t high) {
  Scenario scenario = base;
  scenario.memory = SweepMemory(base.memory, low, high);
  scenario.calls.clear();
  board.Reset();
  BoardScope scope(board);
  ScenarioRun run(board, std::move(scenario), hooks);
  run.Run();
  Counts counts = CountRequests(board.trace);
  const mtrr::MtrrState& mtrrs = board.otherPpis.CachePpiMtrrs();
  // Filled by position: the last six members share a type, so swapping two of them would still
  // compile.
  return {low,
          high,
          counts.requests,
          counts.above,
          counts.distinct,
          counts.refused,
          mtrr::PairsUsed(mtrrs),
          mtrrs.variableCount};
}

std::string Point(uint64_t low, uint64_t high) {
  return "{\"low\": \"" + Hex(low) + "\", \"high\": \"" + Hex(high) + "\"}";
}

}  // namespace

SweepRange ParseSweepRange(std::string_view text, const char* option) {
  size_t first = text.find(':');
  // Without a first colon `second` becomes npos as well, so one test covers both missing colons
  // before any substr uses them.
  size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) {
    Refuse(option, text, "expected FROM:TO:STEP");
  }
  SweepRange range = {ParseSize(text.substr(0, first), option, text),
                      ParseSize(text.substr(first + 1, second - first - 1), option, text),
                      ParseSize(text.substr(second + 1), option, text)};
  // SweepRange::Count() divides by the step and subtracts FROM from TO, so both checks must hold
  // before it is called. 16M:4G:8M gives 4080 / 8 + 1 = 511 sizes.
  if (range.step == 0) Refuse(option, text, "a STEP of 0");
  if (range.to < range.from) Refuse(option, text, "TO below FROM");
  return range;
}

std::vector<MemoryRegion> SweepMemory(const std::vector<MemoryRegion>& scenario, uint64_t low,
                                      uint64_t high) {
  std::vector<MemoryRegion> memory = {
      {0, kLegacyRam, EFI_RESOURCE_SYSTEM_MEMORY}
  };
  // `low` is a top address while `high` is a length: a low of 16 MiB adds 15 MiB from 1 MiB. At
  // exactly 1 MiB the region would be empty and is left out.
  if (low > kOneMiB) memory.push_back({kOneMiB, low - kOneMiB, EFI_RESOURCE_SYSTEM_MEMORY});
  for (const MemoryRegion& region : scenario) {
    if (region.type != EFI_RESOURCE_SYSTEM_MEMORY) memory.push_back(region);
  }
  if (high != 0) memory.push_back({k4GiB, high, EFI_RESOURCE_SYSTEM_MEMORY});
  return memory;
}

std::vector<SweepPoint> RunSweep(const Scenario& scenario, const BoardHookSet& hooks,
                                 const SweepRange& low, const std::optional<SweepRange>& high,
                                 unsigned threads) {
  if (scenario.hobs) {
    throw SweepError("scenario: hobs: a raw HOB list leaves no memory map to sweep");
  }
  if (low.from < kOneMiB || low.to > k4GiB) {
    throw SweepError("--low: the top of memory below 4 GiB lies from 1M to 4G, got " +
                     HumanSize(low.from) + " to " + HumanSize(low.to));
  }
  // Without a high range there is a single high size of 0, for which SweepMemory adds nothing
  // above 4 GiB.
  SweepRange highs = high.value_or(SweepRange{0, 0, 1});
  uint64_t lows = low.Count();
  // Count() is at least 1, so the division is defined, and it avoids a product that could
  // overflow: 1000 lows allow at most 1000 highs.
  if (lows > kMaxSweepSizes || highs.Count() > kMaxSweepSizes / lows) {
    throw SweepError("more than " + std::to_string(kMaxSweepSizes) + " sizes in one sweep");
  }
  size_t total = static_cast<size_t>(lows * highs.Count());
  std::vector<SweepPoint> points(total);
  auto work = [&](unsigned first) {
    Board board;
    for (size_t i = first; i < total; i += threads) {
      // With 3 lows, index 7 is low number 1 and high number 2, both counted from 0.
      uint64_t l = low.from + (i % lows) * low.step;
      uint64_t h = highs.from + (i / lows) * highs.step;
      points[i] = RunOne(board, scenario, hooks, l, h);
    }
  };
  // `work` sees `threads` by reference and uses it as its stride, so the cap must be set before
  // the first call. With 4 threads, thread 1 takes indexes 1, 5, 9 and so on.
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(total)));
  if (threads == 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
    for (std::thread& thread : pool) thread.join();
  }
  return points;
}

void WriteSweepLines(std::ostream& out, const std::vector<SweepPoint>& points) {
  uint32_t most = 0;
  uint32_t available = points.empty() ? 0 : points.front().pairsAvailable;
  bool allSet = true;
  size_t refusedSizes = 0;
  const SweepPoint* firstRefused = nullptr;
  const SweepPoint* onePairEachFails = nullptr;
  const SweepPoint* mergedFails = nullptr;
  for (const SweepPoint& p : points) {
    OrderedJson line = {
        {"low",                 Hex(p.low)         },
        {"high",                Hex(p.high)        },
        {"requests",            p.requests         },
        {"requests_above_1mib", p.requestsAbove1MiB},
        {"distinct_above_1mib", p.distinctAbove1MiB},
        {"pairs_used",          p.pairsUsed        },
        {"pairs_available",     p.pairsAvailable   },
        {"all_set",             p.refused == 0     },
        {"refused",             p.refused          },
    };
    out << line.dump() << "\n";
    most = std::max(most, p.pairsUsed);
    if (p.refused != 0) {
      allSet = false;
      ++refusedSizes;
      if (firstRefused == nullptr) firstRefused = &p;
    }
    // Compares two simpler ways of spending pairs with what is available. With 8 pairs, 9 requests
    // of which 7 are distinct fail at one pair each but fit once duplicates are merged.
    if (onePairEachFails == nullptr && p.requestsAbove1MiB > p.pairsAvailable) {
      onePairEachFails = &p;
    }
    if (mergedFails == nullptr && p.distinctAbove1MiB > p.pairsAvailable) mergedFails = &p;
  }
  OrderedJson at = OrderedJson::array();
  // A second pass, because the maximum is known only after the first; every size that ties for it
  // is listed.
  for (const SweepPoint& p : points) {
    if (p.pairsUsed == most) at.push_back(OrderedJson::parse(Point(p.low, p.high)));
  }
  auto first = [](const SweepPoint* p) {
    return p == nullptr ? OrderedJson(nullptr) : OrderedJson::parse(Point(p->low, p->high));
  };
  OrderedJson summary = {
      {"summary",
       {
           {"sizes", points.size()},
           {"pairs_available", available},
           {"most_pairs_used", most},
           {"most_pairs_used_at", std::move(at)},
           {"all_set", allSet},
           {"sizes_refused", refusedSizes},
           {"first_refused", first(firstRefused)},
           {"one_pair_per_request_fails_from", first(onePairEachFails)},
           {"duplicates_merged_fails_from", first(mergedFails)},
       }}
  };
  out << summary.dump() << "\n";
}

}  // namespace sim
