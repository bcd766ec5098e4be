#include "PciConfigSpace.h"

#include <cstring>

namespace sim {

uint8_t PciConfigSpace::ReadByte(PciFunction fn, uint32_t reg) const {
  reg %= kFunctionSize;
  if (auto readback = readbacks_.find(fn); readback != readbacks_.end()) {
    if (auto byte = readback->second.find(reg); byte != readback->second.end()) {
      return byte->second;
    }
  }
  auto found = functions_.find(fn);
  return found == functions_.end() ? 0 : found->second[reg];
}

uint32_t PciConfigSpace::Read(PciFunction fn, uint32_t reg, int bytes) const {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= uint32_t{ReadByte(fn, reg + i)} << (8 * i);
  }
  return value;
}

void PciConfigSpace::Write(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
  auto& space = functions_[fn];
  if (!space) {
    space = std::make_unique<uint8_t[]>(kFunctionSize);
    std::memset(space.get(), 0, kFunctionSize);
  }
  for (int i = 0; i < bytes; ++i) {
    space[(reg + i) % kFunctionSize] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void PciConfigSpace::SetReadback(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
  for (int i = 0; i < bytes; ++i) {
    readbacks_[fn][(reg + i) % kFunctionSize] = static_cast<uint8_t>(value >> (8 * i));
  }
}

const uint8_t* PciConfigSpace::Bytes(PciFunction fn) const {
  auto found = functions_.find(fn);
  return found == functions_.end() ? nullptr : found->second.get();
}

}  // namespace sim
