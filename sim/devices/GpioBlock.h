// The GPIO block at GPIOBASE: 64 bytes of 32-bit registers, reached with aligned 32-bit
// accesses only; remembers the last value written to each port.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"

namespace sim {

class GpioBlock : public Device {
 public:
  static constexpr uint32_t kSize = GPIO_BLOCK_SIZE;

  // Port to the last value written there, in port order.
  std::map<uint16_t, uint32_t> LastWritten() const {
    return std::map<uint16_t, uint32_t>(lastWritten_.begin(), lastWritten_.end());
  }
  bool NothingWritten() const { return lastWritten_.empty(); }

  void Reset() {
    registers_ = {};
    lastWritten_.clear();
  }

  bool Read(const Access& access, uint64_t* value) override {
    if (access.bytes != 4 || access.offset % 4 != 0) {
      return false;
    }
    *value = registers_[access.offset / 4];
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    if (access.bytes != 4 || access.offset % 4 != 0) {
      return false;
    }
    registers_[access.offset / 4] = static_cast<uint32_t>(value);
    auto port = static_cast<uint16_t>(access.address);
    for (auto& [written, last] : lastWritten_) {
      if (written == port) {
        last = static_cast<uint32_t>(value);
        return true;
      }
    }
    lastWritten_.push_back({port, static_cast<uint32_t>(value)});
    return true;
  }

 private:
  std::array<uint32_t, kSize / 4> registers_ = {};
  std::vector<std::pair<uint16_t, uint32_t>> lastWritten_;  // in the order first written
};

}  // namespace sim
