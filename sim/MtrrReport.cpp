/*
 * Renders a board's memory type range registers for reports, as JSON and as plain text. Each
 * report function first takes a fresh snapshot from FinalMtrrs and formats only that, so the board
 * is read and not changed. The register views come straight from the snapshot, while the effective
 * ranges are evaluated from it through MtrrEffective. No state is kept between calls, so the
 * functions can run in any order.
 */
#include "MtrrReport.h"

#include <string>

#include "sim/ReportNames.h"

namespace sim {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr uint32_t kPhysBase0 = mtrr::IA32_MTRR_PHYSBASE0;

// The block a pair's mask describes: its size, or 0 for a mask that is not contiguous.
uint64_t PairSize(const mtrr::MtrrState& state, const mtrr::VariablePair& pair) {
  // The address width must be below 64, or this shift is undefined.
  uint64_t top = uint64_t{1} << state.physicalAddressBits;
  // Inverting the mask within the address width turns its low clear bits into ones. With 36 bits,
  // mask 0xFC0000000 gives 0x3FFFFFFF, and adding one gives 0x40000000, 1 GiB.
  uint64_t block = ~(pair.physMask & mtrr::kPageMask) & (top - 1);
  // A contiguous mask leaves one unbroken run of ones from bit 0, which shares no bit with its
  // successor. Mask 0xF40000000 leaves 0xBFFFFFFF, which shares bit 31 with 0xC0000000, so the
  // result is 0.
  return (block & (block + 1)) == 0 ? block + 1 : 0;
}

}  // namespace

// Default type and variable pairs come from the cache PPI alone; a fixed-range register is
// replaced only where the board's MSRs hold a value for it, and that value wins.
mtrr::MtrrState FinalMtrrs(const Board& board) {
  mtrr::MtrrState state = board.otherPpis.CachePpiMtrrs();
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    if (std::optional<uint64_t> written = board.msrs.Value(mtrr::kFixedRangeRegisters[reg].index)) {
      state.fixed[reg] = *written;
    }
  }
  return state;
}

std::vector<mtrr::EffectiveRange> MtrrEffective(const mtrr::MtrrState& state) {
  // The call without a buffer only yields the count that sizes the vector; the second call must
  // see the same state so that its ranges fit.
  std::vector<mtrr::EffectiveRange> ranges(mtrr::EffectiveRanges(state, nullptr, 0));
  mtrr::EffectiveRanges(state, ranges.data(), static_cast<uint32_t>(ranges.size()));
  return ranges;
}

std::string MtrrTypeName(uint8_t type) {
  // The null check matters because building a std::string from a null pointer is undefined.
  const char* name = mtrr::MemoryTypeName(type);
  return name != nullptr ? name : "undefined";
}

OrderedJson MtrrsJson(const Board& board) {
  mtrr::MtrrState state = FinalMtrrs(board);
  OrderedJson pairs = OrderedJson::array();
  for (uint32_t n = 0; n < state.variableCount; ++n) {
    const mtrr::VariablePair& pair = state.pairs[n];
    if ((pair.physMask & mtrr::kPhysMaskValid) == 0) continue;
    // Skipped pairs leave no gap in the array, so "msr" is what identifies a pair: n = 2 gives
    // 0x204.
    pairs.push_back({
        {"msr",  Hex(kPhysBase0 + 2 * n)             },
        {"base", Hex(pair.physBase & mtrr::kPageMask)},
        {"mask", Hex(pair.physMask & mtrr::kPageMask)},
        {"size", Hex(PairSize(state,                   pair))},
        {"type",      MtrrTypeName(static_cast<uint8_t>(pair.physBase & 0xFF))                                    },
    });
  }
  OrderedJson fixed = OrderedJson::object();
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    fixed[Hex(mtrr::kFixedRangeRegisters[reg].index)] = Hex(state.fixed[reg]);
  }
  // Every register as the processor would read it back, by MSR index.
  OrderedJson registers = OrderedJson::object();
  // Keys keep insertion order, so the default type comes first. Unlike "variable", this list
  // includes pairs whose valid bit is clear, with their raw values.
  registers[Hex(mtrr::IA32_MTRR_DEF_TYPE)] = Hex(state.defType);
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    registers[Hex(mtrr::kFixedRangeRegisters[reg].index)] = Hex(state.fixed[reg]);
  }
  for (uint32_t n = 0; n < state.variableCount; ++n) {
    registers[Hex(kPhysBase0 + 2 * n)] = Hex(state.pairs[n].physBase);
    registers[Hex(kPhysBase0 + 2 * n + 1)] = Hex(state.pairs[n].physMask);
  }
  return {
      {"default_type",          MtrrTypeName(static_cast<uint8_t>(state.defType & 0xFF))},
      {"enabled",               (state.defType & mtrr::kDefTypeEnable) != 0             },
      {"fixed_enabled",         (state.defType & mtrr::kDefTypeFixedEnable) != 0        },
      {"variable",              std::move(pairs)                                        },
      {"pairs_used",            mtrr::PairsUsed(state)                                  },
      {"pairs_available",       state.variableCount                                     },
      {"physical_address_bits", state.physicalAddressBits                               },
      {"fixed",                 std::move(fixed)                                        },
      {"registers",             std::move(registers)                                    },
  };
}

