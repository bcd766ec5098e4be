// Fixed lists of register accesses, as the chipset and board tables write them and as the
// image holds them: a table is written one row per access, in the hardware's order, and
// packed into 8-byte rows when the module is compiled; one routine runs every packed table.
//
//   constexpr REGISTER_ACCESS mRows[] = {
//       {Block, 32, 0x3400, ReadModifyWrite, Always, 0xFFFF'FFFF, 0x0000'0004},
//   };
//   constexpr auto kRows = PackRegisterTable<mRows>();  // a width of 24 does not compile
//   RunRegisterTable(kRows.Rows, kRows.RowCount, kRows.Masks);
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

// One access as the image holds it: the small columns and the mask's place in the table's
// list of distinct masks share one word.
struct PACKED_REGISTER_ROW {
  UINT32 Where : 2;  // REGISTER_SPACE
  UINT32 Width : 2;  // ACCESS_WIDTH
  UINT32 Location : 20;
  UINT32 Op : 2;    // REGISTER_OPERATION
  UINT32 When : 1;  // REGISTER_CONDITION
  UINT32 MaskIndex : 5;
  UINT32 Value;
};
static_assert(sizeof(PACKED_REGISTER_ROW) == 8);

// Called only from constant evaluation when a row's column does not hold: the call is not a
// constant expression, so a table with such a row does not compile.
void RegisterRowWidthIsNot8Or16Or32();
void RegisterRowFieldDoesNotFitItsBits();

consteval UINT32 EncodeAccessWidth(UINT32 Width) {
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

consteval UINT32 FitsInBits(UINT32 Value, UINT32 Bits) {
  if (Value >> Bits != 0) {
    RegisterRowFieldDoesNotFitItsBits();
  }
  return Value;
}

// A read-modify-write's mask with ones above the row's width: the read leaves those bits
// zero and the write drops them, so the all-ones masks of every width are one entry.
consteval UINT32 WidenedMask(const REGISTER_ACCESS& Row) {
  EncodeAccessWidth(Row.Width);
  return Row.Width == 32 ? Row.Mask : Row.Mask | (0xFFFF'FFFF << Row.Width);
}

// The distinct masks of a table's read-modify-writes, in the order its rows first use them.
template <UINTN Capacity>
struct DISTINCT_MASKS {
  UINT32 Values[Capacity];
  UINTN Count;

  consteval void Add(UINT32 Value) {
    if (IndexOf(Value) == Count) {
      Values[Count++] = Value;
    }
  }
  consteval UINTN IndexOf(UINT32 Value) const {
    UINTN i = 0;
    while (i < Count && Values[i] != Value) {
      ++i;
    }
    return i;
  }
};

template <UINTN Count, UINTN MaskCount>
struct PACKED_REGISTER_TABLE {
  static constexpr UINTN RowCount = Count;
  UINT32 Masks[MaskCount];
  PACKED_REGISTER_ROW Rows[Count];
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

// A table's rows as the image holds them, with the masks they use.
template <const auto& Listed>
consteval auto PackRegisterTable() {
  constexpr UINTN count = sizeof(Listed) / sizeof(Listed[0]);
  constexpr auto masks = DistinctMasksOf<Listed>();
  PACKED_REGISTER_TABLE<count, masks.Count> table{};
  for (UINTN i = 0; i < masks.Count; ++i) {
    table.Masks[i] = masks.Values[i];
  }
  for (UINTN i = 0; i < count; ++i) {
    const REGISTER_ACCESS& row = Listed[i];
    PACKED_REGISTER_ROW& packed = table.Rows[i];
    packed.Where = static_cast<UINT32>(row.Where);
    packed.Width = EncodeAccessWidth(row.Width);
    packed.Location = FitsInBits(row.Location, 20);
    packed.Op = static_cast<UINT32>(row.Op);
    packed.When = static_cast<UINT32>(row.When);
    packed.MaskIndex = row.Op == REGISTER_OPERATION::ReadModifyWrite
                           ? FitsInBits(masks.IndexOf(WidenedMask(row)), 5)
                           : 0;
    packed.Value = row.Value;
  }
  return table;
}

// Runs the rows in order. A block register's address comes from the LPC bridge's register
// 0xF0 read afresh for each access, so a block read-modify-write reads 0xF0 before its read
// and again before its write. A probe's value decides whether the conditional rows after it
// run.
VOID RunRegisterTable(const PACKED_REGISTER_ROW* Rows, UINTN Count, const UINT32* Masks);
