#include "SuperIoChip.h"

namespace sim {

void SuperIoChip::WriteIndex(uint8_t value) {
  if (!configMode) {
    entryKeyCount_ = value == entryKey_ ? entryKeyCount_ + 1 : 0;
    if (entryKeyCount_ == 2) {
      configMode = true;
      entryKeyCount_ = 0;
    }
    return;
  }
  if (value == kExitKey) {
    configMode = false;
    return;
  }
  index = value;
}

void SuperIoChip::WriteData(uint8_t value) {
  if (!configMode) {
    return;
  }
  if (index == kLogicalDeviceIndex) {
    logicalDevice = value;
    globalRegisters[index] = value;
  } else if (index < kFirstDeviceRegister) {
    globalRegisters[index] = value;
  } else {
    deviceRegisters[logicalDevice][index] = value;
  }
}

uint8_t SuperIoChip::ReadData() const {
  if (!configMode) {
    return 0xFF;
  }
  if (index < kFirstDeviceRegister) {
    auto found = globalRegisters.find(index);
    return found == globalRegisters.end() ? 0 : found->second;
  }
  auto device = deviceRegisters.find(logicalDevice);
  if (device == deviceRegisters.end()) {
    return 0;
  }
  auto found = device->second.find(index);
  return found == device->second.end() ? 0 : found->second;
}

}  // namespace sim