OrderedJson MtrrEffectiveJson(const Board& board) {
  OrderedJson ranges = OrderedJson::array();
  for (const mtrr::EffectiveRange& r : MtrrEffective(FinalMtrrs(board))) {
    ranges.push_back({
        {"base",   Hex(r.base)         },
        {"length", Hex(r.length)       },
        {"type",   MtrrTypeName(r.type)},
    });
  }
  return ranges;
}

void WriteMtrrSection(std::ostream& out, const Board& board) {
  mtrr::MtrrState state = FinalMtrrs(board);
  out << "\nMTRRs after the callback (the cache PPI's, then the module's fixed-range writes)\n";
  out << "  IA32_MTRR_DEF_TYPE  " << Hex(state.defType) << ": default "
      << MtrrTypeName(static_cast<uint8_t>(state.defType & 0xFF))
      << ((state.defType & mtrr::kDefTypeEnable) ? ", E set" : ", E clear")
      << ((state.defType & mtrr::kDefTypeFixedEnable) ? ", FE set" : ", FE clear") << "\n";
  out << "  Variable pairs      " << mtrr::PairsUsed(state) << " used of " << state.variableCount
      << " (" << state.physicalAddressBits << "-bit physical addresses)\n";
  for (uint32_t n = 0; n < state.variableCount; ++n) {
    const mtrr::VariablePair& pair = state.pairs[n];
    if ((pair.physMask & mtrr::kPhysMaskValid) == 0) continue;
    uint64_t base = pair.physBase & mtrr::kPageMask;
    out << "    " << n << "  " << HexPadded(base, 9) << " + " << HumanSize(PairSize(state, pair))
        << "  " << MtrrTypeName(static_cast<uint8_t>(pair.physBase & 0xFF)) << "  (PHYSBASE "
        << Hex(pair.physBase) << ", PHYSMASK " << Hex(pair.physMask) << ")\n";
  }
  out << "  Fixed ranges";
  for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    // The line break comes before registers 0, 3, 6 and so on, which is why the heading above ends
    // without one.
    out << (reg % 3 == 0 ? "\n   " : "") << "  " << Hex(mtrr::kFixedRangeRegisters[reg].index)
        << " " << HexPadded(state.fixed[reg], 16);
  }
  out << "\n  Effective type, evaluated from the registers\n";
  for (const mtrr::EffectiveRange& r : MtrrEffective(state)) {
    // The end address is inclusive: base 0xC0000000 with length 0x40000000 prints 0xFFFFFFFF as
    // its end.
    out << "    " << HexPadded(r.base, 9) << "  " << HexPadded(r.base + r.length - 1, 9) << "  "
        << HumanSize(r.length) << "  " << MtrrTypeName(r.type) << "\n";
  }
}

}  // namespace sim
