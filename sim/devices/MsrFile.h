// The processor's model-specific registers: only the MSRs the processor model declares
// (the fixed-range MTRRs) exist. The file claims the indexes from the first to the last of
// them for 64-bit accesses and refuses the undeclared ones in between, so a write to any
// undeclared index is unclaimed; asking for the value of an undeclared MSR stops the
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
#include "sim/devices/Device.h"

namespace sim {

class MsrFile final : public Device {
 public:
  static constexpr size_t kDeclared = std::size(mFixedMtrrs);

  static constexpr uint32_t kFirst = IA32_MTRR_FIX64K_00000;
  static constexpr uint32_t kLast = IA32_MTRR_FIX4K_F8000;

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
    std::optional<size_t> slot = Declared(static_cast<uint32_t>(access.address));
    if (!slot) return false;
    *value = values_[*slot];
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    std::optional<size_t> slot = Declared(static_cast<uint32_t>(access.address));
    if (!slot) return false;
    values_[*slot] = value;
    written_[*slot] = true;
    return true;
  }

 private:
  // Each index from the first declared MSR to the last: its slot plus one, 0 where the
  // processor declares none.
  static constexpr std::array<uint8_t, kLast - kFirst + 1> kSlots = [] {
    std::array<uint8_t, kLast - kFirst + 1> slots = {};
    for (size_t i = 0; i < kDeclared; ++i) {
      slots[mFixedMtrrs[i].Msr - kFirst] = static_cast<uint8_t>(i + 1);
    }
    return slots;
  }();
  static std::optional<size_t> Declared(uint32_t index) {
    if (index < kFirst || index > kLast || kSlots[index - kFirst] == 0) {
      return std::nullopt;
    }
    return kSlots[index - kFirst] - 1u;
  }
  static size_t SlotOf(uint32_t index) {
    if (std::optional<size_t> slot = Declared(index)) {
      return *slot;
    }
    std::fprintf(stderr, "sim: MSR 0x%X is not declared by the processor model\n", index);
    std::abort();
  }

  std::array<uint64_t, kDeclared> values_ = {};
  std::array<bool, kDeclared> written_ = {};
};

}  // namespace sim
