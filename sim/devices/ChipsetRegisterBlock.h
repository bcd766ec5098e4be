// The chipset register block: 16 KiB of byte-addressed registers, so that narrow and
// unaligned accesses (the 32-bit access at 0x31FF) reach exactly the bytes they cover.
// Bytes can be made to read back a fixed value whatever is written to them (writes
// still land behind them), so that a test can hand a read-modify-write a background.
//
//   rcrb.Write(0x01AA, 1, 0x20);              // preset before a run
//   rcrb.SetReadback(0x3E08, 2, 0xA5A5);      // every read of these bytes: 0xA5A5
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>

namespace sim {

class ChipsetRegisterBlock {
 public:
  static constexpr uint32_t kSize = 0x4000;

  uint32_t Read(uint32_t offset, int bytes) const {
    // Without read-back values, a 32-bit access inside the block is a plain little-endian
    // load.
    if (readbacks_.empty() && bytes == 4 && offset + bytes <= kSize) {
      uint32_t word;
      std::memcpy(&word, &bytes_[offset], 4);
      return word;
    }
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      uint32_t at = (offset + i) % kSize;
      auto readback = readbacks_.find(at);
      uint8_t byte = readback != readbacks_.end() ? readback->second : bytes_[at];
      value |= uint32_t{byte} << (8 * i);
    }
    return value;
  }
  void Write(uint32_t offset, int bytes, uint32_t value) {
    for (int i = 0; i < bytes; ++i) {
      bytes_[(offset + i) % kSize] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  void SetReadback(uint32_t offset, int bytes, uint32_t value) {
    for (int i = 0; i < bytes; ++i) {
      readbacks_[(offset + i) % kSize] = static_cast<uint8_t>(value >> (8 * i));
    }
  }

 private:
  std::array<uint8_t, kSize> bytes_ = {};
  std::map<uint32_t, uint8_t> readbacks_;  // byte offset to the value it reads
};

}  // namespace sim
