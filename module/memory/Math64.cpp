#include "Math64.h"

UINT64 GetPowerOfTwo64(UINT64 Operand) {
  if (Operand == 0) {
    return 0;
  }
  UINT64 bit = UINT64{1} << 63;
  while ((Operand & bit) == 0) {
    bit >>= 1;
  }
  return bit;
}

UINT64 LShiftU64(UINT64 Operand, UINTN Count) {
  return Operand << (Count & 63);
}
