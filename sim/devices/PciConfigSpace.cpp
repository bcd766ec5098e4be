#include "PciConfigSpace.h"

#include <cstring>

namespace sim {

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

uint32_t PciConfigSpace::ReadBytes(size_t slot, uint32_t reg, int bytes) const {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= uint32_t{ReadByte(slot, reg + i)} << (8 * i);
  }
  return value;
}

void PciConfigSpace::Write(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
  WriteAt(Slot(fn), reg, bytes, value);
}

void PciConfigSpace::WriteAt(size_t slot, uint32_t reg, int bytes, uint32_t value) {
  uint8_t* space = Space(slot);
  ++generations_[slot];
  written_.push_back({static_cast<uint16_t>(slot), static_cast<uint16_t>(reg % kFunctionSize),
                      static_cast<uint8_t>(bytes)});
  if (IsRegisterWidth(bytes) && reg + bytes <= kFunctionSize) {
    StoreRegister(space + reg, bytes, value);
    return;
  }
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
  // Only what changed since the last reset changes back, and only those functions'
  // decoders have to look again.
  for (const Written& w : written_) {
    uint8_t* space = functions_[w.slot].get();
    if (IsRegisterWidth(w.bytes) && w.reg + w.bytes <= kFunctionSize) {
      StoreRegister(space + w.reg, w.bytes, 0);
    } else {
      for (int i = 0; i < w.bytes; ++i) {
        space[(w.reg + i) % kFunctionSize] = 0;
      }
    }
    ++generations_[w.slot];
    touched_[w.slot] = false;
  }
  for (const Readback& r : readbacks_) {
    ++generations_[r.slot];
  }
  written_.clear();
  readbacks_.clear();
}

}  // namespace sim
