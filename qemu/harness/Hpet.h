// The HPET main counter at 0xFED00000: the clock the stall and the memory test are
// timed against, independent of the ACPI PM timer that the stall counts.
//
//   HpetEnable();
//   UINT64 start = HpetCounter();
//   ...
//   UINT64 ns = HpetNanoseconds(HpetCounter() - start);
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

// Starts the main counter; false when no HPET answers (no valid period).
bool HpetEnable();
UINT64 HpetCounter();
UINT64 HpetNanoseconds(UINT64 ticks);
// The counter period in femtoseconds.
UINT32 HpetPeriodFs();

}  // namespace q35
