/*
 * Holds memory as a map of 4 KiB pages that only writes create. Reads look at stuck words before
 * the stored bytes, and writes skip read-only bytes; both take a shorter path when no such fault
 * is set and the access stays within one page.
 */
#include "Ram.h"

namespace sim {

const Ram::Page* Ram::FindPage(uint32_t address) const {
  auto found = pages_.find(address / kPageSize);
  return found == pages_.end() ? nullptr : found->second.get();
}

Ram::Page& Ram::PageOf(uint32_t address) {
  std::unique_ptr<Page>& page = pages_[address / kPageSize];
  if (!page) {
    page = std::make_unique<Page>();  // zero-filled
    // Checked only when a page is created, since overwriting an existing page does not raise the
    // count.
    if (bounds != nullptr && pages_.size() > bounds->ramPages) {
      *boundCrossed = true;
    }
  }
  return *page;
}

uint8_t Ram::ReadByte(uint32_t address) const {
  auto stuck = stuck_.find(address & ~3u);
  if (stuck != stuck_.end()) {
    // With 0x5A5A5A5B stuck at 0x1000008, address 0x1000009 reads bits 8-15, 0x5A.
    return static_cast<uint8_t>(stuck->second >> (8 * (address & 3)));
  }
  const Page* page = FindPage(address);
  return page == nullptr ? 0 : (*page)[address % kPageSize];
}

bool Ram::IsReadOnly(uint32_t address) const {
  for (const Range& range : readOnly_) {
    // Comparing the distance from the start avoids computing start + length, which could overflow
    // for a huge range.
    if (address >= range.start && address - range.start < range.length) {
      return true;
    }
  }
  return false;
}

uint32_t Ram::Read(uint32_t address, int bytes) const {
  uint32_t value = 0;
  // Without stuck words, an access within one page needs one page look-up.
  if (stuck_.empty() && address % kPageSize + bytes <= kPageSize) {
    if (const Page* page = FindPage(address)) {
      for (int i = 0; i < bytes; ++i) {
        value |= uint32_t{(*page)[address % kPageSize + i]} << (8 * i);
      }
    }
    return value;
  }
  for (int i = 0; i < bytes; ++i) {
    value |= uint32_t{ReadByte(address + i)} << (8 * i);
  }
  return value;
}

void Ram::Write(uint32_t address, int bytes, uint32_t value) {
  // Stuck words need no check here: the write lands in the page behind them and ReadByte hides it.
  if (readOnly_.empty() && address % kPageSize + bytes <= kPageSize) {
    Page& page = PageOf(address);
    for (int i = 0; i < bytes; ++i) {
      page[address % kPageSize + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return;
  }
  for (int i = 0; i < bytes; ++i) {
    if (!IsReadOnly(address + i)) {
      PageOf(address + i)[(address + i) % kPageSize] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
}

}  // namespace sim
