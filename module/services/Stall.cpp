#include "Stall.h"

#include "../interface/PpiLists.h"
#include "../platform/RegisterMap.h"

namespace {

// 3.58 counts per microsecond, as 358 / 100 in 32-bit arithmetic.
constexpr UINT32 kCountsPer100Microseconds = 358;

// The longest wait whose count still fits in 32 bits (the count is 42,949,671, about
// 12 s); longer requests are served in pieces of at most this length.
constexpr UINT32 kLongestPieceMicroseconds = 11'997'115;

// PM1_TMR: a free-running 24-bit up-counter at 3.579545 MHz; bits 24-31 of a read carry
// nothing.
UINT32 ReadPmTimer(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* CpuIo) {
  return CpuIo->IoRead32(PeiServices, CpuIo, PmBase + PM1_TMR) & TMR_VAL;
}

// Waits 1 to kLongestPieceMicroseconds microseconds; each pass of each loop makes exactly
// one timer read.
void StallPiece(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* CpuIo,
                UINT32 Microseconds) {
  const UINT32 start = ReadPmTimer(PeiServices, CpuIo);

  // The counter has to advance by the count plus one: first through a number of whole
  // wraps of the 24-bit counter, then up to the target within the last one.
  const UINT32 ticks = Microseconds * kCountsPer100Microseconds / 100;
  const UINT32 endPoint = ticks + start + 1;
  UINT32 wrapsLeft = endPoint >> TMR_VAL_BITS;
  const UINT32 target = endPoint & TMR_VAL;
  UINT32 previous = start;
  UINT32 current = start;

  // Only a reading below the one before it means the counter went through zero. The timer
  // is read faster than it counts, so an equal reading means that less than one count
  // passed; taken for a wrap it would end the wait up to a whole lap (4.69 s) early.
  while (wrapsLeft != 0) {
    current = ReadPmTimer(PeiServices, CpuIo);
    if (current < previous) {
      --wrapsLeft;
    }
    previous = current;
  }

  // Up to the target; a reading below the one before it means the counter wrapped past
  // the target between two reads, and the time is up as well.
  while (target > current) {
    if (previous > current) {
      break;
    }
    previous = current;
    current = ReadPmTimer(PeiServices, CpuIo);
  }
}

}  // namespace

constexpr EFI_PEI_STALL_PPI mStallPpi = {.Resolution = 1, .Stall = PlatformStall};

EFI_STATUS EFIAPI PlatformStall(const EFI_PEI_SERVICES** PeiServices,
                                const EFI_PEI_STALL_PPI* /*This*/, UINTN Microseconds) {
  const EFI_PEI_CPU_IO_PPI* cpuIo = (*PeiServices)->CpuIo;

  // A wait longer than one piece would overflow its count and end too soon: wait the
  // whole pieces first, then the rest. No wait at all reads no timer.
  UINT32 left = static_cast<UINT32>(Microseconds);
  while (left > kLongestPieceMicroseconds) {
    StallPiece(PeiServices, cpuIo, kLongestPieceMicroseconds);
    left -= kLongestPieceMicroseconds;
  }
  if (left != 0) {
    StallPiece(PeiServices, cpuIo, left);
  }
  return EFI_SUCCESS;
}
