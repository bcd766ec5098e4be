/*
 * Reads QEMU's firmware-config items as byte streams and turns a short text file into a number.
 * The device keeps the read position: selecting an item starts at its first byte, and each
 * data-port read moves on by one. A lookup leaves the directory selected, so reading a file begins
 * by selecting that file's own item.
 */
#include "FwCfg.h"

#include "module/platform/HardwarePrimitives.h"

namespace q35 {
namespace {

constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kSignatureSelector = 0x0000;
constexpr UINT16 kDirectorySelector = 0x0019;
constexpr UINT32 kNameBytes = 56;

void Select(UINT16 selector) {
  IoWrite16(kSelectorPort, selector);
}

UINT8 Byte() {
  return IoRead8(kDataPort);
}

UINT32 BigEndian(UINT32 bytes) {
  UINT32 value = 0;
  for (UINT32 i = 0; i < bytes; ++i) {
    value = value << 8 | Byte();
  }
  return value;
}

}  // namespace

bool FwCfgPresent() {
  Select(kSignatureSelector);
  return Byte() == 'Q' && Byte() == 'E' && Byte() == 'M' && Byte() == 'U';
}

bool FwCfgFind(const char* name, FwCfgFile* file) {
  Select(kDirectorySelector);
  UINT32 count = BigEndian(4);
  for (UINT32 i = 0; i < count; ++i) {
    UINT32 size = BigEndian(4);
    auto selector = static_cast<UINT16>(BigEndian(2));
    BigEndian(2);  // reserved
    bool same = true;
    bool ended = false;
    // All 56 bytes are read even after a mismatch, so the next entry starts on its boundary: 4 + 2
    // + 2 + 56 = 64.
    for (UINT32 j = 0; j < kNameBytes; ++j) {
      char c = static_cast<char>(Byte());
      // Comparing stops at the first terminator, so name is not indexed past its end.
      if (!ended) {
        same &= c == name[j];
        ended = c == '\0' || name[j] == '\0';
      }
    }
    if (same && ended) {
      *file = {selector, size};
      return true;
    }
  }
  return false;
}

void FwCfgRead(const FwCfgFile& file, void* buffer, UINT32 size) {
  Select(file.selector);
  auto* bytes = static_cast<UINT8*>(buffer);
  for (UINT32 i = 0; i < size && i < file.size; ++i) {
    bytes[i] = Byte();
  }
}

UINT32 FwCfgNumber(const char* name, UINT32 absent) {
  FwCfgFile file;
  char text[16] = {};
  // At most 15 bytes are accepted, which leaves a zero in text to end the parse.
  if (!FwCfgFind(name, &file) || file.size == 0 || file.size >= sizeof(text)) {
    return absent;
  }
  FwCfgRead(file, text, file.size);
  const char* p = text;
  UINT32 base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  UINT64 value = 0;
  UINT32 digits = 0;
  for (; *p != '\0'; ++p, ++digits) {
    // Any other character yields base itself, which the check below rejects, as it does 'a' (10)
    // in decimal text.
    UINT32 digit = *p >= '0' && *p <= '9'   ? static_cast<UINT32>(*p - '0')
                   : *p >= 'a' && *p <= 'f' ? static_cast<UINT32>(*p - 'a' + 10)
                   : *p >= 'A' && *p <= 'F' ? static_cast<UINT32>(*p - 'A' + 10)
                                            : base;
    if (digit >= base) {
      return absent;
    }
    value = value * base + digit;
    // Checked after each digit, so value stays below 2^36 and cannot wrap.
    if (value > 0xFFFF'FFFF) {
      return absent;
    }
  }
  return digits == 0 ? absent : static_cast<UINT32>(value);
}

}  // namespace q35
