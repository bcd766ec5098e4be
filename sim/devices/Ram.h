// Sparse RAM of 32-bit words below the MMCONFIG window. Words never written read as
// zero; a stuck word always reads its value; writes to a read-only range are ignored.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sim {

class Ram {
 public:
  static constexpr uint64_t kLimit = 0xE000'0000;  // the MMCONFIG window starts here

  static bool Claims(uint32_t address, int bytes) { return uint64_t{address} + bytes <= kLimit; }

  uint32_t Read(uint32_t address, int bytes) const;
  void Write(uint32_t address, int bytes, uint32_t value);

  void AddStuckWord(uint32_t address, uint32_t value) { stuck_[address] = value; }
  void AddReadOnly(uint64_t start, uint64_t length) { readOnly_.push_back({start, length}); }

 private:
  struct Range {
    uint64_t start;
    uint64_t length;
  };
  uint8_t ReadByte(uint32_t address) const;
  bool IsReadOnly(uint32_t address) const;

  std::unordered_map<uint32_t, uint8_t> bytes_;
  std::unordered_map<uint32_t, uint32_t> stuck_;
  std::vector<Range> readOnly_;
};

}  // namespace sim
