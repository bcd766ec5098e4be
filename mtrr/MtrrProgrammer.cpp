#include "MtrrProgrammer.h"

namespace mtrr {
namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint32_t kPageShift = 12;

// The map is held in one of two forms: in 4 KiB pages, 32 bits wide, while the address
// width allows (on IA32 most of the work is then single 32-bit operations), or in bytes.
// Every bound is a multiple of 4 KiB, so both forms hold the same ranges and the block
// arithmetic gives the same blocks in either. A page number of the page form stays below
// 2^30, so that no bound of a widened cover can pass 32 bits.
constexpr uint32_t kPageFormWidth = 42;

template <typename A>
constexpr uint32_t kShift = sizeof(A) == sizeof(uint32_t) ? kPageShift : 0;

// 1 MiB in the form's units.
template <typename A>
constexpr A kMiBIn = static_cast<A>(kOneMiB >> kShift<A>);

template <typename Range>
using AddressOf = decltype(Range::base);

// On 32-bit halves, so that it is one instruction on IA32 and no runtime library routine
// is needed. Never called with 0.
uint32_t HighestBit(uint32_t value) {
  return 31 - static_cast<uint32_t>(__builtin_clz(value));
}

uint32_t HighestBit(uint64_t value) {
  uint32_t high = static_cast<uint32_t>(value >> 32);
  return high != 0 ? 32 + HighestBit(high) : HighestBit(static_cast<uint32_t>(value));
}

// Set bits, one step a bit: the values counted here are pair counts, a few bits.
uint32_t BitCount(uint32_t value) {
  uint32_t count = 0;
  for (; value != 0; value &= value - 1) {
    ++count;
  }
  return count;
}

uint32_t BitCount(uint64_t value) {
  return BitCount(static_cast<uint32_t>(value)) + BitCount(static_cast<uint32_t>(value >> 32));
}

// The most aligned address in (from, to]: `to` with every bit below the highest bit in which
// they differ cleared.
uint32_t SplitPoint(uint32_t from, uint32_t to) {
  return to & (~0u << HighestBit(from ^ to));
}

// On IA32 a 64-bit shift is several instructions, and most ranges lie within one 4 GiB
// stretch, where the high halves agree.
uint64_t SplitPoint(uint64_t from, uint64_t to) {
  uint32_t fromHigh = static_cast<uint32_t>(from >> 32);
  uint32_t toHigh = static_cast<uint32_t>(to >> 32);
  if (fromHigh == toHigh) {
    uint32_t low = static_cast<uint32_t>(to);
    low &= ~0u << HighestBit(static_cast<uint32_t>(from) ^ low);
    return (uint64_t{toHigh} << 32) | low;
  }
  return uint64_t{toHigh & (~0u << HighestBit(fromHigh ^ toHigh))} << 32;
}

// The pairs that the greedy cover of [from, to) takes: at each step the largest block
// aligned at the current base that still fits. The blocks grow up to the most aligned
// address of the range and shrink after it, one block a set bit on either side.
template <typename A>
uint32_t GreedyPairs(A from, A to) {
  if (from >= to) {
    return 0;
  }
  A split = SplitPoint(from, to);
  return BitCount(split - from) + BitCount(to - split);
}

// Where the UC blocks that carve [from, to) out of a wider block start: below 1 MiB the
// fixed ranges decide, so the carve may stop at 1 MiB or reach below it, whichever takes
// fewer pairs.
template <typename A>
A CarveStart(A from, A to) {
  if (from >= kMiBIn<A>) {
    return from;
  }
  return GreedyPairs(from, to) <= GreedyPairs(kMiBIn<A>, to) ? from : kMiBIn<A>;
}

template <typename A>
uint32_t CarvePairs(A from, A to) {
  return to <= kMiBIn<A> ? 0 : GreedyPairs(CarveStart(from, to), to);
}

// The blocks that one run of the map takes: [from, to) in its own type, then UC over
// [from, base) and [end, to).
template <typename A>
struct RunCover {
  A from;
  A to;
  uint32_t pairs;
};

// Whether [from, to), not empty, is one aligned block: a power of two in size, at a multiple
// of its size. Such a run takes one pair whatever its neighbours, the most common case.
template <typename A>
bool IsAlignedBlock(A from, A to) {
  A size = to - from;
  return ((size & (size - 1)) | (from & (size - 1))) == 0;
}

// The lowest set bit of `value` as a number.
template <typename A>
A LowestSetBit(A value) {
  return value & (~value + 1);
}

// The cheapest cover of the run [base, end), which reaches above 1 MiB, whose blocks stay
// within [lower, upper), where the map is uncacheable outside the run: its own bounds, or
// bounds rounded out to a power of two with the overshoot carved back. Candidates are
// tried from the highest `from` down and, for each, from the lowest `to` up; the first of
// the fewest pairs wins. A candidate that cannot take fewer pairs than the best so far is
// not counted out.
template <typename A>
RunCover<A> BestCover(A base, A end, A lower, A upper) {
  if (IsAlignedBlock(base, end)) {
    return {base, end, 1};
  }
  RunCover<A> best = {base, end, GreedyPairs(base, end)};
  if (best.pairs == 2 && base > kMiBIn<A>) {
    return best;  // any other cover takes a block and, above 1 MiB, a carve at least
  }
  // `end` rounded up to each power of two above its own alignment: each bound is the one
  // before with its lowest set bit carried up. Above 1 MiB, the carve of [end, to) is its
  // greedy cover, counted when first needed.
  constexpr uint32_t kNotCounted = ~0u;
  struct Bound {
    A at;
    uint32_t carve;
  };
  Bound tops[65];
  tops[0] = {end, 0};
  uint32_t topCount = 1;
  for (A to = end + LowestSetBit(end); to <= upper; to += LowestSetBit(to)) {
    tops[topCount++] = {to, kNotCounted};
  }
  // `base` rounded down to each power of two: its set bits cleared from the lowest, down
  // to 0. The run's own bounds come first and are the best so far.
  for (A from = base; from >= lower; from &= from - 1) {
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

// Writes the blocks into `pairs` from pair `used` on; the caller has counted them.
template <typename A>
struct PairWriter {
  VariablePair* pairs;
  uint64_t addressMask;
  uint32_t used;

  void Add(A base, A size, uint8_t type) {
    if constexpr (sizeof(A) == sizeof(uint32_t)) {
      // In halves: a page number's low 20 bits are the low half's top, the rest the high half.
      uint32_t mask = ~(size - 1);
      uint32_t maskLow = (mask << kPageShift) & static_cast<uint32_t>(addressMask);
      uint32_t maskHigh = (mask >> (32 - kPageShift)) & static_cast<uint32_t>(addressMask >> 32);
      VariablePair& pair = pairs[used++];
      pair.physBase = (uint64_t{base >> (32 - kPageShift)} << 32) | ((base << kPageShift) | type);
      pair.physMask =
          (uint64_t{maskHigh} << 32) | (maskLow | static_cast<uint32_t>(kPhysMaskValid));
    } else {
      pairs[used++] = {base | type, (~(size - 1) & addressMask) | kPhysMaskValid};
    }
  }

  // [from, to) in aligned blocks, the largest that fits at each step: up to the most
  // aligned address in between, one block a set bit of the distance, smallest first; then
  // down to `to`, largest first.
  void Cover(A from, A to, uint8_t type) {
    if (from >= to) {
      return;
    }
    if (IsAlignedBlock(from, to)) {
      Add(from, to - from, type);
      return;
    }
    A split = SplitPoint(from, to);
    for (A up = split - from; up != 0; up &= up - 1) {
      A size = LowestSetBit(up);
      Add(from, size, type);
      from += size;
    }
    for (A down = to - split; down != 0;) {
      A size = A{1} << HighestBit(down);
      Add(from, size, type);
      from += size;
      down -= size;
    }
  }
};

// Whether a range of the map is a run that the pairs cover: a type other than UC, reaching
// above 1 MiB. The pairs depend on nothing else of a map: the neighbours that bound a run's
// widening are such runs too.
template <typename Range>
bool TakesPairs(const Range& range) {
  return range.type != kUncacheable && range.end > kMiBIn<AddressOf<Range>>;
}

template <typename Range>
bool SameRange(const Range& a, const Range& b) {
  return a.base == b.base && a.end == b.end && a.type == b.type;
}

// Where the pairs are to be worked out again after a request: from run `run` (counted from
// the first of the map), which is range `range` of the new map, whose run before ends at
// `lower`.
template <typename A>
struct Replan {
  bool needed;
  uint32_t run;
  uint32_t range;
  A lower;
};

// The first range at or after `i` that takes pairs; `count` when none does.
template <typename Range>
uint32_t NextRun(const Range* map, uint32_t count, uint32_t i) {
  while (i < count && !TakesPairs(map[i])) {
    ++i;
  }
  return i;
}

// Whether a run of `map` begins at or below `address`, which lies within the first MiB. A
// request that ends there can change no other run: it cuts such a run's base or joins it.
template <typename Range>
bool RunBeginsBy(const Range* map, uint32_t count, AddressOf<Range> address) {
  for (uint32_t i = 0; i < count && map[i].base <= address; ++i) {
    if (TakesPairs(map[i])) {
      return true;
    }
  }
  return false;
}

// Compares the runs of the old and the new map, which agree below range `from` and in their
// last `kept` ranges. A run's cover depends on the run itself, the end of the run before it
// and the base of the run after it, so the first run to work out again is the first that
// differs, or the one before it when the first that differs has another base.
template <typename Range>
Replan<AddressOf<Range>> FindReplan(const Range* old, uint32_t oldCount, const Range* map,
                                    uint32_t count, uint32_t from, uint32_t kept) {
  using A = AddressOf<Range>;
  uint32_t i = NextRun(old, oldCount, from);
  uint32_t j = NextRun(map, count, from);
  if (i >= oldCount - kept && j >= count - kept) {
    return {false, 0, 0, 0};  // no run changed: the stretches that differ hold none
  }
  uint32_t run = 0;
  uint32_t lastRange = 0;  // the range of run - 1, when run > 0
  A lastLower = 0;         // the end of run - 2
  A lastEnd = 0;           // the end of run - 1
  for (uint32_t i = NextRun(map, from, 0); i < from; i = NextRun(map, from, i + 1)) {
    lastLower = lastEnd;
    lastEnd = map[i].end;
    lastRange = i;
    ++run;
  }
  for (;;) {
    if (i >= oldCount - kept && j >= count - kept) {
      return {false, 0, 0, 0};  // the rest is the kept ranges of both
    }
    if (i == oldCount || j == count || !SameRange(old[i], map[j])) {
      break;
    }
    lastLower = lastEnd;
    lastEnd = map[j].end;
    lastRange = j;
    ++run;
    i = NextRun(old, oldCount, i + 1);
    j = NextRun(map, count, j + 1);
  }
  // The run before keeps its cover when it is one aligned block, whatever its neighbours.
  bool baseKept = i < oldCount && j < count && old[i].base == map[j].base;
  if (run > 0 && !baseKept && !IsAlignedBlock(map[lastRange].base, map[lastRange].end)) {
    return {true, run - 1, lastRange, lastLower};
  }
  return {true, run, j, lastEnd};
}

// The covers of the runs of `map` from `at` on, into `covers`, and the pairs they take; stops
// once they take more than `capacity`.
struct CoverPlan {
  uint32_t covers;
  uint32_t pairs;
};

template <typename Range>
CoverPlan PlanCovers(const Range* map, uint32_t count, Replan<AddressOf<Range>> at,
                     AddressOf<Range> limit, uint32_t capacity, PlannedCover<Range>* covers) {
  CoverPlan plan = {0, 0};
  AddressOf<Range> lower = at.lower;
  for (uint32_t i = at.range; i < count;) {
    uint32_t next = NextRun(map, count, i + 1);
    RunCover<AddressOf<Range>> cover =
        BestCover(map[i].base, map[i].end, lower, next < count ? map[next].base : limit);
    plan.pairs += cover.pairs;
    if (plan.pairs > capacity) {
      break;
    }
    covers[plan.covers++] = {&map[i], cover.from, cover.to, cover.pairs};
    lower = map[i].end;
    i = next;
  }
  return plan;
}

// The pairs of `covers`, from the writer's first on; `firstPair` gets each run's first pair.
template <typename Range>
void WriteCovers(const PlannedCover<Range>* covers, uint32_t n,
                 PairWriter<AddressOf<Range>>& writer, uint8_t* firstPair) {
  for (uint32_t k = 0; k < n; ++k) {
    const Range& run = *covers[k].run;
    AddressOf<Range> from = covers[k].from;
    AddressOf<Range> to = covers[k].to;
    firstPair[k] = static_cast<uint8_t>(writer.used);
    if (covers[k].pairs == 1) {
      writer.Add(from, to - from, run.type);  // one aligned block, nothing carved
      continue;
    }
    writer.Cover(from, to, run.type);
    if (from < run.base && run.base > kMiBIn<AddressOf<Range>>) {
      writer.Cover(CarveStart(from, run.base), run.base, kUncacheable);
    }
    if (run.end < to) {
      writer.Cover(CarveStart(run.end, to), to, kUncacheable);
    }
  }
  firstPair[n] = static_cast<uint8_t>(writer.used);
}

// The fixed-range registers that [base, end) reaches within the first MiB: [first, last).
struct FixedSpan {
  uint32_t first;
  uint32_t last;
};

constexpr uint32_t FixedRangeEnd(const FixedRangeRegister& r) {
  return r.base + kUnitsPerFixedRange * r.unitSize;
}

// The fixed-range register that holds `address` of the first MiB: the register of 64 KiB
// units below 512 KiB, the two of 16 KiB units below 768 KiB, then the eight of 4 KiB units
// (each register holds eight units).
constexpr uint32_t FixedRegisterAt(uint32_t address) {
  if (address < 0x8'0000) {
    return 0;
  }
  if (address < 0xC'0000) {
    return 1 + ((address - 0x8'0000) >> 17);
  }
  return 3 + ((address - 0xC'0000) >> 15);
}

constexpr bool EachRegisterHoldsItsOwnUnits() {
  for (uint32_t reg = 0; reg < kFixedRangeCount; ++reg) {
    const FixedRangeRegister& r = kFixedRangeRegisters[reg];
    if (FixedRegisterAt(r.base) != reg || FixedRegisterAt(FixedRangeEnd(r) - 1) != reg) {
      return false;
    }
  }
  return true;
}
static_assert(EachRegisterHoldsItsOwnUnits());

FixedSpan FixedRegistersIn(uint32_t base, uint32_t end) {
  return {FixedRegisterAt(base), FixedRegisterAt(end - 1) + 1};
}

// Adds to `claimed` the units of the registers in `span` that [base, end), within the first
// MiB, covers; false when it covers one only in part.
[[gnu::always_inline]] inline bool ClaimUnits(uint32_t base, uint32_t end, FixedSpan span,
                                              uint8_t* claimed) {
  for (uint32_t reg = span.first; reg < span.last; ++reg) {
    const FixedRangeRegister& r = kFixedRangeRegisters[reg];
    uint32_t regEnd = FixedRangeEnd(r);
    if (base <= r.base && regEnd <= end) {
      claimed[reg] = 0xFF;  // the whole register
      continue;
    }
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

// The ranges of a map within the first MiB, one after another, in 32 bits: an end past
// 1 MiB is cut to 1 MiB, which no unit passes; past the last, an empty range at 1 MiB.
template <typename Range>
struct FirstMiBCursor {
  const Range* map;
  uint32_t count;
  uint32_t at;
  uint32_t base;
  uint32_t end;
  uint8_t type;

  void Load() {
    using A = AddressOf<Range>;
    if (at < count && map[at].base < kMiBIn<A>) {
      base = static_cast<uint32_t>(map[at].base) << kShift<A>;
      end = map[at].end < kMiBIn<A> ? static_cast<uint32_t>(map[at].end) << kShift<A> : kOneMiB;
      type = map[at].type;
    } else {
      base = kOneMiB;
      end = kOneMiB;
    }
  }

  // On to the first range that ends above `address`, below 1 MiB.
  void Reach(uint32_t address) {
    while (end <= address && base < kOneMiB) {
      ++at;
      Load();
    }
  }

  bool Covers(uint32_t from, uint32_t to) const { return base <= from && to <= end; }
};

// A fixed-range register's value with unit `unit` (byte `unit`) of type `type`.
uint64_t WithUnitType(uint64_t value, uint32_t unit, uint8_t type) {
  uint32_t shift = 8 * unit;
  return (value & ~(uint64_t{0xFF} << shift)) | (uint64_t{type} << shift);
}

// The claimed units of the registers in `span` take the map's type, in `fixed`; the
// registers' values before go to `before`. False when the map splits a claimed unit or
// leaves it uncovered. A claimed unit of any other register needs nothing: the map there
// is as it was when the unit last took its type.
template <typename Range>
[[gnu::always_inline]] inline bool WorkOutFixed(const Range* map, uint32_t count,
                                                const uint8_t* claimed, FixedSpan span,
                                                uint64_t* fixed, uint64_t* before) {
  FirstMiBCursor<Range> range = {map, count, 0, 0, 0, 0};
  range.Load();
  uint32_t spanBase = kFixedRangeRegisters[span.first].base;
  range.Reach(spanBase);
  if (range.Covers(spanBase, FixedRangeEnd(kFixedRangeRegisters[span.last - 1]))) {
    // The registers all in one range: every claimed unit takes its type, none is split.
    uint32_t types = range.type * 0x0101'0101u;
    for (uint32_t reg = span.first; reg < span.last; ++reg) {
      if (claimed[reg] == 0xFF) {
        fixed[reg] = (uint64_t{types} << 32) | types;
      } else if (claimed[reg] != 0) {
        for (uint32_t unit = 0; unit < kUnitsPerFixedRange; ++unit) {
          if (((claimed[reg] >> unit) & 1) != 0) {
            fixed[reg] = WithUnitType(fixed[reg], unit, range.type);
          }
        }
      }
    }
    return true;
  }
  for (uint32_t reg = span.first; reg < span.last; ++reg) {
    const FixedRangeRegister& r = kFixedRangeRegisters[reg];
    before[reg] = fixed[reg];
    if (claimed[reg] == 0) {
      continue;
    }
    range.Reach(r.base);
    if (claimed[reg] == 0xFF && range.Covers(r.base, FixedRangeEnd(r))) {
      // Every unit claimed, and the whole register in one range.
      uint32_t types = range.type * 0x0101'0101u;
      fixed[reg] = (uint64_t{types} << 32) | types;
      continue;
    }
    for (uint32_t unit = 0; unit < kUnitsPerFixedRange; ++unit) {
      if (((claimed[reg] >> unit) & 1) == 0) {
        continue;
      }
      uint32_t unitBase = r.base + unit * r.unitSize;
      range.Reach(unitBase);
      if (!range.Covers(unitBase, unitBase + r.unitSize)) {
        for (uint32_t kept = span.first; kept <= reg; ++kept) {
          fixed[kept] = before[kept];
        }
        return false;
      }
      fixed[reg] = WithUnitType(fixed[reg], unit, range.type);
    }
  }
  return true;
}

template <typename Range>
struct MapBuilder {
  Range* ranges;
  uint32_t count;
  bool overflow;

  // Appends [base, end) of one type, merged with the range before it where they meet.
  void Append(AddressOf<Range> base, AddressOf<Range> end, uint8_t type) {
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
  void Copy(const Range* from, uint32_t n) {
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

// The first range of `map` that ends above `base`; `count` when none does. Searched from the
// map's end: requests mostly come in rising order (memory from 0 up, then what lies above).
template <typename Range>
uint32_t FirstRangeAbove(const Range* map, uint32_t count, AddressOf<Range> base) {
  uint32_t i = count;
  while (i > 0 && map[i - 1].end > base) {
    --i;
  }
  return i;
}

// Whether the range `at`, the first that ends above `base`, already gives [base, end) what a
// request of `type` would: it holds the request and is of its type, or of UC, which wins.
template <typename Range>
bool RangeHolds(const Range& at, AddressOf<Range> base, AddressOf<Range> end, uint8_t type) {
  return at.base <= base && end <= at.end && (at.type == type || at.type == kUncacheable);
}

// `map` with the request [base, end) of `type` laid over it: uncacheable wins where they
// overlap, otherwise the request. Neighbouring ranges of a map differ in type or leave a
// gap, so the ranges wholly below or above the request are taken over as they are.
template <typename Range>
[[gnu::always_inline]] inline Change LayOver(const Range* map, uint32_t count, uint32_t i,
                                             AddressOf<Range> base, AddressOf<Range> end,
                                             uint8_t type, MapBuilder<Range>& out) {
  out.Copy(map, i);
  Change change = {i, 0};
  if (i < count && map[i].base < base) {
    out.Append(map[i].base, base, map[i].type);  // the first range reached, below the request
  }
  // Over the request its type, but UC wherever the map has UC.
  AddressOf<Range> next = base;  // the first address of the request not yet written
  for (; i < count && map[i].base < end; ++i) {
    if (type != kUncacheable && map[i].type == kUncacheable) {
      AddressOf<Range> from = map[i].base > base ? map[i].base : base;
      AddressOf<Range> to = map[i].end < end ? map[i].end : end;
      out.Append(next, from, type);
      out.Append(from, to, kUncacheable);
      next = to;
    }
  }
  out.Append(next, end, type);
  // The last range reached, above the request; then the range that meets the request's end,
  // which may merge with it.
  if (i > change.first && map[i - 1].end > end) {
    out.Append(end, map[i - 1].end, map[i - 1].type);
  }
  if (i < count && map[i].base == end) {
    out.Append(map[i].base, map[i].end, map[i].type);
    ++i;
  }
  change.kept = count - i;
  out.Copy(map + i, change.kept);
  return change;
}

}  // namespace

template <>
Programmer::MapBuffers<PageRange>& Programmer::Buffers<PageRange>() {
  return pages_;
}

template <>
Programmer::MapBuffers<MapRange>& Programmer::Buffers<MapRange>() {
  return bytes_;
}

void Programmer::Start(const MtrrState& current) {
  state_ = current;
  if (state_.variableCount > kMaxVariablePairs) {
    state_.variableCount = kMaxVariablePairs;
  }
  addressLimit_ = uint64_t{1} << state_.physicalAddressBits;
  addressMask_ = addressLimit_ - 1;
  inPages_ = state_.physicalAddressBits <= kPageFormWidth;
  mapIndex_ = 0;
  mapCount_ = 0;
  claims_ = {};
  pairsPlanned_ = false;  // the pairs are the processor's, planned for no map
}

EFI_STATUS Programmer::ResetCache() {
  state_.defType = kUncacheable;
  // Straight stores: a loop of 32 costs more than the stores themselves.
#pragma GCC unroll 32
  for (VariablePair& pair : state_.pairs) {
    pair = {0, 0};
  }
  mapCount_ = 0;
  claims_ = {};
  // No pairs: the plan of the empty map.
  runCount_ = 0;
  firstPair_[0] = 0;
  pairsPlanned_ = true;
  return EFI_SUCCESS;
}

const MapRange* Programmer::Map() const {
  if (!inPages_) {
    return bytes_.maps[mapIndex_];
  }
  const PageRange* map = pages_.maps[mapIndex_];
  for (uint32_t i = 0; i < mapCount_; ++i) {
    pages_.bytes[i] = {uint64_t{map[i].base} << kPageShift, uint64_t{map[i].end} << kPageShift,
                       map[i].type};
  }
  return pages_.bytes;
}

// A refusal after a request's claims were made: they are undone.
inline EFI_STATUS Programmer::Refuse(bool claiming, const FixedClaims& before) {
  if (claiming) {
    claims_ = before;
  }
  return EFI_OUT_OF_RESOURCES;
}

// Every other request: the map, the pairs from the first run whose cover may differ, and
// the fixed-range registers that the request reaches.
template <typename Range>
[[gnu::noinline]] EFI_STATUS Programmer::Apply(AddressOf<Range> base, AddressOf<Range> end,
                                               uint8_t type) {
  using A = AddressOf<Range>;
  constexpr uint32_t shift = kShift<A>;
  MapBuffers<Range>& buffers = Buffers<Range>();
  A limit = static_cast<A>(addressLimit_ >> shift);
  // A request within the first MiB claims the fixed-range units it covers, whole.
  FixedSpan span = {0, 0};
  uint32_t baseBytes = static_cast<uint32_t>(base) << shift;
  uint32_t endBytes = end < kMiBIn<A> ? static_cast<uint32_t>(end) << shift : kOneMiB;
  if (base < kMiBIn<A>) {
    span = FixedRegistersIn(baseBytes, endBytes);
  }
  // The request claims in place; the claims as they were come back if it is refused.
  bool claiming = end <= kMiBIn<A>;
  FixedClaims before;
  if (claiming) {
    before = claims_;
    if (!ClaimUnits(baseBytes, endBytes, span, claims_.units)) {
      claims_ = before;
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // The map the request leaves: the same one when the map already holds the request.
  const Range* map = buffers.maps[mapIndex_];
  Range* next = buffers.maps[mapIndex_ ^ 1];
  MapBuilder<Range> builder = {next, 0, false};
  uint32_t first = FirstRangeAbove(map, mapCount_, base);
  bool mapChanged = first == mapCount_ || !RangeHolds(map[first], base, end, type);
  Change change = {0, 0};
  if (mapChanged) {
    change = LayOver(map, mapCount_, first, base, end, type, builder);
    if (builder.overflow) {
      return Refuse(claiming, before);
    }
  } else {
    next = buffers.maps[mapIndex_];
    builder.count = mapCount_;
  }

  // The pairs are worked out again only when the runs they cover have changed (the maps
  // differ only from the range before the first the request reached, up to the ranges
  // kept), and then only from the first run whose pairs may differ.
  Replan<A> replan = {false, 0, 0, 0};
  if (!pairsPlanned_) {
    replan = {true, 0, NextRun(next, builder.count, 0), 0};
  } else if (mapChanged) {
    replan = FindReplan(map, mapCount_, next, builder.count,
                        change.first > 0 ? change.first - 1 : 0, change.kept);
  }
  CoverPlan plan = {0, 0};
  if (replan.needed) {
    uint32_t kept = pairsPlanned_ ? firstPair_[replan.run] : 0;
    plan =
        PlanCovers(next, builder.count, replan, limit, state_.variableCount - kept, buffers.covers);
    if (plan.pairs > state_.variableCount - kept) {
      return Refuse(claiming, before);
    }
  }

  // Only a request that reaches below 1 MiB can change a fixed-range unit.
  uint64_t fixedBefore[kFixedRangeCount];
  if (span.first < span.last &&
      !WorkOutFixed(next, builder.count, claims_.units, span, state_.fixed, fixedBefore)) {
    return Refuse(claiming, before);
  }

  if (replan.needed) {
    // Pairs past those in use are clear; before the first plan they are the processor's.
    uint32_t wasUsed = pairsPlanned_ ? firstPair_[runCount_] : state_.variableCount;
    if (!pairsPlanned_) {
      firstPair_[0] = 0;
    }
    PairWriter<A> writer = {state_.pairs, addressMask_, firstPair_[replan.run]};
    WriteCovers(buffers.covers, plan.covers, writer, firstPair_ + replan.run);
    runCount_ = replan.run + plan.covers;
    for (uint32_t i = writer.used; i < wasUsed; ++i) {
      state_.pairs[i] = {0, 0};
    }
    pairsPlanned_ = true;
  }
  state_.defType |= kDefTypeEnable | kDefTypeFixedEnable;
  mapIndex_ ^= mapChanged ? 1 : 0;
  mapCount_ = builder.count;
  return EFI_SUCCESS;
}

// A request within the first MiB that reaches no run: it claims the fixed-range units it
// covers and changes the map below 1 MiB only, so the pairs stay as they are.
template <typename Range>
EFI_STATUS Programmer::SetFirstMiB(AddressOf<Range> base, AddressOf<Range> end, uint8_t type) {
  constexpr uint32_t shift = kShift<AddressOf<Range>>;
  MapBuffers<Range>& buffers = Buffers<Range>();
  uint32_t baseBytes = static_cast<uint32_t>(base) << shift;
  uint32_t endBytes = static_cast<uint32_t>(end) << shift;
  FixedSpan span = FixedRegistersIn(baseBytes, endBytes);
  FixedClaims claims = claims_;
  if (!ClaimUnits(baseBytes, endBytes, span, claims.units)) {
    return EFI_OUT_OF_RESOURCES;
  }
  const Range* map = buffers.maps[mapIndex_];
  uint32_t count = mapCount_;
  uint32_t first = FirstRangeAbove(map, count, base);
  bool mapChanged = first == count || !RangeHolds(map[first], base, end, type);
  if (mapChanged) {
    MapBuilder<Range> builder = {buffers.maps[mapIndex_ ^ 1], 0, false};
    LayOver(map, count, first, base, end, type, builder);
    if (builder.overflow) {
      return EFI_OUT_OF_RESOURCES;
    }
    map = builder.ranges;
    count = builder.count;
  }
  uint64_t fixedBefore[kFixedRangeCount];
  if (!WorkOutFixed(map, count, claims.units, span, state_.fixed, fixedBefore)) {
    return EFI_OUT_OF_RESOURCES;
  }
  state_.defType |= kDefTypeEnable | kDefTypeFixedEnable;
  mapIndex_ ^= mapChanged ? 1 : 0;
  mapCount_ = count;
  claims_ = claims;
  return EFI_SUCCESS;
}

template <typename Range>
[[gnu::always_inline]] inline EFI_STATUS Programmer::Request(AddressOf<Range> base,
                                                             AddressOf<Range> end, uint8_t type) {
  if (end <= kMiBIn<AddressOf<Range>> && pairsPlanned_ &&
      !RunBeginsBy(Buffers<Range>().maps[mapIndex_], mapCount_, end)) {
    return SetFirstMiB<Range>(base, end, type);
  }
  return Apply<Range>(base, end, type);
}

EFI_STATUS Programmer::SetCache(uint64_t base, uint64_t length, uint32_t type) {
  // The low halves hold every bit below 4 KiB.
  uint32_t lowBits = static_cast<uint32_t>(base) | static_cast<uint32_t>(length);
  if (!IsMemoryType(type) || length == 0 || (lowBits % kPageSize) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t limit = addressLimit_;
  if (base >= limit || length > limit - base) {
    return EFI_UNSUPPORTED;
  }
  uint64_t end = base + length;
  if (inPages_) {
    return Request<PageRange>(static_cast<uint32_t>(base >> kPageShift),
                              static_cast<uint32_t>(end >> kPageShift), static_cast<uint8_t>(type));
  }
  return Request<MapRange>(base, end, static_cast<uint8_t>(type));
}

}  // namespace mtrr
