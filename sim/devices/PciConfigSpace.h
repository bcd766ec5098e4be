// Bus 0's PCI configuration space, reached by the MMCONFIG window and by CF8/CFC
// mechanism #1 alike: the device that claims the PciConfig space for bus 0. Each function
// holds 4 KiB of byte-addressed registers; a register can be made to read back a fixed
// value whatever is written to it (writes still land behind it).
//
//   pci.SetReadback32(sim::kLpcBridge, RCBA, 0xFED2'0001);  // the block moves there
//   pci.SetReadback(fn, 0x80, 2, 0xA5A5);                   // a background for a mask test
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"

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

  // Little-endian access of 1, 2 or 4 bytes within one function's space.
  uint32_t Read(PciFunction fn, uint32_t reg, int bytes) const {
    return ReadAt(Slot(fn), reg, bytes);
  }
  void Write(PciFunction fn, uint32_t reg, int bytes, uint32_t value);

  // The `bytes` bytes from `reg` always read as `value` (little-endian).
  void SetReadback(PciFunction fn, uint32_t reg, int bytes, uint32_t value);
  // A 32-bit register that always reads `value`.
  void SetReadback32(PciFunction fn, uint32_t reg, uint32_t value) {
    SetReadback(fn, reg, 4, value);
  }

  // The function's raw bytes, for the report; null when not touched since the reset.
  const uint8_t* Bytes(PciFunction fn) const;

  // Every register zero again, no read-back values; the storage stays for the next boot.
  void Reset();

  // The registers that decoders of this space read (the LPC bridge's windows): a write, a
  // read-back value or a reset that may have changed one of them changes
  // DecodeGeneration(), so that what a decoder found stays true while it does not change.
  // A watched register is watched by the dword.
  void WatchForDecoders(PciFunction fn, uint32_t reg, int bytes);
  const uint32_t* DecodeGeneration() const { return &decodeGeneration_; }

  // The device side: an address in bus 0's configuration space, device << 15 | function
  // << 12 | register, so that its bits above the register are the function's slot.
  bool Read(const Access& access, uint64_t* value) override {
    *value = ReadAt(SlotAt(access.offset), access.offset & 0xFFF, access.bytes);
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    WriteAt(SlotAt(access.offset), access.offset & 0xFFF, access.bytes,
            static_cast<uint32_t>(value));
    return true;
  }

 private:
  struct Readback {
    uint16_t slot;
    uint16_t reg;
    uint8_t value;
  };
  struct Written {
    uint16_t slot;
    uint16_t reg;
    uint8_t bytes;
  };
  uint32_t ReadAt(size_t slot, uint32_t reg, int bytes) const {
    // Without read-back values, an access within the function is a plain little-endian load.
    if (readbacks_.empty() && IsRegisterWidth(bytes) && reg + bytes <= kFunctionSize) {
      const uint8_t* space = functions_[slot].get();
      return space == nullptr ? 0 : LoadRegister(space + reg, bytes);
    }
    return ReadBytes(slot, reg, bytes);
  }
  // A register of a function already in use: a plain little-endian store, listed for the
  // reset. Anything else takes the long way.
  void WriteAt(size_t slot, uint32_t reg, int bytes, uint32_t value) {
    uint8_t* space = functions_[slot].get();
    if (space == nullptr || !IsRegisterWidth(bytes) || reg + bytes > kFunctionSize) {
      WriteBytes(slot, reg, bytes, value);
      return;
    }
    touched_[slot] = true;
    if (watches_[slot] != 0) {
      NoteWatched(slot, reg, bytes);
    }
    written_.push_back(
        {static_cast<uint16_t>(slot), static_cast<uint16_t>(reg), static_cast<uint8_t>(bytes)});
    StoreRegister(space + reg, bytes, value);
  }
  void WriteBytes(size_t slot, uint32_t reg, int bytes, uint32_t value);
  // Changes the decode generation when the bytes written reach a watched dword.
  void NoteWatched(size_t slot, uint32_t reg, int bytes);
  uint8_t ReadByte(size_t slot, uint32_t reg) const;
  uint32_t ReadBytes(size_t slot, uint32_t reg, int bytes) const;
  static size_t SlotAt(uint32_t offset) { return (offset >> 12) & 0xFF; }
  uint8_t* Space(size_t slot);
  static size_t Slot(PciFunction fn) { return (fn.device & 31u) * 8u + (fn.function & 7u); }

  // One slot per function, so that an access finds its function without a search. A
  // function's 4 KiB come when it is first written and stay; the writes since the reset
  // are listed, so that a reset clears only what was written.
  std::array<std::unique_ptr<uint8_t[]>, 32 * 8> functions_;
  std::array<bool, 32 * 8> touched_ = {};
  std::vector<Written> written_;
  std::vector<Readback> readbacks_;  // one entry a byte; the latest one counts
  // The watched dwords of each function, one bit a dword: 0 for a function with none,
  // else the index in watchedDwords_ plus one.
  std::array<uint8_t, 32 * 8> watches_ = {};
  std::vector<std::array<uint32_t, kFunctionSize / 4 / 32>> watchedDwords_;
  uint32_t decodeGeneration_ = 0;
};

}  // namespace sim
