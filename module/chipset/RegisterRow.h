// Fixed lists of register accesses, as the chipset and board tables write them and as the
// image holds them: a table is written one row per access, in the hardware's order, and
// packed into rows of 5 to 8 bytes when the module is compiled; one routine runs every packed
// table.
//
//   constexpr REGISTER_ACCESS mRows[] = {
//       {Block, 32, 0x3400, ReadModifyWrite, Always, 0xFFFF'FFFF, 0x0000'0004},
//   };
//   constexpr auto kRows = PackRegisterTable<mRows>();  // a width of 24 does not compile
//   RunRegisterTable(kRows.Bytes, kRows.Size, kRows.Masks);
#pragma once

#include "../platform/HardwarePrimitives.h"

// Where a row's register lives: in a bus-0 function's configuration space, at an offset in
// the MMCONFIG window; in the chipset register block, at an offset from its base; or at an
// I/O port.
enum class REGISTER_SPACE : UINT8 { Config, Block, Port };

enum class REGISTER_OPERATION : UINT8 {
  Write,            // writes Value
  ReadModifyWrite,  // reads, then writes (value read AND Mask) OR Value at the same width
  Probe,            // reads once; the value decides whether the conditional rows run
};

// Rows that run only when the probed value has kRegisterProbeBit set.
enum class REGISTER_CONDITION : UINT8 { Always, ProbeBitSet };
constexpr UINT32 kRegisterProbeBit = 0x20;

// One access as a table writes it.
struct REGISTER_ACCESS {
  REGISTER_SPACE Where;
  UINT32 Width;     // 8, 16 or 32
  UINT32 Location;  // offset in the MMCONFIG window or the register block, or the port
  REGISTER_OPERATION Op;
  REGISTER_CONDITION When;
  UINT32 Mask;
  UINT32 Value;
};

enum class ACCESS_WIDTH : UINT8 { Bits8, Bits16, Bits32 };

// One access as the image holds it: a 32-bit head, then the value in as few bytes as it
// needs (1 to 4, least significant first). The head, from bit 0 up: space (2 bits), the
// mask's place in the table's list of distinct masks (4), location (20), operation (2:
// write, read-modify-write, probe, or a read-modify-write that runs only when the probed
// value has kRegisterProbeBit set), the value's length less one (2), and width (2). In this
// order the image's interpreter is the smallest.
namespace register_row {
constexpr UINT32 kWhereShift = 0;
constexpr UINT32 kMaskIndexShift = 2;
constexpr UINT32 kMaskIndexBits = 4;
constexpr UINT32 kLocationShift = 6;
constexpr UINT32 kLocationBits = 20;
constexpr UINT32 kOperationShift = 26;
constexpr UINT32 kValueLengthShift = 28;
constexpr UINT32 kWidthShift = 30;
constexpr UINT32 kHeadBytes = 4;
// The value is read as 4 bytes and cut to its length, so a table ends in 3 spare bytes.
constexpr UINT32 kSpareBytes = 3;
enum PACKED_OPERATION : UINT32 { kWrite, kReadModifyWrite, kProbe, kReadModifyWriteIfProbed };
}  // namespace register_row

// Called only from constant evaluation when a row's column does not hold: the call is not a
// constant expression, so a table with such a row does not compile.
void RegisterRowWidthIsNot8Or16Or32();
void RegisterRowFieldDoesNotFitItsBits();

constexpr UINT32 EncodeAccessWidth(UINT32 Width) {
  switch (Width) {
    case 8:
      return static_cast<UINT32>(ACCESS_WIDTH::Bits8);
    case 16:
      return static_cast<UINT32>(ACCESS_WIDTH::Bits16);
    case 32:
      return static_cast<UINT32>(ACCESS_WIDTH::Bits32);
  }
  RegisterRowWidthIsNot8Or16Or32();
  return 0;
}

constexpr UINT32 FitsInBits(UINT32 Value, UINT32 Bits) {
  if (Value >> Bits != 0) {
    RegisterRowFieldDoesNotFitItsBits();
  }
  return Value;
}

