#include "PciConfigSpace.h"

#include <cstring>

namespace sim {
namespace {

// A load of 1, 2 or 4 bytes, each width with a size the compiler can inline.
void LoadLittleEndian(const uint8_t* bytes, int count, uint32_t* value) {
  switch (count) {
    case 1:
      *value = bytes[0];
      break;
    case 2: {
      uint16_t half;
      std::memcpy(&half, bytes, 2);
      *value = half;
      break;
    }
    case 4:
      std::memcpy(value, bytes, 4);
      break;
    default:
      *value = 0;
      std::memcpy(value, bytes, count);
      break;
  }
}

}  // namespace

uint8_t PciConfigSpace::ReadByte(PciFunction fn, uint32_t reg) const {
  reg %= kFunctionSize;
  if (auto readback = readbacks_.find(fn); readback != readbacks_.end()) {
    if (auto byte = readback->second.find(reg); byte != readback->second.end()) {
      return byte->second;
    }
  }
  const uint8_t* space = functions_[Slot(fn)].get();
  return space == nullptr ? 0 : space[reg];
}

uint32_t PciConfigSpace::Read(PciFunction fn, uint32_t reg, int bytes) const {
  // Without read-back values, an access within the function is a plain little-endian load.
  if (readbacks_.empty() && reg + bytes <= kFunctionSize) {
    const uint8_t* space = functions_[Slot(fn)].get();
    uint32_t value = 0;
    if (space != nullptr) {
      LoadLittleEndian(space + reg, bytes, &value);
    }
    return value;
  }
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= uint32_t{ReadByte(fn, reg + i)} << (8 * i);
  }
  return value;
}

void PciConfigSpace::Write(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
  auto& space = functions_[Slot(fn)];
  if (!space) {
    space = std::make_unique<uint8_t[]>(kFunctionSize);  // zero-filled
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
  return functions_[Slot(fn)].get();
}

}  // namespace sim
