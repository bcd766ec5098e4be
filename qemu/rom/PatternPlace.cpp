#include "PatternPlace.h"

namespace q35 {
namespace {

constexpr UINT64 kPlaceAlignment = 0x10'0000;

bool Overlaps(UINT64 base, UINT64 bytes, KeptOut keptOut) {
  return keptOut.length != 0 && base < keptOut.base + keptOut.length && keptOut.base < base + bytes;
}

// The highest aligned base at which `bytes` end at or below `end`.
UINT64 HighestBelow(UINT64 end, UINT32 bytes) {
  return end < bytes ? 0 : (end - bytes) & ~(kPlaceAlignment - 1);
}

}  // namespace

UINT32 PatternPlace(const MemoryMap& map, UINT32 bytes, KeptOut keptOut) {
  // The usable range that holds the lowest place, up to the highest place's end.
  UINT64 end = map.UsableEnd(kLowestPatternBase);
  if (end > UINT64{kPatternBase} + bytes) {
    end = UINT64{kPatternBase} + bytes;
  }
  UINT64 base = HighestBelow(end, bytes);
  if (Overlaps(base, bytes, keptOut)) {
    base = HighestBelow(keptOut.base, bytes);
  }
  if (base < kLowestPatternBase || !map.IsUsable(base, bytes) || Overlaps(base, bytes, keptOut)) {
    return 0;
  }
  return static_cast<UINT32>(base);
}

}  // namespace q35
