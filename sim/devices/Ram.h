// Sparse, byte-addressed RAM below the MMCONFIG window, for memory tests with faults.
// Bytes never written read as zero; a stuck word (the aligned 32-bit word holding the
// address given) always reads its value, whatever is written; writes to a read-only
// range are ignored, byte by byte. Read and Write are the device side: not traced.
//
//   board.ram.AddStuckWord(0x1000008, 0x5A5A5A5B);   // one bit stuck at 1
//   board.ram.AddReadOnly(0x2000000, 0x100000);       // 1 MiB that ignores writes
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace sim {

class Ram {
 public:
  static constexpr uint64_t kLimit = 0xE000'0000;  // the MMCONFIG window starts here

  static bool Claims(uint32_t address, int bytes) { return uint64_t{address} + bytes <= kLimit; }

  uint32_t Read(uint32_t address, int bytes) const;
  void Write(uint32_t address, int bytes, uint32_t value);

  void AddStuckWord(uint32_t address, uint32_t value) { stuck_[address & ~3u] = value; }
  void AddReadOnly(uint64_t start, uint64_t length) { readOnly_.push_back({start, length}); }

 private:
  struct Range {
    uint64_t start;
    uint64_t length;
  };
  // Memory is held in 4 KiB pages, created when first written.
  static constexpr uint32_t kPageSize = 0x1000;
  using Page = std::array<uint8_t, kPageSize>;

  uint8_t ReadByte(uint32_t address) const;
  bool IsReadOnly(uint32_t address) const;
  const Page* FindPage(uint32_t address) const;
  Page& PageOf(uint32_t address);

  std::unordered_map<uint32_t, std::unique_ptr<Page>> pages_;  // by address / kPageSize
  std::unordered_map<uint32_t, uint32_t> stuck_;
  std::vector<Range> readOnly_;
};

}  // namespace sim
