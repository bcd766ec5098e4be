// The GPIO block at GPIOBASE: 64 bytes of 32-bit registers, reached with aligned 32-bit
// accesses only; remembers the last value written to each port. GP_LVL and GP_LVL2 read the
// input levels at the pins GP_IO_SEL and GP_IO_SEL2 make inputs, the written level at the
// others. A board without the block (present false) answers nothing: every access is
// unclaimed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"

namespace sim {

class GpioBlock final : public Device {
 public:
  static constexpr uint32_t kSize = GPIO_BLOCK_SIZE;

  // Port to the last value written there, in port order.
  std::map<uint16_t, uint32_t> LastWritten() const {
    std::map<uint16_t, uint32_t> last;
    for (const auto& [port, value] : writes_) {
      last[port] = value;
    }
    return last;
  }
  bool NothingWritten() const { return writes_.empty(); }

  bool present = true;
  uint32_t inputs = 0;   // GP_LVL at the input pins
  uint32_t inputs2 = 0;  // GP_LVL2 at the input pins

  void Reset() {
    registers_ = {};
    writes_.clear();
    present = true;
    inputs = 0;
    inputs2 = 0;
  }
  // A register's value at power-on (a strap), before the module runs.
  void SetPowerOn(uint32_t offset, uint32_t value) { registers_[offset / 4 % (kSize / 4)] = value; }

  bool Read(const Access& access, uint64_t* value) override {
    if (!present || access.bytes != 4 || access.offset % 4 != 0) {
      return false;
    }
    uint32_t reg = registers_[access.offset / 4];
    if (access.offset == GP_LVL) {
      uint32_t in = registers_[GP_IO_SEL / 4];
      reg = (reg & ~in) | (inputs & in);
    } else if (access.offset == GP_LVL2) {
      uint32_t in = registers_[GP_IO_SEL2 / 4];
      reg = (reg & ~in) | (inputs2 & in);
    }
    *value = reg;
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    if (!present || access.bytes != 4 || access.offset % 4 != 0) {
      return false;
    }
    registers_[access.offset / 4] = static_cast<uint32_t>(value);
    writes_.push_back({static_cast<uint16_t>(access.address), static_cast<uint32_t>(value)});
    return true;
  }

 private:
  std::array<uint32_t, kSize / 4> registers_ = {};
  std::vector<std::pair<uint16_t, uint32_t>> writes_;  // port and value, in the order written
};

}  // namespace sim
