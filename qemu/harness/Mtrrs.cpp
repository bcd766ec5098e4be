/*
 * Moves the processor's MTRRs to and from an MtrrState and prints them. ReadMtrrs also records the
 * pair count and address width, and WriteMtrrs and PrintMtrrs take their loop bounds from that
 * count, so a state to be written should stem from one read on the same processor.
 */
#include "Mtrrs.h"

#include "Console.h"
#include "Cpu.h"
#include "module/platform/HardwarePrimitives.h"
#include "mtrr/MtrrEvaluator.h"

namespace q35 {
namespace {

constexpr UINT32 kDefaultPhysicalBits = 36;  // without CPUID 0x80000008
constexpr UINT32 kMostEffectiveRanges = 256;

UINT32 PhysicalAddressBits() {
  // Leaf 0x80000000 returns the highest extended leaf, so the width leaf is queried only where it
  // exists. Its low byte is the physical address width.
  if (Cpuid(0x8000'0000).eax >= 0x8000'0008) {
    return Cpuid(0x8000'0008).eax & 0xFF;
  }
  return kDefaultPhysicalBits;
}

UINT32 PhysBase(UINT32 n) {
  // Base and mask registers alternate, so pair 3 has its base at PHYSBASE0 + 6 and its mask one
  // above.
  return mtrr::IA32_MTRR_PHYSBASE0 + 2 * n;
}

// Static rather than local, which keeps 256 entries off the stack; each PrintMtrrs call overwrites
// it.
mtrr::EffectiveRange gEffective[kMostEffectiveRanges];

}  // namespace

mtrr::MtrrState ReadMtrrs() {
  mtrr::MtrrState state = {};
  UINT32 count = static_cast<UINT32>(ReadMsr(mtrr::IA32_MTRRCAP) & mtrr::kMtrrCapVcntMask);
  // The pair array is fixed in size, so pairs beyond kMaxVariablePairs are neither read, written
  // nor printed.
  state.variableCount = count < mtrr::kMaxVariablePairs ? count : mtrr::kMaxVariablePairs;
  state.physicalAddressBits = PhysicalAddressBits();
  state.defType = ReadMsr(mtrr::IA32_MTRR_DEF_TYPE);
  for (UINT32 reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    state.fixed[reg] = ReadMsr(mtrr::kFixedRangeRegisters[reg].index);
  }
  for (UINT32 n = 0; n < state.variableCount; ++n) {
    state.pairs[n] = {ReadMsr(PhysBase(n)), ReadMsr(PhysBase(n) + 1)};
  }
  return state;
}

void WriteMtrrs(const mtrr::MtrrState& state) {
  // The other bits of the register keep their new values; the enable bit follows in the last
  // write, once all ranges are in place.
  AsmWriteMsr64(mtrr::IA32_MTRR_DEF_TYPE, state.defType & ~mtrr::kDefTypeEnable);
  for (UINT32 reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    AsmWriteMsr64(mtrr::kFixedRangeRegisters[reg].index, state.fixed[reg]);
  }
  for (UINT32 n = 0; n < state.variableCount; ++n) {
    // A zero mask has its valid bit clear, which disables the pair while its base changes.
    AsmWriteMsr64(PhysBase(n) + 1, 0);  // never a valid pair with half its new value
    AsmWriteMsr64(PhysBase(n), state.pairs[n].physBase);
    AsmWriteMsr64(PhysBase(n) + 1, state.pairs[n].physMask);
  }
  AsmWriteMsr64(mtrr::IA32_MTRR_DEF_TYPE, state.defType);
}

void PrintProcessor(const mtrr::MtrrState& state) {
  Print("processor: %u variable MTRRs, %u-bit physical addresses\n", state.variableCount,
        state.physicalAddressBits);
}

void PrintMtrrs(const mtrr::MtrrState& state) {
  Print("mtrr 0x%X 0x%llX\n", mtrr::IA32_MTRR_DEF_TYPE, state.defType);
  for (UINT32 reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
    Print("mtrr 0x%X 0x%llX\n", mtrr::kFixedRangeRegisters[reg].index, state.fixed[reg]);
  }
  for (UINT32 n = 0; n < state.variableCount; ++n) {
    Print("mtrr 0x%X 0x%llX\n", PhysBase(n), state.pairs[n].physBase);
    Print("mtrr 0x%X 0x%llX\n", PhysBase(n) + 1, state.pairs[n].physMask);
  }
  UINT32 count = mtrr::EffectiveRanges(state, gEffective, kMostEffectiveRanges);
  // The returned count can exceed the array, so the loop stops at whichever limit comes first.
  for (UINT32 i = 0; i < count && i < kMostEffectiveRanges; ++i) {
    const mtrr::EffectiveRange& r = gEffective[i];
    const char* name = mtrr::MemoryTypeName(r.type);
    Print("effective 0x%llX 0x%llX %s\n", r.base, r.length, name != nullptr ? name : "undefined");
  }
  if (count > kMostEffectiveRanges) {
    Print("effective: %u ranges, only the first %u printed\n", count, kMostEffectiveRanges);
  }
}

}  // namespace q35
