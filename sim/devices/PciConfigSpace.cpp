/*
 * Keeps each PCI function's registers in a 4 KiB block allocated on first use. A write stores its
 * bytes, logs its slot, offset and width, and moves the decode generation when it touches a
 * watched dword; a read prefers read-back values to the stored bytes. Reset goes through the log
 * to zero what was written, so the blocks are kept for reuse.
 */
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
  // Searched from the newest entry back, so the latest SetReadback of a byte wins over earlier
  // ones.
  for (auto it = readbacks_.rbegin(); it != readbacks_.rend(); ++it) {
    if (it->slot == slot && it->reg == reg) {
      return it->value;
    }
  }
  const uint8_t* space = functions_[slot].get();
  // A function without a block reads as zero, and reading allocates nothing.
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

void PciConfigSpace::WriteBytes(size_t slot, uint32_t reg, int bytes, uint32_t value) {
  uint8_t* space = Space(slot);
  if (watches_[slot] != 0) {
    NoteWatched(slot, reg, bytes);
  }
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

void PciConfigSpace::WatchForDecoders(PciFunction fn, uint32_t reg, int bytes) {
  size_t slot = Slot(fn);
  // watches_ holds the index into watchedDwords_ plus one, so that 0 can mean the function has no
  // watches.
  if (watches_[slot] == 0) {
    watchedDwords_.push_back({});
    watches_[slot] = static_cast<uint8_t>(watchedDwords_.size());
  }
  auto& dwords = watchedDwords_[watches_[slot] - 1u];
  for (int i = 0; i < bytes; ++i) {
    uint32_t dword = (reg + i) % kFunctionSize / 4;
    // One bit per dword: register 0xF0 is dword 60, which is bit 28 of element 1.
    dwords[dword / 32] |= 1u << (dword % 32);
  }
  ++decodeGeneration_;
}

void PciConfigSpace::NoteWatched(size_t slot, uint32_t reg, int bytes) {
  if (bytes <= 0) {
    return;
  }
  const auto& dwords = watchedDwords_[watches_[slot] - 1u];
  uint32_t first = reg % kFunctionSize / 4;
  uint32_t last = (reg + bytes - 1) % kFunctionSize / 4;
  // Steps by dword and wraps: 4 bytes at 0xFFE run from dword 1023 to dword 0, then stop.
  for (uint32_t dword = first;; dword = (dword + 1) % (kFunctionSize / 4)) {
    if ((dwords[dword / 32] >> (dword % 32) & 1) != 0) {
      ++decodeGeneration_;
      return;
    }
    if (dword == last) {
      return;
    }
  }
}

void PciConfigSpace::SetReadback(PciFunction fn, uint32_t reg, int bytes, uint32_t value) {
  ++decodeGeneration_;
  for (int i = 0; i < bytes; ++i) {
    readbacks_.push_back({static_cast<uint16_t>(Slot(fn)),
                          static_cast<uint16_t>((reg + i) % kFunctionSize),
                          static_cast<uint8_t>(value >> (8 * i))});
  }
}

const uint8_t* PciConfigSpace::Bytes(PciFunction fn) const {
  size_t slot = Slot(fn);
  // Null until Space has handed out the block since the last reset; read-back values do not show
  // in these bytes.
  return touched_[slot] ? functions_[slot].get() : nullptr;
}

void PciConfigSpace::Reset() {
  // Only what changed since the last reset changes back; the decoders look again when
  // anything did.
  if (!written_.empty() || !readbacks_.empty()) {
    ++decodeGeneration_;
  }
  for (const Written& w : written_) {
    // Not null here: WriteBytes gets the block through Space before it logs the write.
    uint8_t* space = functions_[w.slot].get();
    if (IsRegisterWidth(w.bytes) && w.reg + w.bytes <= kFunctionSize) {
      StoreRegister(space + w.reg, w.bytes, 0);
    } else {
      for (int i = 0; i < w.bytes; ++i) {
        space[(w.reg + i) % kFunctionSize] = 0;
      }
    }
    touched_[w.slot] = false;
  }
  written_.clear();
  readbacks_.clear();
}

}  // namespace sim
