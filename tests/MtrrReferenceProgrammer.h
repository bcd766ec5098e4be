// The MTRR programmer as first written, kept as the oracle of the equivalence test: on every
// SetCache it lays the request over the map and then works every register out again for
// the whole map, straightforwardly. mtrr::Programmer must give exactly what this gives.
//
//   test::ReferenceProgrammer reference;
//   reference.Start(cpu);
//   reference.ResetCache();
//   EFI_STATUS status = reference.SetCache(0x0, 0x8000'0000, mtrr::kWriteBack);
#pragma once

#include "module/platform/PiTypes.h"
#include "mtrr/MtrrProgrammer.h"

namespace test {

class ReferenceProgrammer {
 public:
  void Start(const mtrr::MtrrState& current);
  EFI_STATUS ResetCache();
  EFI_STATUS SetCache(uint64_t base, uint64_t length, uint32_t type);

  const mtrr::MtrrState& State() const { return state_; }
  const mtrr::MapRange* Map() const { return maps_[mapIndex_]; }
  uint32_t MapCount() const { return mapCount_; }
  bool Claimed(uint32_t reg, uint32_t unit) const { return (claimed_[reg] >> unit) & 1; }

  static constexpr uint32_t kMapCapacity = mtrr::Programmer::kMapCapacity;

 private:
  mtrr::MtrrState state_;
  mtrr::MapRange maps_[2][kMapCapacity];
  uint32_t mapIndex_;
  uint32_t mapCount_;
  uint8_t claimed_[mtrr::kFixedRangeCount];
  mtrr::MtrrState next_;
};

}  // namespace test
