#include "PciConfigSpace.h"

#include <cstring>

namespace sim {
namespace {

// A load of 1, 2 or 4 bytes, each width with a size the compiler can inline.
uint32_t LoadLittleEndian(const uint8_t* bytes, int count) {
  switch (count) {
    case 1:
      return bytes[0];
    case 2: {
      uint16_t half;
      std::memcpy(&half, bytes, 2);
      return half;
    }
    default: {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      return word;
    }
  }
}

}  // namespace

uint8_t* PciConfigSpace::Space(size_t slot) {
  std::unique_ptr<uint8_t[]>& space = functions_[slot];
  if (!space) {
    space = std::make_unique<uint8_t[]>(kFunctionSize);  // zero-filled
  }
  touched_[slot] = true;
  return space.get();
}

uint8_t PciConfigSpace::ReadByte(size_t slot, uint32_t reg) const {
  reg %= kFunctionSize;
  for (auto it = readbacks_.rbegin(); it != readbacks_.rend(); ++it) {
    if (it->slot == slot && it->reg == reg) {
      return it->value;
    }
  }
  const uint8_t* space = functions_[slot].get();
  return space == nullptr ? 0 : space[reg];
}

uint32_t PciConfigSpace::Read(PciFunction fn, uint32_t reg, int bytes) const {
  size_t slot = Slot(fn);
  // Without read-back values, an access within the function is a plain little-endian load.
  if (readbacks_.empty() && reg + bytes <= kFunctionSize) {
    const uint8_t* space = functions_[slot].get();
    return space == nullptr ? 0 : LoadLittleEndian(space + reg, bytes);
  }
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= uint32_t{ReadByte(slot, reg + i)} << (8 * i);
  }
  return value;
}

void PciConfigSpace::Write(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
  size_t slot = Slot(fn);
  uint8_t* space = Space(slot);
  ++generations_[slot];
  written_.push_back({static_cast<uint16_t>(slot), static_cast<uint16_t>(reg % kFunctionSize),
                      static_cast<uint8_t>(bytes)});
  for (int i = 0; i < bytes; ++i) {
    space[(reg + i) % kFunctionSize] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void PciConfigSpace::SetReadback(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
  ++generations_[Slot(fn)];
  for (int i = 0; i < bytes; ++i) {
    readbacks_.push_back({static_cast<uint16_t>(Slot(fn)),
                          static_cast<uint16_t>((reg + i) % kFunctionSize),
                          static_cast<uint8_t>(value >> (8 * i))});
  }
}

const uint8_t* PciConfigSpace::Bytes(PciFunction fn) const {
  size_t slot = Slot(fn);
  return touched_[slot] ? functions_[slot].get() : nullptr;
}

void PciConfigSpace::Reset() {
  for (const Written& w : written_) {
    uint8_t* space = functions_[w.slot].get();
    for (int i = 0; i < w.bytes; ++i) {
      space[(w.reg + i) % kFunctionSize] = 0;
    }
  }
  written_.clear();
  for (uint32_t& generation : generations_) ++generation;
  touched_ = {};
  readbacks_.clear();
}

bool PciConfigSpace::Read(const Access& access, uint64_t* value) {
  PciFunction fn = {static_cast<uint8_t>((access.offset >> 15) & 31),
                    static_cast<uint8_t>((access.offset >> 12) & 7)};
  *value = Read(fn, static_cast<uint32_t>(access.offset & 0xFFF), access.bytes);
  return true;
}

bool PciConfigSpace::Write(const Access& access, uint64_t value) {
  PciFunction fn = {static_cast<uint8_t>((access.offset >> 15) & 31),
                    static_cast<uint8_t>((access.offset >> 12) & 7)};
  Write(fn, static_cast<uint32_t>(access.offset & 0xFFF), access.bytes,
        static_cast<uint32_t>(value));
  return true;
}

}  // namespace sim
