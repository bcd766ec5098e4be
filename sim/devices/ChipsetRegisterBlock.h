// The chipset register block: 16 KiB of byte-addressed registers, so that narrow and
// unaligned accesses (the 32-bit access at 0x31FF) reach exactly the bytes they cover.
// It answers where RCBA places it while RCBA's enable bit is set. Bytes can be made to
// read back a fixed value whatever is written to them (writes still land behind them),
// so that a test can hand a read-modify-write a background.
//
//   rcrb.Write(0x01AA, 1, 0x20);              // preset before a run
//   rcrb.SetReadback(0x3E08, 2, 0xA5A5);      // every read of these bytes: 0xA5A5
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"

namespace sim {

class ChipsetRegisterBlock : public Device {
 public:
  static constexpr uint32_t kSize = RCRB_SIZE;

  uint32_t Read(uint32_t offset, int bytes) const {
    // Without read-back values, an access inside the block is a plain little-endian load.
    if (readbacks_.empty() && IsRegisterWidth(bytes) && offset + bytes <= kSize) {
      return LoadRegister(&bytes_[offset], bytes);
    }
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= uint32_t{ReadByte((offset + i) % kSize)} << (8 * i);
    }
    return value;
  }
  void Write(uint32_t offset, int bytes, uint32_t value) {
    written_.push_back({static_cast<uint16_t>(offset % kSize), static_cast<uint8_t>(bytes)});
    if (IsRegisterWidth(bytes) && offset + bytes <= kSize) {
      StoreRegister(&bytes_[offset], bytes, value);
      return;
    }
    for (int i = 0; i < bytes; ++i) {
      bytes_[(offset + i) % kSize] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  void SetReadback(uint32_t offset, int bytes, uint32_t value) {
    for (int i = 0; i < bytes; ++i) {
      readbacks_.push_back(
          {static_cast<uint16_t>((offset + i) % kSize), static_cast<uint8_t>(value >> (8 * i))});
    }
  }

  // Every byte zero again, no read-back values.
  void Reset() {
    for (const Written& w : written_) {
      if (IsRegisterWidth(w.bytes) && w.offset + w.bytes <= kSize) {
        StoreRegister(&bytes_[w.offset], w.bytes, 0);
        continue;
      }
      for (int i = 0; i < w.bytes; ++i) {
        bytes_[(w.offset + i) % kSize] = 0;
      }
    }
    written_.clear();
    readbacks_.clear();
  }

  bool Read(const Access& access, uint64_t* value) override {
    *value = Read(static_cast<uint32_t>(access.offset), access.bytes);
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    Write(static_cast<uint32_t>(access.offset), access.bytes, static_cast<uint32_t>(value));
    return true;
  }

 private:
  struct Readback {
    uint16_t offset;
    uint8_t value;
  };
  struct Written {
    uint16_t offset;
    uint8_t bytes;
  };
  uint8_t ReadByte(uint32_t at) const {
    for (auto it = readbacks_.rbegin(); it != readbacks_.rend(); ++it) {
      if (it->offset == at) {
        return it->value;
      }
    }
    return bytes_[at];
  }

  std::array<uint8_t, kSize> bytes_ = {};
  std::vector<Written> written_;     // since the reset, so that a reset clears only those
  std::vector<Readback> readbacks_;  // one entry a byte; the latest one counts
};

}  // namespace sim
