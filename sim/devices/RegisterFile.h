// Byte-addressed registers, little-endian, as the PCI configuration space and the chipset
// register block hold them: a register file of `size` bytes made of units of `unit` bytes
// (a PCI function's 4 KiB), an access that runs past its unit's end wrapping to the unit's
// start. Bytes can be made to read back a fixed value whatever is written to them (writes
// still land behind them); the file lists what was written, so that a reset clears only
// that; a write or a read-back value that may change a watched dword changes Generation(),
// for decoders that read those registers.
//
// A device that is such a file at the offsets of its claim hands it to the registry
// (Device::Registers), which then reads and writes its bytes without a call.
//
//   sim::RegisterFile file(0x4000, 0x4000);
//   file.Write(0x31FF, 4, 0x11223344);   // an unaligned dword: 0x31FF to 0x3202
//   file.SetReadback(0x3E08, 2, 0xA5A5);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/devices/Device.h"

namespace sim {

class RegisterFile {
 public:
  // `size` and `unit` are powers of two, `unit` at most `size`. With `generation`, the
  // file counts its changes there, in a generation it shares with other devices.
  RegisterFile(uint32_t size, uint32_t unit);
  RegisterFile(uint32_t size, uint32_t unit, uint32_t& generation);
  RegisterFile(const RegisterFile&) = delete;
  RegisterFile& operator=(const RegisterFile&) = delete;

  // An offset at or past `size` is taken modulo `size`.
  uint32_t Read(uint32_t offset, int bytes) const {
    offset &= sizeMask_;
    // Without read-back values, a register within its unit is a plain load.
    if (!readsBack_ && WithinUnit(offset, bytes)) {
      return LoadRegister(&bytes_[offset], bytes);
    }
    return ReadBytes(offset, bytes);
  }
  void Write(uint32_t offset, int bytes, uint32_t value) {
    offset &= sizeMask_;
    if (!WithinUnit(offset, bytes)) {
      WriteBytes(offset, bytes, value);
      return;
    }
    if (watchesAny_ && (Watched(offset) || Watched(offset + bytes - 1))) {
      ++*generation_;
    }
    writtenDwords_.push_back(offset / 4);
    if ((offset & 3) + bytes > 4) {
      writtenDwords_.push_back(offset / 4 + 1);
    }
    StoreRegister(&bytes_[offset], bytes, value);
  }

  // The `bytes` bytes from `offset` (wrapping in its unit) always read as `value`.
  void SetReadback(uint32_t offset, int bytes, uint32_t value);

  // Writes that may change a byte of the dwords holding these bytes change Generation(),
  // as do read-back values and a reset that clears anything.
  void Watch(uint32_t offset, int bytes);
  const uint32_t* Generation() const { return generation_; }

  // Every byte zero again, no read-back values; the storage stays for the next boot.
  void Reset();

 private:
  struct Readback {
    uint32_t offset;
    uint8_t value;
  };
  bool WithinUnit(uint32_t offset, int bytes) const {
    return IsRegisterWidth(bytes) && (offset & unitMask_) + bytes <= unit_;
  }
  // The offset of the byte `i` bytes on from `offset`, wrapping in its unit.
  uint32_t Along(uint32_t offset, int i) const {
    return (offset & ~unitMask_) | ((offset + i) & unitMask_);
  }
  bool Watched(uint32_t offset) const { return (watched_[offset / 128] >> (offset / 4 % 32)) & 1; }
  uint32_t ReadBytes(uint32_t offset, int bytes) const;
  void WriteBytes(uint32_t offset, int bytes, uint32_t value);

  uint32_t size_;
  uint32_t sizeMask_;  // size_ - 1
  uint32_t unit_;
  uint32_t unitMask_;  // unit_ - 1
  std::unique_ptr<uint8_t[]> bytes_;
  // What was written since the reset: every byte outside these dwords is still zero.
  std::vector<uint32_t> writtenDwords_;
  std::vector<Readback> readbacks_;  // one entry a byte; the latest one counts
  bool readsBack_ = false;           // readbacks_ holds any
  std::vector<uint32_t> watched_;    // one bit a dword; empty while none is watched
  bool watchesAny_ = false;
  uint32_t ownGeneration_ = 0;
  uint32_t* generation_ = &ownGeneration_;
};

}  // namespace sim
