#include "RegisterRow.h"

#include "RootComplex.h"

namespace {

using namespace register_row;

UINT32 HeadField(UINT32 Head, UINT32 Shift, UINT32 Bits) {
  return Head >> Shift & ((UINT32{1} << Bits) - 1);
}

// Where the row's register answers: its port, or its memory-mapped address. A block
// register's address comes from the LPC bridge's register 0xF0, read afresh each time.
UINT32 RowAddress(UINT32 Head) {
  const UINT32 location = HeadField(Head, kLocationShift, kLocationBits);
  switch (static_cast<REGISTER_SPACE>(HeadField(Head, kWhereShift, 2))) {
    case REGISTER_SPACE::Block:
      return RootComplexBase() + location;
    case REGISTER_SPACE::Config:
      return PcieConfigBase + location;
    case REGISTER_SPACE::Port:
      return location;
  }
  __builtin_unreachable();
}

// Every row's width was checked to be one of the three when its table was compiled, so the
// switches below need no other case.
UINT32 ReadRow(UINT32 Head) {
  const UINT32 address = RowAddress(Head);
  const bool port = HeadField(Head, kWhereShift, 2) == static_cast<UINT32>(REGISTER_SPACE::Port);
  switch (static_cast<ACCESS_WIDTH>(HeadField(Head, kWidthShift, 2))) {
    case ACCESS_WIDTH::Bits8:
      return port ? IoRead8(static_cast<UINT16>(address)) : MmioRead8(address);
    case ACCESS_WIDTH::Bits16:
      return port ? IoRead16(static_cast<UINT16>(address)) : MmioRead16(address);
    case ACCESS_WIDTH::Bits32:
      return port ? IoRead32(static_cast<UINT16>(address)) : MmioRead32(address);
  }
  __builtin_unreachable();
}

VOID WriteRow(UINT32 Head, UINT32 Value) {
  const UINT32 address = RowAddress(Head);
  const bool port = HeadField(Head, kWhereShift, 2) == static_cast<UINT32>(REGISTER_SPACE::Port);
  switch (static_cast<ACCESS_WIDTH>(HeadField(Head, kWidthShift, 2))) {
    case ACCESS_WIDTH::Bits8:
      port ? IoWrite8(static_cast<UINT16>(address), static_cast<UINT8>(Value))
           : MmioWrite8(address, static_cast<UINT8>(Value));
      return;
    case ACCESS_WIDTH::Bits16:
      port ? IoWrite16(static_cast<UINT16>(address), static_cast<UINT16>(Value))
           : MmioWrite16(address, static_cast<UINT16>(Value));
      return;
    case ACCESS_WIDTH::Bits32:
      port ? IoWrite32(static_cast<UINT16>(address), Value) : MmioWrite32(address, Value);
      return;
  }
  __builtin_unreachable();
}

UINT32 LoadWord(const UINT8* Bytes) {
  UINT32 word;
  __builtin_memcpy(&word, Bytes, sizeof(word));
  return word;
}

}  // namespace

VOID RunRegisterTable(const UINT8* Bytes, UINTN Size, const UINT32* Masks) {
  UINT32 probed = 0;
  const UINT8* const end = Bytes + Size;
  for (const UINT8* row = Bytes; row != end;) {
    const UINT32 head = LoadWord(row);
    const UINT32 length = HeadField(head, kValueLengthShift, 2) + 1;
    UINT32 value = LoadWord(row + kHeadBytes) & 0xFFFF'FFFF >> (32 - 8 * length);
    row += kHeadBytes + length;
    const UINT32 op = HeadField(head, kOperationShift, 2);
    if (op != kWrite) {
      // The conditional rows run only when the probed value has its bit set.
      if (op == kReadModifyWriteIfProbed && (probed & kRegisterProbeBit) == 0) {
        continue;
      }
      const UINT32 read = ReadRow(head);
      if (op == kProbe) {
        probed = read;
        continue;
      }
      value |= read & Masks[HeadField(head, kMaskIndexShift, kMaskIndexBits)];
    }
    WriteRow(head, value);
  }
}
