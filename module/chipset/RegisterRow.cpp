#include "RegisterRow.h"

#include "ChipsetAddresses.h"

namespace {

// Every row's width was checked to be one of the three when its table was compiled, so the
// switches below need no other case.
UINT32 ReadRow(const PACKED_REGISTER_ROW& Row) {
  const auto width = static_cast<ACCESS_WIDTH>(Row.Width);
  if (static_cast<REGISTER_SPACE>(Row.Where) == REGISTER_SPACE::Port) {
    const auto port = static_cast<UINT16>(Row.Location);
    switch (width) {
      case ACCESS_WIDTH::Bits8:
        return IoRead8(port);
      case ACCESS_WIDTH::Bits16:
        return IoRead16(port);
      case ACCESS_WIDTH::Bits32:
        return IoRead32(port);
    }
  } else {
    const UINT32 address =
        (static_cast<REGISTER_SPACE>(Row.Where) == REGISTER_SPACE::Block ? RootComplexBase()
                                                                         : PcieConfigBase) +
        Row.Location;
    switch (width) {
      case ACCESS_WIDTH::Bits8:
        return MmioRead8(address);
      case ACCESS_WIDTH::Bits16:
        return MmioRead16(address);
      case ACCESS_WIDTH::Bits32:
        return MmioRead32(address);
    }
  }
  __builtin_unreachable();
}

VOID WriteRow(const PACKED_REGISTER_ROW& Row, UINT32 Value) {
  const auto width = static_cast<ACCESS_WIDTH>(Row.Width);
  if (static_cast<REGISTER_SPACE>(Row.Where) == REGISTER_SPACE::Port) {
    const auto port = static_cast<UINT16>(Row.Location);
    switch (width) {
      case ACCESS_WIDTH::Bits8:
        IoWrite8(port, static_cast<UINT8>(Value));
        return;
      case ACCESS_WIDTH::Bits16:
        IoWrite16(port, static_cast<UINT16>(Value));
        return;
      case ACCESS_WIDTH::Bits32:
        IoWrite32(port, Value);
        return;
    }
  } else {
    const UINT32 address =
        (static_cast<REGISTER_SPACE>(Row.Where) == REGISTER_SPACE::Block ? RootComplexBase()
                                                                         : PcieConfigBase) +
        Row.Location;
    switch (width) {
      case ACCESS_WIDTH::Bits8:
        MmioWrite8(address, static_cast<UINT8>(Value));
        return;
      case ACCESS_WIDTH::Bits16:
        MmioWrite16(address, static_cast<UINT16>(Value));
        return;
      case ACCESS_WIDTH::Bits32:
        MmioWrite32(address, Value);
        return;
    }
  }
  __builtin_unreachable();
}

}  // namespace

VOID RunRegisterTable(const PACKED_REGISTER_ROW* Rows, UINTN Count, const UINT32* Masks) {
  UINT32 probed = 0;
  for (const PACKED_REGISTER_ROW* row = Rows; row != Rows + Count; ++row) {
    if (static_cast<REGISTER_CONDITION>(row->When) == REGISTER_CONDITION::ProbeBitSet &&
        (probed & kRegisterProbeBit) == 0) {
      continue;
    }
    const auto op = static_cast<REGISTER_OPERATION>(row->Op);
    UINT32 value = row->Value;
    if (op != REGISTER_OPERATION::Write) {
      UINT32 read = ReadRow(*row);
      if (op == REGISTER_OPERATION::Probe) {
        probed = read;
        continue;
      }
      value |= read & Masks[row->MaskIndex];
    }
    WriteRow(*row, value);
  }
}
