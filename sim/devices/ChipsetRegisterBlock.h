// The chipset register block: 16 KiB of byte-addressed registers, so that narrow and
// unaligned accesses (the 32-bit access at 0x31FF) reach exactly the bytes they cover.
// It answers where RCBA places it while RCBA's enable bit is set. Bytes can be made to
// read back a fixed value whatever is written to them (writes still land behind them),
// so that a test can hand a read-modify-write a background.
//
//   rcrb.Write(0x01AA, 1, 0x20);              // preset before a run
//   rcrb.SetReadback(0x3E08, 2, 0xA5A5);      // every read of these bytes: 0xA5A5
#pragma once

#include <cstdint>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"
#include "sim/devices/RegisterFile.h"

namespace sim {

class ChipsetRegisterBlock : public Device {
 public:
  static constexpr uint32_t kSize = RCRB_SIZE;

  // An offset at or past the block's end is taken modulo its size.
  uint32_t Read(uint32_t offset, int bytes) const { return registers_.Read(offset, bytes); }
  void Write(uint32_t offset, int bytes, uint32_t value) { registers_.Write(offset, bytes, value); }
  void SetReadback(uint32_t offset, int bytes, uint32_t value) {
    registers_.SetReadback(offset, bytes, value);
  }

  // Every byte zero again, no read-back values.
  void Reset() { registers_.Reset(); }

  bool Read(const Access& access, uint64_t* value) override {
    *value = Read(access.offset, access.bytes);
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    Write(access.offset, access.bytes, static_cast<uint32_t>(value));
    return true;
  }
  RegisterFile* Registers() override { return &registers_; }

 private:
  // An access that runs past the block's end wraps to its start.
  RegisterFile registers_{kSize, kSize};
};

}  // namespace sim
