// What the chipset and board tables share: the three access widths, checked when the
// tables are compiled, the accesses of a width known only at run time, and the helpers
// that pack a table's rows when the module is compiled.
//
//   constexpr UINT32 kCode = EncodeAccessWidth(16);  // a width of 24 does not compile
//   UINT32 value = MmioRead(static_cast<ACCESS_WIDTH>(kCode), address);
#pragma once

#include "../platform/HardwarePrimitives.h"

enum class ACCESS_WIDTH : UINT8 { Bits8, Bits16, Bits32 };

// Called only from constant evaluation when a row's column does not hold: the call is not a
// constant expression, so the table that has such a row does not compile.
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

// The bits a register of that width holds.
consteval UINT32 AccessWidthMask(UINT32 Width) {
  EncodeAccessWidth(Width);
  return Width == 32 ? 0xFFFF'FFFF : (UINT32{1} << Width) - 1;
}

consteval UINT32 FitsInBits(UINT32 Value, UINT32 Bits) {
  if (Value >> Bits != 0) {
    RegisterRowFieldDoesNotFitItsBits();
  }
  return Value;
}

// The distinct values of a column, in the order the rows first use them.
template <UINTN Capacity>
struct DISTINCT_VALUES {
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

// One access of a row's width. Every row's width was checked to be one of the three when
// its table was compiled, so the switches need no other case.
inline UINT32 MmioRead(ACCESS_WIDTH Width, UINT32 Address) {
  switch (Width) {
    case ACCESS_WIDTH::Bits8:
      return MmioRead8(Address);
    case ACCESS_WIDTH::Bits16:
      return MmioRead16(Address);
    case ACCESS_WIDTH::Bits32:
      return MmioRead32(Address);
  }
  __builtin_unreachable();
}

inline VOID MmioWrite(ACCESS_WIDTH Width, UINT32 Address, UINT32 Value) {
  switch (Width) {
    case ACCESS_WIDTH::Bits8:
      MmioWrite8(Address, static_cast<UINT8>(Value));
      return;
    case ACCESS_WIDTH::Bits16:
      MmioWrite16(Address, static_cast<UINT16>(Value));
      return;
    case ACCESS_WIDTH::Bits32:
      MmioWrite32(Address, Value);
      return;
  }
  __builtin_unreachable();
}

inline UINT32 IoRead(ACCESS_WIDTH Width, UINT16 Port) {
  switch (Width) {
    case ACCESS_WIDTH::Bits8:
      return IoRead8(Port);
    case ACCESS_WIDTH::Bits16:
      return IoRead16(Port);
    case ACCESS_WIDTH::Bits32:
      return IoRead32(Port);
  }
  __builtin_unreachable();
}

inline VOID IoWrite(ACCESS_WIDTH Width, UINT16 Port, UINT32 Value) {
  switch (Width) {
    case ACCESS_WIDTH::Bits8:
      IoWrite8(Port, static_cast<UINT8>(Value));
      return;
    case ACCESS_WIDTH::Bits16:
      IoWrite16(Port, static_cast<UINT16>(Value));
      return;
    case ACCESS_WIDTH::Bits32:
      IoWrite32(Port, Value);
      return;
  }
  __builtin_unreachable();
}
