// Bus 0's PCI configuration space, reached by the MMCONFIG window and by CF8/CFC
// mechanism #1 alike: the device that claims the PciConfig space for bus 0. Each function
// holds 4 KiB of byte-addressed registers; a register can be made to read back a fixed
// value whatever is written to it (writes still land behind it).
//
//   pci.SetReadback32(sim::kLpcBridge, RCBA, 0xFED2'0001);  // the block moves there
//   pci.SetReadback(fn, 0x80, 2, 0xA5A5);                   // a background for a mask test
#pragma once

#include <cstdint>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"
#include "sim/devices/RegisterFile.h"

namespace sim {

// Device 0 to 31, function 0 to 7, as the bus numbers them.
struct PciFunction {
  uint8_t device;
  uint8_t function;
  bool operator<(const PciFunction& other) const {
    return device != other.device ? device < other.device : function < other.function;
  }
};

constexpr PciFunction kLpcBridge = {LPC_BRIDGE.Device, LPC_BRIDGE.Function};
constexpr PciFunction kHostBridge = {HOST_BRIDGE.Device, HOST_BRIDGE.Function};

// What the host bridge's TOLUD holds at power-on: low usable memory up to 0x7F000000.
constexpr uint16_t kToludAtPowerOn = 0x7F01;

class PciConfigSpace : public Device {
 public:
  static constexpr uint32_t kFunctionSize = 0x1000;
  static constexpr uint32_t kBusSize = 32 * 8 * kFunctionSize;  // one bus: 1 MiB

  PciConfigSpace() : registers_(kBusSize, kFunctionSize) {}
  // DecodeGeneration() is `generation`, shared with the board's other decoders' devices.
  explicit PciConfigSpace(uint32_t& generation) : registers_(kBusSize, kFunctionSize, generation) {}

  // Little-endian access of 1, 2 or 4 bytes within one function's space.
  uint32_t Read(PciFunction fn, uint32_t reg, int bytes) const {
    return registers_.Read(At(fn, reg), bytes);
  }
  void Write(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
    registers_.Write(At(fn, reg), bytes, value);
  }

  // The `bytes` bytes from `reg` always read as `value` (little-endian).
  void SetReadback(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
    registers_.SetReadback(At(fn, reg), bytes, value);
  }
  // A 32-bit register that always reads `value`.
  void SetReadback32(PciFunction fn, uint32_t reg, uint32_t value) {
    SetReadback(fn, reg, 4, value);
  }

  // Every register zero again, no read-back values; the storage stays for the next boot.
  void Reset() { registers_.Reset(); }

  // The registers that decoders of this space read (the LPC bridge's windows): a write, a
  // read-back value or a reset that may have changed one of them changes
  // DecodeGeneration(), so that what a decoder found stays true while it does not change.
  // A watched register is watched by the dword.
  void WatchForDecoders(PciFunction fn, uint32_t reg, int bytes) {
    registers_.Watch(At(fn, reg), bytes);
  }
  const uint32_t* DecodeGeneration() const { return registers_.Generation(); }

  // The device side: an address in bus 0's configuration space, device << 15 | function
  // << 12 | register, which is also where the register lies in the file.
  bool Read(const Access& access, uint64_t* value) override {
    *value = registers_.Read(access.offset, access.bytes);
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    registers_.Write(access.offset, access.bytes, static_cast<uint32_t>(value));
    return true;
  }
  RegisterFile* Registers() override { return &registers_; }

 private:
  // The function's register `reg`, wrapping within the function.
  static uint32_t At(PciFunction fn, uint32_t reg) {
    return ((fn.device & 31u) * 8u + (fn.function & 7u)) * kFunctionSize + reg % kFunctionSize;
  }

  RegisterFile registers_;
};

}  // namespace sim
