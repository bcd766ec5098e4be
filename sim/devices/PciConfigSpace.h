// Bus 0's PCI configuration space, reached by the MMCONFIG window and by CF8/CFC
// mechanism #1 alike. Each function holds 4 KiB of byte-addressed registers, created
// when first touched; a register can be made to read back a fixed value whatever is
// written to it (writes still land behind it).
//
//   pci.SetReadback32(sim::kLpcBridge, 0xF0, 0xFED2'0001);  // the block moves there
//   pci.SetReadback(fn, 0x80, 2, 0xA5A5);                    // a background for a mask test
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace sim {

// Device 0 to 31, function 0 to 7, as the bus numbers them.
struct PciFunction {
  uint8_t device;
  uint8_t function;
  bool operator<(const PciFunction& other) const {
    return device != other.device ? device < other.device : function < other.function;
  }
};

constexpr PciFunction kLpcBridge = {31, 0};
constexpr PciFunction kHostBridge = {0, 0};

class PciConfigSpace {
 public:
  static constexpr uint32_t kFunctionSize = 0x1000;

  // Little-endian access of 1, 2 or 4 bytes within one function's space.
  uint32_t Read(PciFunction fn, uint32_t reg, int bytes) const;
  void Write(PciFunction fn, uint32_t reg, int bytes, uint32_t value);

  // The `bytes` bytes from `reg` always read as `value` (little-endian).
  void SetReadback(PciFunction fn, uint32_t reg, int bytes, uint32_t value);
  // A 32-bit register that always reads `value`.
  void SetReadback32(PciFunction fn, uint32_t reg, uint32_t value) {
    SetReadback(fn, reg, 4, value);
  }

  // The function's raw bytes, for the report; null when never touched.
  const uint8_t* Bytes(PciFunction fn) const;

 private:
  uint8_t ReadByte(PciFunction fn, uint32_t reg) const;
  static size_t Slot(PciFunction fn) { return (fn.device & 31u) * 8u + (fn.function & 7u); }

  // One slot per function, so that an access finds its function without a search.
  std::array<std::unique_ptr<uint8_t[]>, 32 * 8> functions_;
  std::map<PciFunction, std::map<uint32_t, uint8_t>> readbacks_;  // register byte to value
};

}  // namespace sim
