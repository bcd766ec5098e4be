// The processor's model-specific registers: only the MSRs the processor model declares
// (the fixed-range MTRRs) exist. Each claims its index for 64-bit accesses, so a write to
// any other index is unclaimed; asking for the value of an undeclared MSR stops the
// program, as a read of one would fault on the processor.
//
//   std::optional<uint64_t> types = board.msrs.Value(IA32_MTRR_FIX64K_00000);
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>

#include "module/platform/RegisterMap.h"
#include "sim/devices/DeviceRegistry.h"

namespace sim {

class MsrFile : public Device {
 public:
  static constexpr size_t kDeclared = std::size(mFixedMtrrs);

  void ClaimDeclared(DeviceRegistry& registry) {
    for (const FIXED_MTRR& mtrr : mFixedMtrrs) {
      registry.Claim({Space::Msr, mtrr.Msr, 1, kBytes8}, *this);
    }
  }

  // The value last written, or nothing when it was not written since the reset.
  std::optional<uint64_t> Value(uint32_t index) const {
    size_t slot = SlotOf(index);
    if (!written_[slot]) {
      return std::nullopt;
    }
    return values_[slot];
  }
  // How many declared MSRs were written since the reset.
  size_t WrittenCount() const {
    size_t count = 0;
    for (bool written : written_) count += written ? 1 : 0;
    return count;
  }
  // Every MSR written, by index.
  std::map<uint32_t, uint64_t> Written() const {
    std::map<uint32_t, uint64_t> written;
    for (size_t i = 0; i < kDeclared; ++i) {
      if (written_[i]) written[mFixedMtrrs[i].Msr] = values_[i];
    }
    return written;
  }

  void Reset() {
    values_ = {};
    written_ = {};
  }

  bool Read(const Access& access, uint64_t* value) override {
    size_t slot = SlotOf(static_cast<uint32_t>(access.address));
    *value = values_[slot];
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    size_t slot = SlotOf(static_cast<uint32_t>(access.address));
    values_[slot] = value;
    written_[slot] = true;
    return true;
  }

 private:
  static size_t SlotOf(uint32_t index) {
    for (size_t i = 0; i < kDeclared; ++i) {
      if (mFixedMtrrs[i].Msr == index) {
        return i;
      }
    }
    std::fprintf(stderr, "sim: MSR 0x%X is not declared by the processor model\n", index);
    std::abort();
  }

  std::array<uint64_t, kDeclared> values_ = {};
  std::array<bool, kDeclared> written_ = {};
};

}  // namespace sim
