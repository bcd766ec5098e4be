// The guarantees of the cache plan over many random memory maps: every planned request a
// power of two aligned to its length; write-back and uncacheable coverage exactly as
// planned; and, with uncacheable taking precedence, memory and only memory write-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CacheConfigurationSupport.h"

namespace test {
namespace {

constexpr uint64_t kMiB = 0x10'0000;
constexpr uint64_t k512MiB = 0x2000'0000;
constexpr uint64_t k4GiB = 0x1'0000'0000;

// Half-open ranges, kept sorted, disjoint and merged.
struct Interval {
  uint64_t begin;
  uint64_t end;
  friend bool operator==(const Interval&, const Interval&) = default;
};
using IntervalSet = std::vector<Interval>;

IntervalSet Normalize(IntervalSet set) {
  std::erase_if(set, [](const Interval& i) { return i.begin >= i.end; });
  std::sort(set.begin(), set.end(),
            [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
  IntervalSet merged;
  for (const Interval& i : set) {
    if (!merged.empty() && i.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, i.end);
    } else {
      merged.push_back(i);
    }
  }
  return merged;
}

IntervalSet Subtract(const IntervalSet& from, const IntervalSet& cut) {
  IntervalSet out;
  for (Interval piece : from) {
    for (const Interval& c : cut) {
      if (c.end <= piece.begin || c.begin >= piece.end) {
        continue;
      }
      if (c.begin > piece.begin) {
        out.push_back({piece.begin, c.begin});
      }
      piece.begin = std::min(piece.end, c.end);
    }
    out.push_back(piece);
  }
  return Normalize(out);
}

std::string Describe(const IntervalSet& set) {
  std::ostringstream text;
  for (const Interval& i : set) {
    text << "[" << sim::Hex(i.begin) << ", " << sim::Hex(i.end) << ") ";
  }
  return set.empty() ? "nothing " : text.str();
}

uint64_t RoundUp512MiB(uint64_t total) {
  return (total + k512MiB - 1) / k512MiB * k512MiB;
}

bool IsPowerOfTwo(uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// The regions the fixed requests name: the flash window and the legacy regions.
const IntervalSet kFixedRegions = {
    {0x0,        0xA0000 },
    {0xC0000,    0x100000},
    {0xFFE00000, k4GiB   }
};

// One random memory map: its HOBs and the totals it must give, worked out here.
struct RandomMap {
  std::vector<Hob> hobs;
  uint64_t low = kMiB;
  uint64_t high = 0;
};

class MapGenerator {
 public:
  MapGenerator(uint64_t seed, uint64_t granule) : rng_(seed), granule_(granule) {}

  RandomMap Next() {
    RandomMap map;
    uint64_t lowBudget = k4GiB - kMiB;  // keeps the low total at or below 4 GiB
    int count = static_cast<int>(rng_() % 9);
    for (int i = 0; i < count; ++i) {
      switch (rng_() % 10) {
        case 0:  // starts in the first MiB: counts for nothing
          map.hobs.push_back(System(Below(kMiB), Length(k4GiB)));
          break;
        case 1:
        case 2:
        case 3:
        case 4: {
          uint64_t length = std::min(Length(k4GiB), lowBudget);
          lowBudget -= length;
          map.low += length;
          map.hobs.push_back(System(kMiB + Below(k4GiB - kMiB), length));
          break;
        }
        case 5:
        case 6:
        case 7: {
          uint64_t length = Length(uint64_t{1} << 40);
          map.high += length;
          map.hobs.push_back(System(k4GiB + Below(uint64_t{1} << 44), length));
          break;
        }
        case 8:  // another resource type
          map.hobs.push_back(Resource(1 + rng_() % 7, Below(uint64_t{1} << 40), Length(k4GiB)));
          break;
        default:  // another HOB type laid out like system memory
          map.hobs.push_back(NotAResource(
              rng_() % 2 == 0 ? EFI_HOB_TYPE_MEMORY_ALLOCATION : EFI_HOB_TYPE_GUID_EXTENSION,
              kMiB + Below(k4GiB), Length(k4GiB)));
          break;
      }
    }
    return map;
  }

 private:
  // A multiple of the granule below `limit`.
  uint64_t Below(uint64_t limit) { return rng_() % limit / granule_ * granule_; }

  // A length in granules, spread over magnitudes; now and then a multiple of 512 MiB.
  uint64_t Length(uint64_t limit) {
    if (rng_() % 4 == 0) {
      return rng_() % (limit / k512MiB + 1) * k512MiB;
    }
    uint64_t magnitude = uint64_t{1} << (rng_() % 64);
    return Below(std::min(limit, magnitude) + granule_);
  }

  std::mt19937_64 rng_;
  uint64_t granule_;
};

// Requests of one phase, in the order they were made.
struct Phases {
  Requests lowWriteBack, lowTrim, highWriteBack, highTrim;
};

// Splits the plan into its four phases, which must come in this order.
::testing::AssertionResult SplitPhases(const Requests& plan, Phases* phases) {
  int last = 0;
  for (const sim::CacheRequest& r : plan) {
    int phase = (r.base >= k4GiB ? 2 : 0) + (r.type == kUC ? 1 : 0);
    if (r.type != kWB && r.type != kUC) {
      return ::testing::AssertionFailure() << "planned type " << r.type;
    }
    if (phase < last) {
      return ::testing::AssertionFailure() << "request out of phase order at " << sim::Hex(r.base);
    }
    last = phase;
    Requests* lists[] = {&phases->lowWriteBack, &phases->lowTrim, &phases->highWriteBack,
                         &phases->highTrim};
    lists[phase]->push_back(r);
  }
  return ::testing::AssertionSuccess();
}

// Ranges laid end to end upward from `from` to `to`, each shorter than the one before
// when `shrinking`.
::testing::AssertionResult CoversUpward(const Requests& ranges, uint64_t from, uint64_t to,
                                        bool shrinking, const char* what) {
  uint64_t at = from;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].base != at) {
      return ::testing::AssertionFailure() << what << ": gap or overlap at " << sim::Hex(at);
    }
    if (shrinking && i > 0 && ranges[i].length >= ranges[i - 1].length) {
      return ::testing::AssertionFailure() << what << ": does not shrink at " << sim::Hex(at);
    }
    at += ranges[i].length;
  }
  if (at != to) {
    return ::testing::AssertionFailure()
           << what << ": ends at " << sim::Hex(at) << ", not " << sim::Hex(to);
  }
  return ::testing::AssertionSuccess();
}

// Ranges placed from `top` downward to `bottom`, each shorter than the one before.
::testing::AssertionResult CoversDownward(const Requests& ranges, uint64_t top, uint64_t bottom,
                                          const char* what) {
  uint64_t at = top;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].base + ranges[i].length != at) {
      return ::testing::AssertionFailure() << what << ": gap or overlap at " << sim::Hex(at);
    }
    if (i > 0 && ranges[i].length >= ranges[i - 1].length) {
      return ::testing::AssertionFailure() << what << ": does not shrink at " << sim::Hex(at);
    }
    at = ranges[i].base;
  }
  if (at != bottom) {
    return ::testing::AssertionFailure()
           << what << ": stops at " << sim::Hex(at) << ", not " << sim::Hex(bottom);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PlanKeepsItsGuarantees(const Requests& plan,
                                                  const std::vector<sim::CacheRange>& effective,
                                                  uint64_t low, uint64_t high) {
  for (const sim::CacheRequest& r : plan) {
    if (!IsPowerOfTwo(r.length) || r.base % r.length != 0) {
      return ::testing::AssertionFailure()
             << "request (" << sim::Hex(r.base) << ", " << sim::Hex(r.length)
             << ") is not a power of two aligned to its length";
    }
  }
  Phases phases;
  if (auto split = SplitPhases(plan, &phases); !split) {
    return split;
  }
  uint64_t roundedLow = RoundUp512MiB(low);
  uint64_t roundedHigh = RoundUp512MiB(high);
  if (auto r = CoversUpward(phases.lowWriteBack, 0, roundedLow, true, "write-back below 4 GiB");
      !r) {
    return r;
  }
  if (auto r = CoversDownward(phases.lowTrim, roundedLow, low, "uncacheable below 4 GiB"); !r) {
    return r;
  }
  if (auto r = CoversUpward(phases.highWriteBack, k4GiB, k4GiB + roundedHigh, false,
                            "write-back above 4 GiB");
      !r) {
    return r;
  }
  if (auto r = CoversDownward(phases.highTrim, k4GiB + roundedHigh, k4GiB + high,
                              "uncacheable above 4 GiB");
      !r) {
    return r;
  }

  // Outside the fixed regions, write-back is exactly the memory.
  IntervalSet writeBack;
  for (const sim::CacheRange& range : effective) {
    if (range.type == kWB) {
      writeBack.push_back({range.base, range.end});
    }
  }
  IntervalSet got = Subtract(Normalize(writeBack), kFixedRegions);
  IntervalSet want = Subtract(Normalize({
                                  {0,     low         },
                                  {k4GiB, k4GiB + high}
  }),
                              kFixedRegions);
  if (got != want) {
    return ::testing::AssertionFailure()
           << "write-back on " << Describe(got) << "instead of " << Describe(want);
  }
  return ::testing::AssertionSuccess();
}

std::string DescribeMap(const RandomMap& map) {
  std::ostringstream text;
  for (const Hob& hob : map.hobs) {
    text << "  hob " << hob.hobType << " resource " << hob.resourceType << " "
         << sim::Hex(hob.start) << " (" << sim::Hex(hob.length) << ")\n";
  }
  text << "  low total " << sim::Hex(map.low) << ", high total " << sim::Hex(map.high);
  return text.str();
}

struct PropertyCase {
  const char* name;
  uint64_t granule;
  uint64_t seed;
};

void PrintTo(const PropertyCase& c, std::ostream* os) {
  *os << c.name;
}

// Whole MiB is what the plan is made for; the finer granules check that totals off the
// MiB grid are still covered soundly.
const PropertyCase kPropertyCases[] = {
    {"WholeMiB",   kMiB,   0x5EED'0001},
    {"WholePages", 0x1000, 0x5EED'0002},
    {"AnyByte",    1,      0x5EED'0003},
};

constexpr int kMapsPerCase = 4000;

class CachePlanPropertyTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(CachePlanPropertyTest, HoldsForRandomMemoryMaps) {
  MapGenerator generator(GetParam().seed, GetParam().granule);
  for (int i = 0; i < kMapsPerCase; ++i) {
    RandomMap map = generator.Next();
    sim::Board board;
    sim::BoardScope scope(board);
    board.InstallOtherModulePpis();
    board.foundation.hobList = BuildHobs(map.hobs).Build();

    ASSERT_EQ(MemoryDiscoveredNotify(board.PeiServices(), nullptr, nullptr), EFI_SUCCESS);
    const Requests& all = board.otherPpis.cacheRequests;
    ASSERT_GE(all.size(), kFixedRequestCount);
    Requests plan(all.begin() + kFixedRequestCount, all.end());
    ASSERT_TRUE(PlanKeepsItsGuarantees(plan, board.otherPpis.EffectiveMap(), map.low, map.high))
        << "map " << i << " of seed " << sim::Hex(GetParam().seed) << ":\n"
        << DescribeMap(map);
  }
}

INSTANTIATE_TEST_SUITE_P(Granules, CachePlanPropertyTest, ::testing::ValuesIn(kPropertyCases),
                         [](const ::testing::TestParamInfo<PropertyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
