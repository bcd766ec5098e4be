// The programmer held against the reference, the straightforward algorithm it replaced,
// call by call: after every Start, ResetCache and SetCache both give the same status, every
// register the same value, the same map and the same claimed fixed-range units. Over the
// property test's random sequences, wider random sequences (any address width and pair
// count, registers left set at power-on, resets midway, refused and malformed requests, a
// map that outgrows its capacity) and the cache plan of every memory size of the sweep.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CacheConfigurationSupport.h"
#include "MtrrReferenceProgrammer.h"
#include "MtrrSupport.h"

namespace test {
namespace {

constexpr uint64_t kMiB = 0x10'0000;
constexpr uint64_t kGiB = 0x4000'0000;

// Everything a programmer shows after a call.
struct Snapshot {
  EFI_STATUS status;
  mtrr::MtrrState state;
  std::vector<mtrr::MapRange> map;
  std::array<uint8_t, mtrr::kFixedRangeCount> claims;
};

template <typename Programmer>
Snapshot Take(const Programmer& programmer, EFI_STATUS status) {
  Snapshot s = {status, programmer.State(), {}, {}};
  s.map.assign(programmer.Map(), programmer.Map() + programmer.MapCount());
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    for (uint32_t unit = 0; unit < mtrr::kUnitsPerFixedRange; ++unit) {
      s.claims[reg] = static_cast<uint8_t>(s.claims[reg] | (programmer.Claimed(reg, unit) << unit));
    }
  }
  return s;
}

// What differs between the programmer's snapshot and the reference's; empty when nothing.
std::string Differences(const Snapshot& got, const Snapshot& want) {
  std::ostringstream text;
  text << std::hex;
  if (got.status != want.status) {
    text << " status 0x" << got.status << " (reference 0x" << want.status << ")";
  }
  const mtrr::MtrrState& a = got.state;
  const mtrr::MtrrState& b = want.state;
  if (a.defType != b.defType) {
    text << " IA32_MTRR_DEF_TYPE 0x" << a.defType << " (reference 0x" << b.defType << ")";
  }
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    if (a.fixed[reg] != b.fixed[reg]) {
      text << " MSR 0x" << mtrr::kFixedRangeRegisters[reg].index << " 0x" << a.fixed[reg]
           << " (reference 0x" << b.fixed[reg] << ")";
    }
  }
  for (uint32_t n = 0; n < mtrr::kMaxVariablePairs; ++n) {
    if (a.pairs[n].physBase != b.pairs[n].physBase || a.pairs[n].physMask != b.pairs[n].physMask) {
      text << " pair " << std::dec << n << std::hex << " 0x" << a.pairs[n].physBase << "/0x"
           << a.pairs[n].physMask << " (reference 0x" << b.pairs[n].physBase << "/0x"
           << b.pairs[n].physMask << ")";
    }
  }
  if (a.variableCount != b.variableCount || a.physicalAddressBits != b.physicalAddressBits) {
    text << " VCNT or width";
  }
  bool sameMap = got.map.size() == want.map.size();
  for (size_t i = 0; sameMap && i < got.map.size(); ++i) {
    sameMap = got.map[i].base == want.map[i].base && got.map[i].end == want.map[i].end &&
              got.map[i].type == want.map[i].type;
  }
  if (!sameMap) {
    auto print = [&text](const std::vector<mtrr::MapRange>& map) {
      for (const mtrr::MapRange& r : map) {
        text << " [0x" << r.base << ", 0x" << r.end << ") " << +r.type;
      }
    };
    text << " map";
    print(got.map);
    text << " (reference";
    print(want.map);
    text << ")";
  }
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    if (got.claims[reg] != want.claims[reg]) {
      text << " claimed units of MSR 0x" << mtrr::kFixedRangeRegisters[reg].index << " 0x"
           << +got.claims[reg] << " (reference 0x" << +want.claims[reg] << ")";
    }
  }
  return text.str();
}

