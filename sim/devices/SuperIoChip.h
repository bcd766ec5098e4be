// A Super I/O chip behind an index/data port pair, 8-bit accesses only. The entry key
// written twice to the index port opens its configuration mode; index 0x07 selects the
// logical device whose registers (0x30 and up) the following indices reach; indices below
// 0x30 are global; the exit key 0xAA closes configuration mode. Outside configuration
// mode it ignores everything but the entry key. The index port cannot be read.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/Device.h"

namespace sim {

class SuperIoChip : public Device {
 public:
  static constexpr uint8_t kExitKey = 0xAA;
  static constexpr uint8_t kLogicalDeviceIndex = 0x07;
  static constexpr uint8_t kFirstDeviceRegister = 0x30;

  SuperIoChip(uint16_t indexPort, uint8_t entryKey) : indexPort_(indexPort), entryKey_(entryKey) {}

  uint16_t IndexPort() const { return indexPort_; }
  uint16_t DataPort() const { return indexPort_ + 1; }

  void WriteIndex(uint8_t value);
  void WriteData(uint8_t value);
  uint8_t ReadData() const;

  // What was written, by index; the logical devices' registers by device number first.
  std::map<uint8_t, uint8_t> GlobalRegisters() const;
  std::map<uint8_t, std::map<uint8_t, uint8_t>> DeviceRegisters() const;

  // Out of configuration mode, nothing written.
  void Reset();

  bool Read(const Access& access, uint64_t* value) override;
  bool Write(const Access& access, uint64_t value) override;

  bool configMode = false;
  uint8_t logicalDevice = 0;
  uint8_t index = 0;

 private:
  struct DeviceRegister {
    uint8_t logicalDevice;
    uint8_t index;
    uint8_t value;
  };

  uint16_t indexPort_;
  uint8_t entryKey_;
  int entryKeyCount_ = 0;
  std::array<uint8_t, kFirstDeviceRegister> global_ = {};
  std::bitset<kFirstDeviceRegister> globalWritten_;
  std::vector<DeviceRegister> deviceRegisters_;
};

}  // namespace sim
