#include "SuperIoChip.h"

namespace sim {

void SuperIoChip::Configure(bool present, uint16_t indexPort, uint8_t entryKey) {
  present_ = present;
  indexPort_ = indexPort;
  entryKey_ = entryKey;
  ++generation_;
}

bool SuperIoChip::WriteIndex(uint8_t value) {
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

bool SuperIoChip::WriteData(uint8_t value) {
  if (!configMode) {
    return false;
  }
  if (index < kFirstDeviceRegister) {
    if (index == kLogicalDeviceIndex) {
      logicalDevice = value;
    }
    global_[index] = value;
    globalWritten_.set(index);
    return true;
  }
  for (DeviceRegister& reg : deviceRegisters_) {
    if (reg.logicalDevice == logicalDevice && reg.index == index) {
      reg.value = value;
      return true;
    }
  }
  deviceRegisters_.push_back({logicalDevice, index, value});
  return true;
}

uint8_t SuperIoChip::ReadData() const {
  if (!configMode) {
    return 0xFF;
  }
  if (index < kFirstDeviceRegister) {
    return globalWritten_.test(index) ? global_[index] : 0;
  }
  for (const DeviceRegister& reg : deviceRegisters_) {
    if (reg.logicalDevice == logicalDevice && reg.index == index) {
      return reg.value;
    }
  }
  return 0;
}

std::map<uint8_t, uint8_t> SuperIoChip::GlobalRegisters() const {
  std::map<uint8_t, uint8_t> registers;
  for (size_t i = 0; i < kFirstDeviceRegister; ++i) {
    if (globalWritten_.test(i)) {
      registers[static_cast<uint8_t>(i)] = global_[i];
    }
  }
  return registers;
}

std::map<uint8_t, std::map<uint8_t, uint8_t>> SuperIoChip::DeviceRegisters() const {
  std::map<uint8_t, std::map<uint8_t, uint8_t>> registers;
  for (const DeviceRegister& reg : deviceRegisters_) {
    registers[reg.logicalDevice][reg.index] = reg.value;
  }
  return registers;
}

void SuperIoChip::Reset() {
  configMode = false;
  logicalDevice = 0;
  index = 0;
  entryKeyCount_ = 0;
  global_ = {};
  globalWritten_.reset();
  deviceRegisters_.clear();
  // Where a scenario did not move it, its claim stays placed.
  if (!present_ || indexPort_ != defaultIndexPort_ || entryKey_ != defaultEntryKey_) {
    Configure(true, defaultIndexPort_, defaultEntryKey_);
  }
}

bool SuperIoChip::Read(const Access& access, uint64_t* value) {
  if (access.offset != 1) {
    return false;  // the index port is write-only
  }
  *value = ReadData();
  return true;
}

bool SuperIoChip::Write(const Access& access, uint64_t value) {
  if (access.offset == 0) {
    return WriteIndex(static_cast<uint8_t>(value));
  }
  return WriteData(static_cast<uint8_t>(value));
}

}  // namespace sim
