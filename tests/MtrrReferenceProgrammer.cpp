#include "MtrrReferenceProgrammer.h"

namespace test {

using namespace mtrr;

namespace {

constexpr uint64_t kPageSize = 0x1000;

// On 32-bit halves, so that each is one instruction on IA32 and no runtime library
// routine is needed. Neither is called with 0.
uint32_t HighestBit(uint64_t value) {
  uint32_t high = static_cast<uint32_t>(value >> 32);
  return high != 0 ? 63 - static_cast<uint32_t>(__builtin_clz(high))
                   : 31 - static_cast<uint32_t>(__builtin_clz(static_cast<uint32_t>(value)));
}

uint32_t LowestBit(uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value);
  return low != 0 ? static_cast<uint32_t>(__builtin_ctz(low))
                  : 32 + static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(value >> 32)));
}

// Set bits, counted in place: IA32 has no population count instruction to rely on.
uint32_t BitCount(uint64_t value) {
  value = value - ((value >> 1) & 0x5555'5555'5555'5555);
  value = (value & 0x3333'3333'3333'3333) + ((value >> 2) & 0x3333'3333'3333'3333);
  value = (value + (value >> 4)) & 0x0F0F'0F0F'0F0F'0F0F;
  return static_cast<uint32_t>((value * 0x0101'0101'0101'0101) >> 56);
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
  uint64_t above = from < kOneMiB ? kOneMiB : from;
  return GreedyPairs(from, to) <= GreedyPairs(above, to) ? from : above;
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

// The cheapest cover of the run [base, end) whose blocks stay within [lower, upper),
// where the map is uncacheable outside the run: its own bounds, or bounds rounded out to
// a power of two with the overshoot carved back.
RunCover BestCover(uint64_t base, uint64_t end, uint64_t lower, uint64_t upper, uint32_t bits) {
  RunCover best = {base, end, GreedyPairs(base, end)};
  if (best.pairs <= 1) {
    return best;  // one aligned block already
  }
  // The distinct bounds that rounding to each power of two gives, with their carve costs.
  struct Bound {
    uint64_t at;
    uint32_t carve;
  };
  Bound tops[65] = {
      {end, 0}
  };
  uint32_t topCount = 1;
  // Rounding to a power of two that `end` is a multiple of gives `end` itself.
  for (uint32_t high = LowestBit(end) + 1; high <= bits; ++high) {
    uint64_t align = uint64_t{1} << high;
    uint64_t to = (end + align - 1) & ~(align - 1);
    if (to > upper) {
      break;
    }
    if (tops[topCount - 1].at != to) {
      tops[topCount++] = {to, CarvePairs(end, to)};
    }
  }
  uint64_t previous = ~uint64_t{0};
  for (uint32_t low = base == 0 ? bits : LowestBit(base); low <= bits; ++low) {
    uint64_t from = base & ~((uint64_t{1} << low) - 1);
    if (from < lower) {
      break;
    }
    if (from == previous) {
      continue;
    }
    previous = from;
    uint32_t lowCarve = CarvePairs(from, base);
    for (uint32_t i = 0; i < topCount; ++i) {
      uint32_t pairs = GreedyPairs(from, tops[i].at) + lowCarve + tops[i].carve;
      if (pairs < best.pairs) {
        best = {from, tops[i].at, pairs};
      }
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

  // [from, to) in aligned blocks, the largest that fits at each step.
  void Cover(uint64_t from, uint64_t to, uint8_t type) {
    while (from < to) {
      uint64_t size = from == 0 ? uint64_t{1} << HighestBit(to) : from & (~from + 1);
      while (size > to - from) {
        size >>= 1;
      }
      Add(from, size, type);
      from += size;
    }
  }
};

// The variable pairs for the map above 1 MiB; false when they do not fit.
bool WorkOutPairs(const MapRange* map, uint32_t count, MtrrState& state) {
  uint32_t bits = state.physicalAddressBits;
  uint64_t limit = uint64_t{1} << bits;
  PairWriter writer = {state.pairs, state.variableCount, limit - 1, 0, false};
  uint64_t lower = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MapRange& run = map[i];
    if (run.type == kUncacheable || run.end <= kOneMiB) {
      continue;
    }
    uint64_t upper = limit;
    for (uint32_t j = i + 1; j < count; ++j) {
      if (map[j].type != kUncacheable) {
        upper = map[j].base;
        break;
      }
    }
    RunCover cover = BestCover(run.base, run.end, lower, upper, bits);
    writer.Cover(cover.from, cover.to, run.type);
    if (cover.from < run.base && run.base > kOneMiB) {
      writer.Cover(CarveStart(cover.from, run.base), run.base, kUncacheable);
    }
    if (run.end < cover.to) {
      writer.Cover(CarveStart(run.end, cover.to), cover.to, kUncacheable);
    }
    lower = run.end;
  }
  for (uint32_t i = writer.used; i < state.variableCount; ++i) {
    state.pairs[i] = {0, 0};
  }
  return !writer.full;
}

// The map's range holding `address`, or nullptr.
const MapRange* RangeAt(const MapRange* map, uint32_t count, uint64_t address) {
  for (uint32_t i = 0; i < count; ++i) {
    if (map[i].base <= address && address < map[i].end) {
      return &map[i];
    }
  }
  return nullptr;
}

// The claimed fixed-range units take the map's type; false when the map splits one.
bool WorkOutFixed(const MapRange* map, uint32_t count, const uint8_t* claimed, MtrrState& state) {
  for (uint32_t reg = 0; reg < kFixedRangeCount; ++reg) {
    const FixedRangeRegister& r = kFixedRangeRegisters[reg];
    for (uint32_t unit = 0; unit < kUnitsPerFixedRange; ++unit) {
      if (((claimed[reg] >> unit) & 1) == 0) {
        continue;
      }
      uint64_t unitBase = r.base + unit * r.unitSize;
      const MapRange* range = RangeAt(map, count, unitBase);
      if (range == nullptr || range->end < unitBase + r.unitSize) {
        return false;
      }
      uint32_t shift = 8 * unit;
      state.fixed[reg] =
          (state.fixed[reg] & ~(uint64_t{0xFF} << shift)) | (uint64_t{range->type} << shift);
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
    } else if (count == ReferenceProgrammer::kMapCapacity) {
      overflow = true;
    } else {
      ranges[count++] = {base, end, type};
    }
  }
};

// `map` with the request [base, end) of `type` laid over it: uncacheable wins where they
// overlap, otherwise the request.
void LayOver(const MapRange* map, uint32_t count, uint64_t base, uint64_t end, uint8_t type,
             MapBuilder& out) {
  uint64_t next = base;  // the first address of the request not yet written
  for (uint32_t i = 0; i < count; ++i) {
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
}

}  // namespace

void ReferenceProgrammer::Start(const MtrrState& current) {
  state_ = current;
  if (state_.variableCount > kMaxVariablePairs) {
    state_.variableCount = kMaxVariablePairs;
  }
  mapIndex_ = 0;
  mapCount_ = 0;
  for (uint8_t& c : claimed_) {
    c = 0;
  }
}

EFI_STATUS ReferenceProgrammer::ResetCache() {
  state_.defType = kUncacheable;
  for (VariablePair& pair : state_.pairs) {
    pair = {0, 0};
  }
  mapCount_ = 0;
  for (uint8_t& c : claimed_) {
    c = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReferenceProgrammer::SetCache(uint64_t base, uint64_t length, uint32_t type) {
  if (!IsMemoryType(type) || length == 0 || (base % kPageSize) != 0 || (length % kPageSize) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t limit = uint64_t{1} << state_.physicalAddressBits;
  if (base >= limit || length > limit - base) {
    return EFI_UNSUPPORTED;
  }
  uint64_t end = base + length;

  // A request within the first MiB claims the fixed-range units it covers, whole.
  uint8_t claimed[kFixedRangeCount];
  for (uint32_t reg = 0; reg < kFixedRangeCount; ++reg) {
    claimed[reg] = claimed_[reg];
    const FixedRangeRegister& r = kFixedRangeRegisters[reg];
    for (uint32_t unit = 0; end <= kOneMiB && unit < kUnitsPerFixedRange; ++unit) {
      uint64_t unitBase = r.base + unit * r.unitSize;
      uint64_t unitEnd = unitBase + r.unitSize;
      if (unitEnd <= base || end <= unitBase) {
        continue;
      }
      if (unitBase < base || end < unitEnd) {
        return EFI_OUT_OF_RESOURCES;
      }
      claimed[reg] = static_cast<uint8_t>(claimed[reg] | (1u << unit));
    }
  }

  MapRange* next = maps_[mapIndex_ ^ 1];
  MapBuilder builder = {next, 0, false};
  LayOver(maps_[mapIndex_], mapCount_, base, end, static_cast<uint8_t>(type), builder);
  if (builder.overflow) {
    return EFI_OUT_OF_RESOURCES;
  }
  next_ = state_;
  // Only a request that reaches below 1 MiB can change a fixed-range unit.
  if (!WorkOutPairs(next, builder.count, next_) ||
      (base < kOneMiB && !WorkOutFixed(next, builder.count, claimed, next_))) {
    return EFI_OUT_OF_RESOURCES;
  }
  next_.defType |= kDefTypeEnable | kDefTypeFixedEnable;

  state_ = next_;
  mapIndex_ ^= 1;
  mapCount_ = builder.count;
  for (uint32_t reg = 0; reg < kFixedRangeCount; ++reg) {
    claimed_[reg] = claimed[reg];
  }
  return EFI_SUCCESS;
}

}  // namespace test
