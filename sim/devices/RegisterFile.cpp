/*
 * Stores a flat array of registers and logs the dwords written, so that Reset clears only those.
 * Read-back values lie over the stored bytes, and changes that may matter to a decoder advance the
 * generation counter.
 */
#include "RegisterFile.h"

namespace sim {

RegisterFile::RegisterFile(uint32_t size, uint32_t unit)
    : size_(size),
      sizeMask_(size - 1),
      unit_(unit),
      unitMask_(unit - 1),
      bytes_(std::make_unique<uint8_t[]>(size)) {}  // zero-filled

RegisterFile::RegisterFile(uint32_t size, uint32_t unit, uint32_t& generation)
    : RegisterFile(size, unit) {
  // Only the address is kept, so the caller's counter must outlive this object.
  generation_ = &generation;
}

uint32_t RegisterFile::ReadBytes(uint32_t offset, int bytes) const {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    uint32_t at = Along(offset, i);
    uint8_t byte = bytes_[at];
    for (auto it = readbacks_.rbegin(); it != readbacks_.rend(); ++it) {
      if (it->offset == at) {
        byte = it->value;
        break;
      }
    }
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void RegisterFile::WriteBytes(uint32_t offset, int bytes, uint32_t value) {
  bool watched = false;
  for (int i = 0; i < bytes && watchesAny_; ++i) {
    watched = watched || Watched(Along(offset, i));
  }
  if (watched) {
    // Advances once per write, however many watched bytes it covers.
    ++*generation_;
  }
  for (int i = 0; i < bytes; ++i) {
    uint32_t at = Along(offset, i);
    // Logged per byte, so an aligned 4-byte write enters its dword four times; clearing it again
    // in Reset does no harm.
    writtenDwords_.push_back(at / 4);
    bytes_[at] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void RegisterFile::SetReadback(uint32_t offset, int bytes, uint32_t value) {
  offset &= sizeMask_;
  ++*generation_;
  for (int i = 0; i < bytes; ++i) {
    readbacks_.push_back({Along(offset, i), static_cast<uint8_t>(value >> (8 * i))});
  }
  readsBack_ = !readbacks_.empty();
}

void RegisterFile::Watch(uint32_t offset, int bytes) {
  offset &= sizeMask_;
  if (!watchesAny_) {
    // One bit per dword, 32 to an element, so an element covers 128 bytes: offset 0xF0 is bit 28
    // of element 1.
    watched_.resize(size_ / 128);
    watchesAny_ = true;
  }
  for (int i = 0; i < bytes; ++i) {
    uint32_t at = Along(offset, i);
    watched_[at / 128] |= 1u << (at / 4 % 32);
  }
  ++*generation_;
}

void RegisterFile::Reset() {
  // Tested before the lists are cleared below; watches survive the reset.
  if (!writtenDwords_.empty() || !readbacks_.empty()) {
    ++*generation_;
  }
  // A whole dword back to zero: its bytes that were not written are zero already.
  for (uint32_t dword : writtenDwords_) {
    StoreRegister(&bytes_[dword * 4], 4, 0);
  }
  writtenDwords_.clear();
  readbacks_.clear();
  readsBack_ = false;
}

}  // namespace sim
