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

#include "module/platform/RegisterMap.h"
#include "sim/RunBounds.h"
#include "sim/devices/Device.h"

namespace sim {

class Ram : public Device {
 public:
  static constexpr uint64_t kLimit = PcieConfigBase;  // the MMCONFIG window starts here

  uint32_t Read(uint32_t address, int bytes) const;
  void Write(uint32_t address, int bytes, uint32_t value);

  bool Read(const Access& access, uint64_t* value) override {
    *value = Read(static_cast<uint32_t>(access.address), access.bytes);
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    Write(static_cast<uint32_t>(access.address), access.bytes, static_cast<uint32_t>(value));
    return true;
  }

  // Nothing written, no faults.
  void Reset() {
    // An empty map's clear() still clears its buckets.
    if (!pages_.empty()) pages_.clear();
    if (!stuck_.empty()) stuck_.clear();
    readOnly_.clear();
  }

  void AddStuckWord(uint32_t address, uint32_t value) { stuck_[address & ~3u] = value; }
  void AddReadOnly(uint64_t start, uint64_t length) { readOnly_.push_back({start, length}); }

  // 4 KiB pages written so far: what the RAM holds.
  size_t PageCount() const { return pages_.size(); }
  // The run's bounds, when the RAM is a board's: a page past `ramPages` sets *boundCrossed.
  const RunBounds* bounds = nullptr;
  bool* boundCrossed = nullptr;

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
