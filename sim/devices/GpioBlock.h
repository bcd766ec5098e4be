// The GPIO block at GPIOBASE: 64 bytes of 32-bit registers; remembers the last value
// written to each port.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace sim {

class GpioBlock {
 public:
  static constexpr uint32_t kSize = 0x40;

  bool Read(uint32_t offset, int bytes, uint32_t* value) const {
    if (bytes != 4 || offset % 4 != 0) {
      return false;
    }
    *value = registers_[offset / 4];
    return true;
  }
  bool Write(uint16_t port, uint32_t offset, int bytes, uint32_t value) {
    if (bytes != 4 || offset % 4 != 0) {
      return false;
    }
    registers_[offset / 4] = value;
    lastWritten[port] = value;
    return true;
  }

  std::map<uint16_t, uint32_t> lastWritten;  // port to last value written

 private:
  std::array<uint32_t, kSize / 4> registers_ = {};
};

}  // namespace sim
