#include "Hpet.h"

#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

constexpr UINT32 kHpetBase = 0xFED0'0000;
constexpr UINT32 kCapabilitiesPeriod = kHpetBase + 0x04;  // high dword: period in fs
constexpr UINT32 kConfiguration = kHpetBase + 0x10;
constexpr UINT32 kMainCounterLow = kHpetBase + 0xF0;
constexpr UINT32 kMainCounterHigh = kHpetBase + 0xF4;
constexpr UINT32 kEnable = 1u << 0;
// A valid period is nonzero and at most 100 ns.
constexpr UINT32 kMaxPeriodFs = 100'000'000;

UINT32 periodFs = 0;

}  // namespace

bool HpetEnable() {
  periodFs = MmioRead32(kCapabilitiesPeriod);
  if (periodFs == 0 || periodFs > kMaxPeriodFs) {
    return false;
  }
  MmioWrite32(kConfiguration, MmioRead32(kConfiguration) | kEnable);
  return true;
}

UINT64 HpetCounter() {
  // The high half may move between the two reads; read until it holds still.
  UINT32 high, low;
  do {
    high = MmioRead32(kMainCounterHigh);
    low = MmioRead32(kMainCounterLow);
  } while (MmioRead32(kMainCounterHigh) != high);
  return (UINT64{high} << 32) | low;
}

UINT64 HpetNanoseconds(UINT64 ticks) {
  return ticks * periodFs / 1'000'000;
}

UINT32 HpetPeriodFs() {
  return periodFs;
}

}  // namespace q35
