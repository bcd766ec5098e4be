#include "PciConfigSpace.h"

#include <cstring>

namespace sim {

uint8_t PciConfigSpace::ReadByte(PciFunction fn, uint32_t reg) const {
  auto readback = readbacks_.find(fn);
  if (readback != readbacks_.end() && reg - readback->second.reg < 4) {
    return static_cast<uint8_t>(readback->second.value >> (8 * (reg - readback->second.reg)));
  }
  auto found = functions_.find(fn);
  return found == functions_.end() ? 0 : found->second[reg % kFunctionSize];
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

void PciConfigSpace::SetReadback32(PciFunction fn, uint32_t reg, uint32_t value) {
  readbacks_[fn] = {reg, value};
}

const uint8_t* PciConfigSpace::Bytes(PciFunction fn) const {
  auto found = functions_.find(fn);
  return found == functions_.end() ? nullptr : found->second.get();
}

}  // namespace sim
