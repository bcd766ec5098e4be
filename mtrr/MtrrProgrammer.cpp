#include "MtrrProgrammer.h"

namespace mtrr {
namespace {

constexpr uint64_t kPageSize = 0x1000;

// On 32-bit halves, so that it is one instruction on IA32 and no runtime library routine
// is needed. Never called with 0.
uint32_t HighestBit(uint64_t value) {
  uint32_t high = static_cast<uint32_t>(value >> 32);
  return high != 0 ? 63 - static_cast<uint32_t>(__builtin_clz(high))
                   : 31 - static_cast<uint32_t>(__builtin_clz(static_cast<uint32_t>(value)));
}

// Set bits, counted in place: IA32 has no population count instruction to rely on.
uint32_t BitCount32(uint32_t value) {
  value = value - ((value >> 1) & 0x5555'5555);
  value = (value & 0x3333'3333) + ((value >> 2) & 0x3333'3333);
  value = (value + (value >> 4)) & 0x0F0F'0F0F;
  return (value * 0x0101'0101) >> 24;
}

uint32_t BitCount(uint64_t value) {
  return BitCount32(static_cast<uint32_t>(value)) + BitCount32(static_cast<uint32_t>(value >> 32));
}

// The pairs that the greedy cover of [from, to) takes: at each step the largest block
// aligned at the current base that still fits. The blocks grow up to the most aligned
// address of the range and shrink after it, one block a set bit on either side.
uint32_t GreedyPairs(uint64_t from, uint64_t to) {
  if (from >= to) {
    return 0;
  }
  uint64_t split = to & ~((uint64_t{1} << HighestBit(from ^ to)) - 1);
  return BitCount(split - from) + BitCount(to - split);
}

// Where the UC blocks that carve [from, to) out of a wider block start: below 1 MiB the
// fixed ranges decide, so the carve may stop at 1 MiB or reach below it, whichever takes
// fewer pairs.
uint64_t CarveStart(uint64_t from, uint64_t to) {
  if (from >= kOneMiB) {
    return from;
  }
  return GreedyPairs(from, to) <= GreedyPairs(kOneMiB, to) ? from : kOneMiB;
}

uint32_t CarvePairs(uint64_t from, uint64_t to) {
  return to <= kOneMiB ? 0 : GreedyPairs(CarveStart(from, to), to);
}

// The blocks that one run of the map takes: [from, to) in its own type, then UC over
// [from, base) and [end, to).
struct RunCover {
  uint64_t from;
  uint64_t to;
  uint32_t pairs;
};

// The lowest set bit of `value` as a number.
uint64_t LowestSetBit(uint64_t value) {
  return value & (~value + 1);
}

// The cheapest cover of the run [base, end), which reaches above 1 MiB, whose blocks stay
// within [lower, upper), where the map is uncacheable outside the run: its own bounds, or
// bounds rounded out to a power of two with the overshoot carved back. Candidates are
// tried from the highest `from` down and, for each, from the lowest `to` up; the first of
// the fewest pairs wins. A candidate that cannot take fewer pairs than the best so far is
// not counted out.
RunCover BestCover(uint64_t base, uint64_t end, uint64_t lower, uint64_t upper) {
  RunCover best = {base, end, GreedyPairs(base, end)};
  if (best.pairs <= 1) {
    return best;  // one aligned block already
  }
  // `end` rounded up to each power of two above its own alignment: each bound is the one
  // before with its lowest set bit carried up. Above 1 MiB, the carve of [end, to) is its
  // greedy cover, counted when first needed.
  constexpr uint32_t kNotCounted = ~0u;
  struct Bound {
    uint64_t at;
    uint32_t carve;
  };
  Bound tops[65];
  tops[0] = {end, 0};
  uint32_t topCount = 1;
  for (uint64_t to = end + LowestSetBit(end); to <= upper; to += LowestSetBit(to)) {
    tops[topCount++] = {to, kNotCounted};
  }
  // `base` rounded down to each power of two: its set bits cleared from the lowest, down
  // to 0. The run's own bounds come first and are the best so far.
  for (uint64_t from = base; from >= lower; from &= from - 1) {
    uint32_t lowCarve = CarvePairs(from, base);
    for (uint32_t i = from == base ? 1 : 0; i < topCount; ++i) {
      // Every cover takes a block of the run's type, and a carve above it a block more.
      if (lowCarve + (i == 0 ? 1 : 2) >= best.pairs) {
        break;  // and so for every bound after it
      }
      if (tops[i].carve == kNotCounted) {
        tops[i].carve = GreedyPairs(end, tops[i].at);
      }
      if (lowCarve + tops[i].carve + 1 >= best.pairs) {
        continue;
      }
      uint32_t pairs = GreedyPairs(from, tops[i].at) + lowCarve + tops[i].carve;
      if (pairs < best.pairs) {
        best = {from, tops[i].at, pairs};
      }
    }
    if (from == 0) {
      break;
    }
  }
  return best;
}

struct PairWriter {
  VariablePair* pairs;
  uint32_t capacity;
  uint64_t addressMask;
  uint32_t used;
  bool full;

  void Add(uint64_t base, uint64_t size, uint8_t type) {
    if (used == capacity) {
      full = true;
      return;
    }
    pairs[used++] = {base | type, (~(size - 1) & addressMask) | kPhysMaskValid};
  }

  // [from, to) in aligned blocks, the largest that fits at each step: the largest power of
  // two within what is left, unless `from` is aligned to less.
  void Cover(uint64_t from, uint64_t to, uint8_t type) {
    while (from < to) {
      uint64_t size = uint64_t{1} << HighestBit(to - from);
      if (from != 0 && LowestSetBit(from) < size) {
        size = LowestSetBit(from);
      }
      Add(from, size, type);
      from += size;
    }
  }
};

// Whether a range of the map is a run that the pairs cover: a type other than UC, reaching
// above 1 MiB. The pairs depend on nothing else of a map: the neighbours that bound a run's
// widening are such runs too.
bool TakesPairs(const MapRange& range) {
  return range.type != kUncacheable && range.end > kOneMiB;
}

bool SameRange(const MapRange& a, const MapRange& b) {
  return a.base == b.base && a.end == b.end && a.type == b.type;
}

// The runs of `map` that take pairs, into `plan`; false when there are more than
// `variableCount`, since each takes one at least.
bool CollectRuns(const MapRange* map, uint32_t count, uint32_t variableCount, PairPlan& plan) {
  plan.runCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (TakesPairs(map[i])) {
      if (plan.runCount == variableCount) {
        return false;
      }
      plan.runs[plan.runCount++] = map[i];
    }
  }
  return true;
}

// The first run of `next` whose pairs may differ from those of `planned`: a run's cover
// depends on the run itself, the end of the run before it and the base of the run after it.
uint32_t FirstRunToPlan(const PairPlan& planned, const PairPlan& next) {
  uint32_t same = 0;
  while (same < planned.runCount && same < next.runCount &&
         SameRange(planned.runs[same], next.runs[same])) {
    ++same;
  }
  bool nextBaseKept = same < planned.runCount && same < next.runCount &&
                      planned.runs[same].base == next.runs[same].base;
  return same > 0 && !nextBaseKept ? same - 1 : same;
}

// The pairs of the runs of `plan` from run `first` on, written from that run's first pair
// (plan.firstPair[first]) into `pairs`, each run's first pair noted; false when they do not
// fit.
bool WorkOutPairs(PairPlan& plan, uint32_t first, uint32_t bits, uint32_t variableCount,
                  VariablePair* pairs) {
  uint64_t limit = uint64_t{1} << bits;
  PairWriter writer = {pairs, variableCount, limit - 1, plan.firstPair[first], false};
  uint64_t lower = first > 0 ? plan.runs[first - 1].end : 0;
  for (uint32_t i = first; i < plan.runCount; ++i) {
    const MapRange& run = plan.runs[i];
    uint64_t upper = i + 1 < plan.runCount ? plan.runs[i + 1].base : limit;
    plan.firstPair[i] = static_cast<uint8_t>(writer.used);
    RunCover cover = BestCover(run.base, run.end, lower, upper);
    writer.Cover(cover.from, cover.to, run.type);
    if (cover.from < run.base && run.base > kOneMiB) {
      writer.Cover(CarveStart(cover.from, run.base), run.base, kUncacheable);
    }
    if (run.end < cover.to) {
      writer.Cover(CarveStart(run.end, cover.to), cover.to, kUncacheable);
    }
    lower = run.end;
  }
  plan.firstPair[plan.runCount] = static_cast<uint8_t>(writer.used);
  return !writer.full;
}

// Whether two stretches of maps hold the same runs that take pairs.
bool SameRuns(const MapRange* a, uint32_t aCount, const MapRange* b, uint32_t bCount) {
  uint32_t i = 0;
  uint32_t j = 0;
  for (;;) {
    while (i < aCount && !TakesPairs(a[i])) {
      ++i;
    }
    while (j < bCount && !TakesPairs(b[j])) {
      ++j;
    }
    if (i == aCount || j == bCount) {
      return i == aCount && j == bCount;
    }
    if (!SameRange(a[i], b[j])) {
      return false;
    }
    ++i;
    ++j;
  }
}

// The fixed-range registers that [base, end) reaches within the first MiB: [first, last).
struct FixedSpan {
  uint32_t first;
  uint32_t last;
};

uint32_t FixedRangeEnd(const FixedRangeRegister& r) {
  return r.base + kUnitsPerFixedRange * r.unitSize;
}

FixedSpan FixedRegistersIn(uint32_t base, uint32_t end) {
  FixedSpan span = {0, 0};
  while (FixedRangeEnd(kFixedRangeRegisters[span.first]) <= base) {
    ++span.first;
  }
  span.last = span.first;
  while (span.last < kFixedRangeCount && kFixedRangeRegisters[span.last].base < end) {
    ++span.last;
  }
  return span;
}

// Adds to `claimed` the units of the registers in `span` that [base, end), within the first
// MiB, covers; false when it covers one only in part.
bool ClaimUnits(uint32_t base, uint32_t end, FixedSpan span, uint8_t* claimed) {
  for (uint32_t reg = span.first; reg < span.last; ++reg) {
    const FixedRangeRegister& r = kFixedRangeRegisters[reg];
    uint32_t regEnd = FixedRangeEnd(r);
    uint32_t from = (base > r.base ? base : r.base) - r.base;
    uint32_t to = (end < regEnd ? end : regEnd) - r.base;
    if (((from | to) & (r.unitSize - 1)) != 0) {
      return false;
    }
    uint32_t shift = static_cast<uint32_t>(__builtin_ctz(r.unitSize));
    uint32_t units = ((1u << (to >> shift)) - 1) & ~((1u << (from >> shift)) - 1);
    claimed[reg] = static_cast<uint8_t>(claimed[reg] | units);
  }
  return true;
}

// The claimed units of the registers in `span` take the map's type, in `fixed`; the
// registers' values before go to `before`. False when the map splits a claimed unit or
// leaves it uncovered. A claimed unit of any other register needs nothing: the map there
// is as it was when the unit last took its type.
bool WorkOutFixed(const MapRange* map, uint32_t count, const uint8_t* claimed, FixedSpan span,
                  uint64_t* fixed, uint64_t* before) {
  uint32_t at = 0;  // the first range that ends above the unit looked at
  for (uint32_t reg = span.first; reg < span.last; ++reg) {
    const FixedRangeRegister& r = kFixedRangeRegisters[reg];
    before[reg] = fixed[reg];
    if (claimed[reg] == 0) {
      continue;
    }
    while (at < count && map[at].end <= r.base) {
      ++at;
    }
    if (claimed[reg] == 0xFF && at < count && map[at].base <= r.base &&
        FixedRangeEnd(r) <= map[at].end) {
      // Every unit claimed, and the whole register in one range.
      uint32_t types = map[at].type * 0x0101'0101u;
      fixed[reg] = (uint64_t{types} << 32) | types;
      continue;
    }
    for (uint32_t unit = 0; unit < kUnitsPerFixedRange; ++unit) {
      if (((claimed[reg] >> unit) & 1) == 0) {
        continue;
      }
      uint32_t unitBase = r.base + unit * r.unitSize;
      while (at < count && map[at].end <= unitBase) {
        ++at;
      }
      if (at == count || unitBase < map[at].base || map[at].end < unitBase + r.unitSize) {
        for (uint32_t kept = span.first; kept <= reg; ++kept) {
          fixed[kept] = before[kept];
        }
        return false;
      }
      uint32_t shift = 8 * unit;
      fixed[reg] = (fixed[reg] & ~(uint64_t{0xFF} << shift)) | (uint64_t{map[at].type} << shift);
    }
  }
  return true;
}

struct MapBuilder {
  MapRange* ranges;
  uint32_t count;
  bool overflow;

  // Appends [base, end) of one type, merged with the range before it where they meet.
  void Append(uint64_t base, uint64_t end, uint8_t type) {
    if (base >= end) {
      return;
    }
    if (count > 0 && ranges[count - 1].end == base && ranges[count - 1].type == type) {
      ranges[count - 1].end = end;
    } else if (count == Programmer::kMapCapacity) {
      overflow = true;
    } else {
      ranges[count++] = {base, end, type};
    }
  }

  // Appends ranges that can merge with nothing: each begins past the end of the one before,
  // or meets it with another type.
  void Copy(const MapRange* from, uint32_t n) {
    if (n > Programmer::kMapCapacity - count) {
      overflow = true;
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      ranges[count++] = from[i];
    }
  }
};

// Where a request changed the map: the ranges before `first` and the last `kept` ranges
// are the old map's, in both maps; only the one just before `first` may have grown.
struct Change {
  uint32_t first;
  uint32_t kept;
};

// `map` with the request [base, end) of `type` laid over it: uncacheable wins where they
// overlap, otherwise the request. Neighbouring ranges of a map differ in type or leave a
// gap, so the ranges wholly below or above the request are taken over as they are.
Change LayOver(const MapRange* map, uint32_t count, uint64_t base, uint64_t end, uint8_t type,
               MapBuilder& out) {
  uint32_t i = 0;
  while (i < count && map[i].end <= base) {
    ++i;
  }
  out.Copy(map, i);
  Change change = {i, 0};
  uint64_t next = base;  // the first address of the request not yet written
  for (; i < count && map[i].base <= end; ++i) {
    const MapRange& r = map[i];
    out.Append(r.base, r.end < base ? r.end : base, r.type);
    uint64_t from = r.base > base ? r.base : base;
    uint64_t to = r.end < end ? r.end : end;
    if (from < to) {
      out.Append(next, from, type);
      out.Append(from, to, r.type == kUncacheable ? kUncacheable : type);
      next = to;
    }
    if (r.end > end) {
      out.Append(next, end, type);
      next = next > end ? next : end;
      out.Append(r.base > end ? r.base : end, r.end, r.type);
    }
  }
  out.Append(next, end, type);
  change.kept = count - i;
  out.Copy(map + i, change.kept);
  return change;
}

}  // namespace

void Programmer::Start(const MtrrState& current) {
  state_ = current;
  if (state_.variableCount > kMaxVariablePairs) {
    state_.variableCount = kMaxVariablePairs;
  }
  mapIndex_ = 0;
  planIndex_ = 0;
  mapCount_ = 0;
  claims_ = {};
  pairsPlanned_ = false;  // the pairs are the processor's, planned for no map
}

EFI_STATUS Programmer::ResetCache() {
  state_.defType = kUncacheable;
  for (VariablePair& pair : state_.pairs) {
    pair = {0, 0};
  }
  mapCount_ = 0;
  claims_ = {};
  // No pairs: the plan of the empty map.
  plans_[planIndex_].runCount = 0;
  plans_[planIndex_].firstPair[0] = 0;
  pairsPlanned_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS Programmer::SetCache(uint64_t base, uint64_t length, uint32_t type) {
  if (!IsMemoryType(type) || length == 0 || (base % kPageSize) != 0 || (length % kPageSize) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t limit = uint64_t{1} << state_.physicalAddressBits;
  if (base >= limit || length > limit - base) {
    return EFI_UNSUPPORTED;
  }
  uint64_t end = base + length;

  // A request within the first MiB claims the fixed-range units it covers, whole.
  FixedSpan span = {0, 0};
  if (base < kOneMiB) {
    span = FixedRegistersIn(static_cast<uint32_t>(base),
                            static_cast<uint32_t>(end < kOneMiB ? end : kOneMiB));
  }
  FixedClaims claims = claims_;
  if (end <= kOneMiB &&
      !ClaimUnits(static_cast<uint32_t>(base), static_cast<uint32_t>(end), span, claims.units)) {
    return EFI_OUT_OF_RESOURCES;
  }

  const MapRange* map = maps_[mapIndex_];
  MapRange* next = maps_[mapIndex_ ^ 1];
  MapBuilder builder = {next, 0, false};
  Change change = LayOver(map, mapCount_, base, end, static_cast<uint8_t>(type), builder);
  if (builder.overflow) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The pairs are worked out again only when the runs they cover have changed (the maps
  // differ only from the range before the first the request reached, up to the ranges
  // kept), and then only from the first run whose pairs may differ.
  const PairPlan& planned = plans_[planIndex_];
  PairPlan& plan = plans_[planIndex_ ^ 1];
  uint32_t from = change.first > 0 ? change.first - 1 : 0;
  bool replan = !pairsPlanned_ || !SameRuns(map + from, mapCount_ - change.kept - from, next + from,
                                            builder.count - change.kept - from);
  uint32_t firstRun = 0;
  if (replan) {
    if (!CollectRuns(next, builder.count, state_.variableCount, plan)) {
      return EFI_OUT_OF_RESOURCES;
    }
    plan.firstPair[0] = 0;
    if (pairsPlanned_) {
      firstRun = FirstRunToPlan(planned, plan);
      for (uint32_t i = 1; i <= firstRun; ++i) {
        plan.firstPair[i] = planned.firstPair[i];
      }
    }
    if (!WorkOutPairs(plan, firstRun, state_.physicalAddressBits, state_.variableCount, pairs_)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // Only a request that reaches below 1 MiB can change a fixed-range unit.
  uint64_t fixedBefore[kFixedRangeCount];
  if (!WorkOutFixed(next, builder.count, claims.units, span, state_.fixed, fixedBefore)) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (replan) {
    // Pairs past those in use are clear; before the first plan they are the processor's.
    uint32_t used = plan.firstPair[plan.runCount];
    uint32_t wasUsed = pairsPlanned_ ? planned.firstPair[planned.runCount] : state_.variableCount;
    for (uint32_t i = plan.firstPair[firstRun]; i < used; ++i) {
      state_.pairs[i] = pairs_[i];
    }
    for (uint32_t i = used; i < wasUsed; ++i) {
      state_.pairs[i] = {0, 0};
    }
    planIndex_ ^= 1;
    pairsPlanned_ = true;
  }
  state_.defType |= kDefTypeEnable | kDefTypeFixedEnable;
  mapIndex_ ^= 1;
  mapCount_ = builder.count;
  claims_ = claims;
  return EFI_SUCCESS;
}

}  // namespace mtrr