// One call, made on both.
struct Call {
  enum Kind { kStart, kReset, kSet } kind;
  mtrr::MtrrState cpu;        // kStart
  sim::CacheRequest request;  // kSet
};

struct Tally {
  int accepted = 0;
  int outOfResources = 0;
  int otherRefusals = 0;
};

// Makes the calls on a programmer and on the reference, comparing after each; the first
// call after which they differ fails the test, with what differs.
::testing::AssertionResult BothAgree(const std::vector<Call>& calls, Tally& tally) {
  static mtrr::Programmer programmer;
  static ReferenceProgrammer reference;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    EFI_STATUS got = EFI_SUCCESS;
    EFI_STATUS want = EFI_SUCCESS;
    if (call.kind == Call::kStart) {
      programmer.Start(call.cpu);
      reference.Start(call.cpu);
    } else if (call.kind == Call::kReset) {
      got = programmer.ResetCache();
      want = reference.ResetCache();
    } else {
      const sim::CacheRequest& r = call.request;
      got = programmer.SetCache(r.base, r.length, r.type);
      want = reference.SetCache(r.base, r.length, r.type);
      tally.accepted += want == EFI_SUCCESS;
      tally.outOfResources += want == EFI_OUT_OF_RESOURCES;
      tally.otherRefusals += want != EFI_SUCCESS && want != EFI_OUT_OF_RESOURCES;
    }
    std::string differences = Differences(Take(programmer, got), Take(reference, want));
    if (!differences.empty()) {
      return ::testing::AssertionFailure()
             << "after call " << i << " (" << sim::Hex(call.request.base) << ", "
             << sim::Hex(call.request.length) << ", " << call.request.type << "):" << differences;
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<Call> StartAndReset(const mtrr::MtrrState& cpu,
                                const std::vector<sim::CacheRequest>& requests) {
  std::vector<Call> calls = {
      {Call::kStart, cpu, {}},
      {Call::kReset, {},  {}}
  };
  for (const sim::CacheRequest& r : requests) calls.push_back({Call::kSet, {}, r});
  return calls;
}

TEST(MtrrEquivalence, ThePropertyTestsRandomSequences) {
  std::mt19937_64 random(23);
  Tally tally;
  for (int sequence = 0; sequence < 3000; ++sequence) {
    RandomSequence s = NextRandomSequence(random);
    ASSERT_TRUE(BothAgree(StartAndReset(s.cpu, s.requests), tally)) << "sequence " << sequence;
  }
  EXPECT_GT(tally.accepted, 5000);
  EXPECT_GT(tally.outOfResources, 1000);
}

// A request of one of several shapes within an address width of `bits`.
sim::CacheRequest RandomRequest(std::mt19937_64& random, uint32_t bits) {
  constexpr uint32_t kUnits[] = {0x1000, 0x4000, 0x1'0000};
  uint64_t top = uint64_t{1} << bits;
  uint32_t type = random() % 8 == 0 ? random() % 8 : std::array{0u, 1u, 4u, 5u, 6u}[random() % 5];
  switch (random() % 8) {
    case 0: {  // whole fixed-range units, sometimes not whole
      uint64_t unit = kUnits[random() % 3];
      uint64_t base = (random() % (kMiB / unit)) * unit;
      uint64_t length = (1 + random() % 4) * unit;
      if (random() % 4 == 0) length += 0x1000;
      return {base, length, type};
    }
    case 1: {  // across 1 MiB
      uint64_t base = (random() % 256) << 12;
      return {base, kMiB - base + ((random() % 4096) << 12), type};
    }
    case 2: {  // from 0
      return {0, ((random() % (top >> 12)) + 1) << 12, type};
    }
    case 3: {  // malformed or past the width
      uint64_t base = (random() % (top >> 12)) << 12;
      uint64_t length = std::array<uint64_t, 4>{0, 0x800, top, top - base + 0x1000}[random() % 4];
      return {base + (random() % 2) * 0x10, length, type};
    }
    case 4:
    case 5: {  // an aligned power of two
      uint32_t scale = 12 + random() % (bits - 12);
      uint64_t base = (random() % (uint64_t{1} << (bits - scale))) << scale;
      return {base, uint64_t{1} << scale, type};
    }
    default: {  // any page range below the top
      uint64_t base = (random() % (top >> 12)) << 12;
      uint64_t length = ((random() % ((top - base) >> 12)) + 1) << 12;
      return {base, length, type};
    }
  }
}

TEST(MtrrEquivalence, WiderRandomSequences) {
  std::mt19937_64 random(28);
  Tally tally;
  for (int sequence = 0; sequence < 3000; ++sequence) {
    // Registers as a processor may leave them: pairs, fixed ranges and the default set.
    mtrr::MtrrState cpu = PowerOnMtrrs(random() % 40, 32 + random() % 21);
    cpu.defType = random() & 0xCFF;
    for (uint64_t& value : cpu.fixed) value = random() % 2 ? random() : 0;
    for (mtrr::VariablePair& pair : cpu.pairs) pair = {random(), random()};
    std::vector<Call> calls = {
        {Call::kStart, cpu, {}}
    };
    if (random() % 4 != 0) calls.push_back({Call::kReset, {}, {}});
    int count = 1 + random() % 24;
    for (int i = 0; i < count; ++i) {
      if (random() % 16 == 0) calls.push_back({Call::kReset, {}, {}});
      calls.push_back({Call::kSet, {}, RandomRequest(random, cpu.physicalAddressBits)});
    }
    ASSERT_TRUE(BothAgree(calls, tally)) << "sequence " << sequence;
  }
  EXPECT_GT(tally.accepted, 15000);
  EXPECT_GT(tally.outOfResources, 5000);
  EXPECT_GT(tally.otherRefusals, 5000);
}

// Uncacheable ranges with gaps between them take no pairs, so the map fills up first.
TEST(MtrrEquivalence, AMapPastItsCapacity) {
  std::vector<sim::CacheRequest> requests = {
      {0, 4 * kGiB, mtrr::kWriteBack}
  };
  for (uint64_t i = 0; i < mtrr::Programmer::kMapCapacity; ++i) {
    requests.push_back({kGiB + 0x2000 * i, 0x1000, mtrr::kUncacheable});
    requests.push_back({8 * kGiB + 0x2000 * i, 0x1000, mtrr::kUncacheable});
  }
  Tally tally;
  ASSERT_TRUE(BothAgree(StartAndReset(PowerOnMtrrs(8, 36), requests), tally));
  EXPECT_GT(tally.outOfResources, 0);
}

class MtrrPlanEquivalence : public CacheConfigurationTest {};

TEST_F(MtrrPlanEquivalence, EveryMapOfTheSweep) {
  mtrr::MtrrState cpu = PowerOnMtrrs(8, 36);
  cpu.fixed[2] = 0x0004'0106'0005'0100;
  Tally tally;
  for (uint64_t high : {uint64_t{0}, 6 * kGiB, uint64_t{0x3'2000'0000}, uint64_t{0x5'0000'0000}}) {
    for (uint64_t low = 16 * kMiB; low <= 4 * kGiB; low += 8 * kMiB) {
      board.otherPpis.Reset();
      sim::HobBuilder hobs;
      hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x0, 0xA'0000);
      hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, low);
      if (high != 0) hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 4 * kGiB, high);
      SetHobs(hobs);
      ASSERT_EQ(RunCallback(), EFI_SUCCESS);
      ASSERT_TRUE(BothAgree(StartAndReset(cpu, AllRequests()), tally))
          << "low " << sim::Hex(low) << " high " << sim::Hex(high);
    }
  }
  EXPECT_GT(tally.outOfResources, 0);
}

// Sequences that take the short ways through a request: the default boot's own requests, a
// request that the map already holds (in a range of its type or of UC, with or without new
// claims), a request below 1 MiB that joins a run above it, requests below 1 MiB that move
// the base of a run reaching above 1 MiB (so that its pairs change) or leave it where it is,
// runs from below 1 MiB whose cover rounds down to one block, and runs that are one aligned
// block each between runs that are not (and one of a power of two off its alignment); each
// with room for every pair, and with too little.
TEST(MtrrEquivalence, RequestsThatChangeLittle) {
  constexpr uint8_t UC = mtrr::kUncacheable;
  constexpr uint8_t WT = mtrr::kWriteThrough;
  constexpr uint8_t WP = mtrr::kWriteProtected;
  constexpr uint8_t WB = mtrr::kWriteBack;
  struct Sequence {
    const char* what;
    std::vector<sim::CacheRequest> requests;
  };
  const Sequence kSequences[] = {
      {"the default boot",
       {{0xFFE0'0000, 0x20'0000, WP},
        {0xFFE0'0000, 0x20'0000, WP},
        {0x0, 0xA'0000, WB},
        {0xC'0000, 0x1'0000, WP},
        {0xD'0000, 0x1'0000, WP},
        {0xE'0000, 0x2'0000, WP},
        {0x0, 2 * kGiB, WB},
        {0x7F80'0000, 0x80'0000, UC},
        {4 * kGiB, 4 * kGiB, WB},
        {8 * kGiB, 2 * kGiB, WB}}        },
      {"held requests that claim units",
       {{0x0, 2 * kMiB, WB},
        {0xC'0000, 0x8000, WB},
        {0xC'0000, 0x1'0000, WB},
        {0x0, 0x8'0000, WB},
        {0x1000, 0x2000, WB},
        {0x0, 2 * kMiB, WB},
        {0xC'0000, 0x1'0000, WT}}        },
      {"held by uncacheable ranges",
       {{0x0, 4 * kGiB, WB},
        {kGiB, 16 * kMiB, UC},
        {kGiB + 4 * kMiB, 4 * kMiB, WB},
        {kGiB, kMiB, WT},
        {0xA'0000, 0x2'0000, UC},
        {0xA'0000, 0x1'0000, WB},
        {kGiB, 16 * kMiB, UC}}           },
      {"a request below 1 MiB joins a run above",
       {{kMiB, 2 * kGiB - kMiB, WB},
        {0xF'0000, 0x1'0000, WB},
        {0xE'0000, 0x1'0000, WB},
        {0x0, 0xE'0000, WB},
        {0xF'0000, 0x1'0000, WP}}        },
      {"requests below 1 MiB that cut a run's base or join it",
       {{0xF'0000, kMiB + 0x1'0000, WB},
        {0xF'0000, 0x1'0000, WT},
        {0xC'0000, 0x1'0000, WP},
        {kMiB, 2 * kMiB, WB},
        {0xF'0000, 0x1'0000, WB},
        {0xE'0000, 0x1'0000, UC},
        {0x0, 0xE'0000, WB}}             },
      {"runs from below 1 MiB that round down to one block",
       {{0x8'0000, 0x18'0000, WB},
        {0x0, 0x8'0000, UC},
        {4 * kGiB, 2 * kGiB, WT},
        {0xC'0000, 0x34'0000, WT}}       },
      {"aligned runs between runs that are not",
       {{0x0, 3 * kGiB, WB},
        {4 * kGiB, 4 * kGiB, WB},
        {8 * kGiB, kMiB, WT},
        {9 * kGiB, kGiB, WP},
        {3 * kGiB, kGiB, WT},
        {4 * kGiB, 4 * kGiB, WT},
        {8 * kGiB + kMiB, 3 * kMiB, WT},
        {12 * kGiB + kGiB / 2, kGiB, WB}}},
  };
  for (const Sequence& sequence : kSequences) {
    for (uint32_t pairs : {8u, 3u}) {
      Tally tally;
      EXPECT_TRUE(BothAgree(StartAndReset(PowerOnMtrrs(pairs, 36), sequence.requests), tally))
          << sequence.what << ", " << pairs << " pairs";
    }
  }
}

// The map is held in 4 KiB pages up to an address width of 42 bits and in bytes above it:
// the same sequences on both sides of that bound and at the widest, with runs that reach the
// top of the address space (where a widened cover finds its last bound), a map past its
// capacity, and the short ways of a request that changes little.
TEST(MtrrEquivalence, BothFormsOfTheMap) {
  constexpr uint8_t UC = mtrr::kUncacheable;
  constexpr uint8_t WT = mtrr::kWriteThrough;
  constexpr uint8_t WP = mtrr::kWriteProtected;
  constexpr uint8_t WB = mtrr::kWriteBack;
  for (uint32_t bits : {42u, 43u, 48u, 52u}) {
    uint64_t top = uint64_t{1} << bits;
    std::vector<sim::CacheRequest> full = {
        {0, 4 * kGiB, WB}
    };
    for (uint64_t i = 0; i < mtrr::Programmer::kMapCapacity; ++i) {
      full.push_back({top / 2 + 0x2000 * i, 0x1000, UC});
    }
    const std::vector<sim::CacheRequest> kSequences[] = {
        {{0xFFE0'0000, 0x20'0000, WP},
         {0xFFE0'0000, 0x20'0000, WP},
         {0x0, 0xA'0000, WB},
         {0xC'0000, 0x1'0000, WP},
         {0xE'0000, 0x2'0000, WP},
         {0x0, 2 * kGiB, WB},
         {0x7F80'0000, 0x80'0000, UC},
         {4 * kGiB, 4 * kGiB, WB},
         {8 * kGiB, 2 * kGiB, WB},
         {0xC'0000, 0x1'0000, WT}},
        {{kMiB, top - kMiB, WB},
         {top - 8 * kMiB, 4 * kMiB, UC},
         {top / 4 + 0x1000, 0x3000, WP},
         {0xF'0000, 0x1'0000, WT},
         {top - 2 * kGiB, 2 * kGiB, WT},
         {top / 2, top / 4 + kMiB, WT},
         {top / 2, top / 4 + kMiB, WT},
         {top - 0x1000, 0x1000, WB},
         {top - 0x1000, 0x2000, WB}},
        {{top / 2 + kMiB, top / 2 - 2 * kMiB, WB},
         {top / 2 - kGiB, kGiB, WB},
         {top / 2 + top / 8, 0x1000, WP},
         {0x0, top, UC}},
        full,
    };
    Tally tally;
    for (const std::vector<sim::CacheRequest>& requests : kSequences) {
      for (uint32_t pairs : {8u, 3u}) {
        EXPECT_TRUE(BothAgree(StartAndReset(PowerOnMtrrs(pairs, bits), requests), tally))
            << "sequence " << (&requests - kSequences) << ", " << bits << " bits, " << pairs
            << " pairs";
      }
    }
    EXPECT_GT(tally.accepted, 40) << bits << " bits";
    EXPECT_GT(tally.outOfResources, 10) << bits << " bits";
  }
}

// A request within the first MiB that takes the whole way (before the first plan, or one that
// reaches a run) claims its units before the map and the fixed ranges are worked out. Refused
// after that, by a claimed unit that the map splits or by a map past its capacity, it leaves
// the claims as they were.
TEST(MtrrEquivalence, ARefusedRequestLeavesTheClaims) {
  constexpr uint8_t UC = mtrr::kUncacheable;
  constexpr uint8_t WT = mtrr::kWriteThrough;
  constexpr uint8_t WB = mtrr::kWriteBack;
  constexpr uint32_t kCapacity = mtrr::Programmer::kMapCapacity;
  for (uint32_t bits : {36u, 48u}) {
    mtrr::MtrrState cpu = PowerOnMtrrs(8, bits);
    std::vector<Call> split = {
        {Call::kStart, cpu, {}                                 },
        {Call::kSet,   {},  {0x8'1000, 2 * kMiB - 0x8'1000, UC}},
        {Call::kSet,   {},  {0x8'0000, 0x4000, WB}             },
        {Call::kSet,   {},  {0xC'0000, 0x1'0000, WB}           },
    };
    std::vector<Call> fullBeforeThePlan = {
        {Call::kStart, cpu, {}},
    };
    std::vector<Call> fullWithARun = {
        {Call::kStart, cpu, {}                                 },
        {Call::kReset, {},  {}                                 },
        {Call::kSet,   {},  {0xF'0000, 2 * kMiB - 0xF'0000, WB}},
    };
    for (uint64_t i = 0; i < kCapacity; ++i) {
      fullBeforeThePlan.push_back({
          Call::kSet, {  },
           { kGiB + 0x2000 * i, 0x1000, UC}
      });
      if (i + 1 < kCapacity) {
        fullWithARun.push_back({
            Call::kSet, {  },
             { kGiB + 0x2000 * i, 0x1000, UC}
        });
      }
    }
    fullBeforeThePlan.push_back({
        Call::kSet, {  },
         { 0xC'0000, 0x1000, WB}
    });
    for (const sim::CacheRequest& request : std::vector<sim::CacheRequest>{
             {0xE'0000, 0x1'0000, WT},
             {0xF'0000, 0x1000,   WT},
             {0xF'0000, 0x1'0000, WB}
    }) {
      fullWithARun.push_back({Call::kSet, {}, request});
    }
    Tally tally;
    EXPECT_TRUE(BothAgree(split, tally)) << bits << " bits";
    EXPECT_TRUE(BothAgree(fullBeforeThePlan, tally)) << bits << " bits";
    EXPECT_TRUE(BothAgree(fullWithARun, tally)) << bits << " bits";
    EXPECT_EQ(tally.outOfResources, 4) << bits << " bits";
  }
}

// The comparison itself: one thing spoilt in a programmer's snapshot is caught.
TEST(MtrrEquivalence, TheComparisonCatchesASpoiltResult) {
  mtrr::Programmer programmer;
  programmer.Start(PowerOnMtrrs(8, 36));
  programmer.ResetCache();
  ASSERT_EQ(programmer.SetCache(0xFFE0'0000, 0x20'0000, mtrr::kWriteProtected), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0x0, 0xA'0000, mtrr::kWriteBack), EFI_SUCCESS);
  ASSERT_EQ(programmer.SetCache(0x0, 0x7FF0'0000, mtrr::kWriteBack), EFI_SUCCESS);
  Snapshot right = Take(programmer, EFI_SUCCESS);
  ASSERT_EQ(Differences(right, right), "");
  struct Spoil {
    const char* what;
    void (*apply)(Snapshot&);
  };
  const Spoil kSpoils[] = {
      {"the status",          [](Snapshot& s) { s.status = EFI_OUT_OF_RESOURCES; }        },
      {"the default type",    [](Snapshot& s) { s.state.defType ^= mtrr::kDefTypeEnable; }},
      {"a fixed range",       [](Snapshot& s) { s.state.fixed[10] ^= 0x100; }             },
      {"a pair's base",       [](Snapshot& s) { s.state.pairs[0].physBase ^= 0x1000; }    },
      {"a pair's mask",       [](Snapshot& s) { s.state.pairs[1].physMask ^= 0x800; }     },
      {"a pair past VCNT",    [](Snapshot& s) { s.state.pairs[31].physBase = 6; }         },
      {"a map range's end",   [](Snapshot& s) { s.map[0].end += 0x1000; }                 },
      {"a map range's type",  [](Snapshot& s) { s.map.back().type = mtrr::kWriteBack; }   },
      {"a map range more",
       [](Snapshot& s) {
         s.map.push_back({8 * kGiB, 9 * kGiB, 6});
       }                                                                                  },
      {"a claimed unit more", [](Snapshot& s) { s.claims[2] |= 1; }                       },
  };
  for (const Spoil& spoil : kSpoils) {
    Snapshot wrong = right;
    spoil.apply(wrong);
    EXPECT_NE(Differences(wrong, right), "") << spoil.what;
  }
}

}  // namespace
}  // namespace test