// A read-modify-write's mask with ones above the row's width: the read leaves those bits
// zero and the write drops them, so the all-ones masks of every width are one entry.
constexpr UINT32 WidenedMask(const REGISTER_ACCESS& Row) {
  EncodeAccessWidth(Row.Width);
  return Row.Width == 32 ? Row.Mask : Row.Mask | (0xFFFF'FFFF << Row.Width);
}

// The distinct masks of a table's read-modify-writes, in the order its rows first use them.
template <UINTN Capacity>
struct DISTINCT_MASKS {
  UINT32 Values[Capacity];
  UINTN Count;

  constexpr void Add(UINT32 Value) {
    if (IndexOf(Value) == Count) {
      Values[Count++] = Value;
    }
  }
  constexpr UINTN IndexOf(UINT32 Value) const {
    UINTN i = 0;
    while (i < Count && Values[i] != Value) {
      ++i;
    }
    return i;
  }
};

constexpr UINT32 ValueLength(UINT32 Value) {
  return Value <= 0xFF ? 1 : Value <= 0xFFFF ? 2 : Value <= 0xFF'FFFF ? 3 : 4;
}

constexpr UINT32 PackedOperation(const REGISTER_ACCESS& Row) {
  using namespace register_row;
  if (Row.When == REGISTER_CONDITION::ProbeBitSet) {
    if (Row.Op != REGISTER_OPERATION::ReadModifyWrite) {
      RegisterRowFieldDoesNotFitItsBits();  // only a read-modify-write can be conditional
    }
    return kReadModifyWriteIfProbed;
  }
  switch (Row.Op) {
    case REGISTER_OPERATION::Write:
      return kWrite;
    case REGISTER_OPERATION::ReadModifyWrite:
      return kReadModifyWrite;
    case REGISTER_OPERATION::Probe:
      return kProbe;
  }
  RegisterRowFieldDoesNotFitItsBits();
  return 0;
}

template <UINTN MaskCount, UINTN ByteCount>
struct PACKED_REGISTER_TABLE {
  static constexpr UINTN Size = ByteCount;
  UINT32 Masks[MaskCount];
  UINT8 Bytes[ByteCount + register_row::kSpareBytes];
};

template <const auto& Listed>
consteval auto DistinctMasksOf() {
  constexpr UINTN count = sizeof(Listed) / sizeof(Listed[0]);
  DISTINCT_MASKS<count> masks{};
  for (const REGISTER_ACCESS& row : Listed) {
    if (row.Op == REGISTER_OPERATION::ReadModifyWrite) {
      masks.Add(WidenedMask(row));
    }
  }
  return masks;
}

template <const auto& Listed>
consteval UINTN PackedSizeOf() {
  UINTN size = 0;
  for (const REGISTER_ACCESS& row : Listed) {
    size += register_row::kHeadBytes + ValueLength(row.Value);
  }
  return size;
}

// A table's rows as the image holds them, with the masks they use.
template <const auto& Listed>
consteval auto PackRegisterTable() {
  using namespace register_row;
  constexpr auto masks = DistinctMasksOf<Listed>();
  PACKED_REGISTER_TABLE<masks.Count, PackedSizeOf<Listed>()> table{};
  for (UINTN i = 0; i < masks.Count; ++i) {
    table.Masks[i] = masks.Values[i];
  }
  UINTN at = 0;
  for (const REGISTER_ACCESS& row : Listed) {
    const UINT32 length = ValueLength(row.Value);
    const UINT32 mask = row.Op == REGISTER_OPERATION::ReadModifyWrite
                            ? FitsInBits(masks.IndexOf(WidenedMask(row)), kMaskIndexBits)
                            : 0;
    const UINT32 head = static_cast<UINT32>(row.Where) << kWhereShift |
                        EncodeAccessWidth(row.Width) << kWidthShift |
                        FitsInBits(row.Location, kLocationBits) << kLocationShift |
                        PackedOperation(row) << kOperationShift | mask << kMaskIndexShift |
                        (length - 1) << kValueLengthShift;
    for (UINT32 b = 0; b < kHeadBytes; ++b) {
      table.Bytes[at++] = static_cast<UINT8>(head >> (8 * b));
    }
    for (UINT32 b = 0; b < length; ++b) {
      table.Bytes[at++] = static_cast<UINT8>(row.Value >> (8 * b));
    }
  }
  return table;
}

// Runs the rows in order. A block register's address comes from the LPC bridge's register
// 0xF0 read afresh for each access, so a block read-modify-write reads 0xF0 before its read
// and again before its write. A probe's value decides whether the conditional rows after it
// run.
VOID RunRegisterTable(const UINT8* Bytes, UINTN Size, const UINT32* Masks);
