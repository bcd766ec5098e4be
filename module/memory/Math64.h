// 64-bit helpers of the cache plan.
#pragma once

#include "../platform/PiTypes.h"

// The value with every bit cleared but its highest set one; 0 for 0.
UINT64 GetPowerOfTwo64(UINT64 Operand);

// The value shifted left by Count modulo 64.
UINT64 LShiftU64(UINT64 Operand, UINTN Count);
