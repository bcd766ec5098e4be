// A Super I/O chip behind an index/data port pair, 8-bit accesses only. The entry key
// written twice to the index port opens its configuration mode; index 0x07 selects the
// logical device whose registers (0x30 and up) the following indices reach; indices below
// 0x30 are global; the exit key 0xAA closes configuration mode. Outside configuration
// mode it takes nothing but the entry key: any other write is refused, so that the trace
// and the report show it as an unclaimed access. The index port cannot be read. A scenario
// says which chips exist, at which index ports and with which entry keys; an absent chip
// claims no port.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/devices/Device.h"

namespace sim {

class SuperIoChip final : public Device {
 public:
  static constexpr uint8_t kExitKey = 0xAA;
  static constexpr uint8_t kLogicalDeviceIndex = 0x07;
  static constexpr uint8_t kFirstDeviceRegister = 0x30;

  // The chip counts its moves in `generation`, which it may share with other devices (a
  // board's chips and decode registers share one, so that the registry follows one).
  SuperIoChip(uint16_t indexPort, uint8_t entryKey, uint32_t& generation)
      : indexPort_(indexPort),
        entryKey_(entryKey),
        defaultIndexPort_(indexPort),
        defaultEntryKey_(entryKey),
        generation_(generation) {}

  uint16_t IndexPort() const { return indexPort_; }
  uint16_t DataPort() const { return indexPort_ + 1; }
  uint8_t EntryKey() const { return entryKey_; }
  bool Present() const { return present_; }

  // Where the chip answers, or nothing when the board has no such chip.
  void Configure(bool present, uint16_t indexPort, uint8_t entryKey);
  std::optional<uint32_t> Window() const {
    return present_ ? std::optional<uint32_t>(indexPort_) : std::nullopt;
  }
  // Changes whenever Configure() or Reset() may have moved the chip (or another
  // device that shares the generation).
  const uint32_t* Generation() const { return &generation_; }

  // False for a write the chip does not take (outside configuration mode).
  bool WriteIndex(uint8_t value) {
    if (!configMode) {
      if (value != entryKey_) {
        entryKeyCount_ = 0;
        return false;
      }
      if (++entryKeyCount_ == 2) {
        configMode = true;
        entryKeyCount_ = 0;
      }
      return true;
    }
    if (value == kExitKey) {
      configMode = false;
      return true;
    }
    index = value;
    return true;
  }
  bool WriteData(uint8_t value) {
    if (!configMode) {
      return false;
    }
    if (index >= kFirstDeviceRegister) {
      WriteDeviceRegister(value);
      return true;
    }
    if (index == kLogicalDeviceIndex) {
      logicalDevice = value;
    }
    global_[index] = value;
    globalWritten_.set(index);
    return true;
  }
  uint8_t ReadData() const {
    if (!configMode) {
      return 0xFF;
    }
    if (index >= kFirstDeviceRegister) {
      return ReadDeviceRegister();
    }
    return globalWritten_.test(index) ? global_[index] : 0;
  }

  // What was written, by index; the logical devices' registers by device number first.
  std::map<uint8_t, uint8_t> GlobalRegisters() const;
  std::map<uint8_t, std::map<uint8_t, uint8_t>> DeviceRegisters() const;

  // Out of configuration mode, nothing written, at its first port with its first key.
  void Reset();

  bool Read(const Access& access, uint64_t* value) override {
    if (access.offset != 1) {
      return false;  // the index port is write-only
    }
    *value = ReadData();
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    if (access.offset == 0) {
      return WriteIndex(static_cast<uint8_t>(value));
    }
    return WriteData(static_cast<uint8_t>(value));
  }

  bool configMode = false;
  uint8_t logicalDevice = 0;
  uint8_t index = 0;

 private:
  // The selected logical device's register at the index.
  void WriteDeviceRegister(uint8_t value);
  uint8_t ReadDeviceRegister() const;

  struct DeviceRegister {
    uint8_t logicalDevice;
    uint8_t index;
    uint8_t value;
  };

  uint16_t indexPort_;
  uint8_t entryKey_;
  uint16_t defaultIndexPort_;
  uint8_t defaultEntryKey_;
  bool present_ = true;
  uint32_t& generation_;
  int entryKeyCount_ = 0;
  std::array<uint8_t, kFirstDeviceRegister> global_ = {};
  std::bitset<kFirstDeviceRegister> globalWritten_;
  std::vector<DeviceRegister> deviceRegisters_;
};

}  // namespace sim
