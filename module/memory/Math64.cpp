#include "Math64.h"

// A bit-scan of the half that holds the highest set bit. Called rather than inlined: the
// cache plan asks for it in two loops, and one copy of the scan is smaller than two.
__attribute__((noinline)) UINT64 GetPowerOfTwo64(UINT64 Operand) {
  const UINT32 high = static_cast<UINT32>(Operand >> 32);
  if (high != 0) {
    return UINT64{0x8000'0000u >> __builtin_clz(high)} << 32;
  }
  const UINT32 low = static_cast<UINT32>(Operand);
  return low == 0 ? 0 : 0x8000'0000u >> __builtin_clz(low);
}

UINT64 LShiftU64(UINT64 Operand, UINTN Count) {
  return Operand << (Count & 63);
}
