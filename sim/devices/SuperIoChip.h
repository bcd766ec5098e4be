// A Super I/O chip behind an index/data port pair. The entry key written twice to the
// index port opens its configuration mode; index 0x07 selects the logical device whose
// registers (0x30 and up) the following indices reach; indices below 0x30 are global;
// the exit key 0xAA closes configuration mode. Outside configuration mode it ignores
// everything but the entry key.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

class SuperIoChip {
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

  bool configMode = false;
  uint8_t logicalDevice = 0;
  uint8_t index = 0;
  std::map<uint8_t, uint8_t> globalRegisters;
  std::map<uint8_t, std::map<uint8_t, uint8_t>> deviceRegisters;  // LDN to index to value

 private:
  uint16_t indexPort_;
  uint8_t entryKey_;
  int entryKeyCount_ = 0;
};

}  // namespace sim
