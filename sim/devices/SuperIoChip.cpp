/*
 * Holds the device registers as a flat list with one entry per logical device and index, searched
 * linearly, beside the global registers' array and its written bits. The header's inline port
 * handlers decode the accesses and come here for the selected device register. Moving the chip
 * counts up the shared generation.
 */
#include "SuperIoChip.h"

namespace sim {

// Leaves configuration mode and the registers as they are.
void SuperIoChip::Configure(bool present, uint16_t indexPort, uint8_t entryKey) {
  present_ = present;
  indexPort_ = indexPort;
  entryKey_ = entryKey;
  ++generation_;
}

void SuperIoChip::WriteDeviceRegister(uint8_t value) {
  for (DeviceRegister& reg : deviceRegisters_) {
    if (reg.logicalDevice == logicalDevice && reg.index == index) {
      reg.value = value;
      return;
    }
  }
  deviceRegisters_.push_back({logicalDevice, index, value});
}

uint8_t SuperIoChip::ReadDeviceRegister() const {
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
  // A single entry key from before the reset must not pair with one after it.
  entryKeyCount_ = 0;
  global_ = {};
  globalWritten_.reset();
  deviceRegisters_.clear();
  // Where a scenario did not move it, its claim stays placed.
  if (!present_ || indexPort_ != defaultIndexPort_ || entryKey_ != defaultEntryKey_) {
    Configure(true, defaultIndexPort_, defaultEntryKey_);
  }
}

}  // namespace sim
