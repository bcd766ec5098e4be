// The chipset register block: 16 KiB of byte-addressed registers, so that narrow and
// unaligned accesses (the 32-bit access at 0x31FF) reach exactly the bytes they cover.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class ChipsetRegisterBlock {
 public:
  static constexpr uint32_t kSize = 0x4000;

  uint32_t Read(uint32_t offset, int bytes) const {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= uint32_t{bytes_[(offset + i) % kSize]} << (8 * i);
    }
    return value;
  }
  void Write(uint32_t offset, int bytes, uint32_t value) {
    for (int i = 0; i < bytes; ++i) {
      bytes_[(offset + i) % kSize] = static_cast<uint8_t>(value >> (8 * i));
    }
  }

 private:
  std::array<uint8_t, kSize> bytes_ = {};
};

}  // namespace sim
