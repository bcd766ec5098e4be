#include "Ram.h"

namespace sim {

uint8_t Ram::ReadByte(uint32_t address) const {
  auto stuck = stuck_.find(address & ~3u);
  if (stuck != stuck_.end()) {
    return static_cast<uint8_t>(stuck->second >> (8 * (address & 3)));
  }
  auto found = bytes_.find(address);
  return found == bytes_.end() ? 0 : found->second;
}

bool Ram::IsReadOnly(uint32_t address) const {
  for (const Range& range : readOnly_) {
    if (address >= range.start && address - range.start < range.length) {
      return true;
    }
  }
  return false;
}

uint32_t Ram::Read(uint32_t address, int bytes) const {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= uint32_t{ReadByte(address + i)} << (8 * i);
  }
  return value;
}

void Ram::Write(uint32_t address, int bytes, uint32_t value) {
  for (int i = 0; i < bytes; ++i) {
    if (!IsReadOnly(address + i)) {
      bytes_[address + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
}

}  // namespace sim
