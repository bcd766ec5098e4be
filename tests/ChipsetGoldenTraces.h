// The chipset, GPIO and board-init access sequences of a run, typed row by row from the
// hardware's register lists, as trace lines ("mmio r32 0xE00F80F0 -> 0xFED1C001").
//
// Values are those of a board whose registers all start at zero and keep what is
// written, so a read shows what the rows before it left there.
//
//   EXPECT_EQ(AccessLines(), test::ChipsetEarlyTrace(0xFED1'C001, 0x00));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Trace.h"

namespace test {

namespace golden {

enum class At : uint8_t {
  Config,        // an MMCONFIG address
  BaseRegister,  // the 32-bit read of 0:31.0 register 0xF0 that finds the block
  Block,         // an offset in the chipset register block
};

constexpr uint32_t kProbed = 0xFFFF'FFFF;  // the value column of the probe read

struct Access {
  At at;
  char op;  // 'r' or 'w'
  int width;
  uint32_t location;
  uint32_t value;
  bool onlyWhenProbeBit5 = false;
};

constexpr Access F0 = {At::BaseRegister, 'r', 32, 0xE00F'80F0, 0};

using enum At;

// One row per access; the reads of register 0xF0 are rows of their own.
// clang-format off
constexpr Access kChipsetEarly[] = {
    {Config, 'w', 32, 0xE00F'80F0, 0xFED1'C001},
    {Config, 'r', 16, 0xE00F'8080, 0x0000},
    {Config, 'w', 16, 0xE00F'8080, 0x0010},
    {Config, 'w', 16, 0xE00F'8082, 0x3C03},
    {Config, 'w', 16, 0xE00F'8048, 0x0500},
    {Config, 'r', 8,  0xE00F'804C, 0x00},
    {Config, 'w', 8,  0xE00F'804C, 0x10},
    {Config, 'w', 16, 0xE00F'8040, 0x0400},
    {Config, 'r', 8,  0xE00F'8044, 0x00},
    {Config, 'w', 8,  0xE00F'8044, 0x80},
    F0,
    {Block,  'r', 32, 0x3400,      0x0000'0000},
    F0,
    {Block,  'w', 32, 0x3400,      0x0000'0004},
    F0,
    {Block,  'r', 32, 0x3410,      0x0000'0000},
    F0,
    {Block,  'w', 32, 0x3410,      0x0000'0020},
    {Config, 'w', 8,  0xE00F'001B, 0x20},
    {Config, 'r', 32, 0xE00F'A094, 0x0000'0000},
    {Config, 'w', 32, 0xE00F'A094, 0x0000'0180},
    {Config, 'r', 32, 0xE00E'F0DC, 0x0000'0000},
    {Config, 'w', 32, 0xE00E'F0DC, 0x8800'0000},
    {Config, 'r', 32, 0xE00E'F0FC, 0x0000'0000},
    {Config, 'w', 32, 0xE00E'F0FC, 0x2002'0000},
    {Config, 'r', 32, 0xE00E'F0FC, 0x2002'0000},
    {Config, 'w', 32, 0xE00E'F0FC, 0x2002'0008},
    {Config, 'r', 8,  0xE00E'F084, 0x00},
    {Config, 'w', 8,  0xE00E'F084, 0x10},
    {Config, 'w', 8,  0xE00E'80CA, 0x01},
    {Config, 'w', 8,  0xE00E'90CA, 0x01},
    {Config, 'w', 8,  0xE00E'A0CA, 0x01},
    {Config, 'w', 8,  0xE00E'B0CA, 0x01},
    {Config, 'r', 8,  0xE00F'80AD, 0x00},
    {Config, 'w', 8,  0xE00F'80AD, 0x03},
    F0,
    {Block,  'w', 8,  0x0014,      0x01},
    F0,
    {Block,  'w', 8,  0x001C,      0x12},
    F0,
    {Block,  'r', 32, 0x341C,      0x0000'0000},
    F0,
    {Block,  'w', 32, 0x341C,      0xC008'0007},
    F0,
    {Block,  'r', 32, 0x31FF,      0x0000'0000},
    F0,
    {Block,  'w', 32, 0x31FF,      0x0000'0003},
    F0,
    {Block,  'r', 8,  0x3410,      0x20},
    F0,
    {Block,  'w', 8,  0x3410,      0x20},
    F0,
    {Block,  'r', 32, 0x3410,      0x0000'0020},
    F0,
    {Block,  'w', 32, 0x3410,      0x0000'0020},
    F0,
    {Block,  'w', 32, 0x0088,      0x0011'D000},
    F0,
    {Block,  'w', 32, 0x01F4,      0x8600'0040},
    F0,
    {Block,  'w', 32, 0x0214,      0x1003'0509},
    F0,
    {Block,  'w', 32, 0x0218,      0x0002'0504},
    F0,
    {Block,  'w', 8,  0x0220,      0xC5},
    F0,
    {Block,  'r', 32, 0x3430,      0x0000'0000},
    F0,
    {Block,  'w', 32, 0x3430,      0x0000'0001},
    F0,
    {Block,  'r', 32, 0x2034,      0x0000'0000},
    F0,
    {Block,  'w', 32, 0x2034,      0x0005'0000},
    F0,
    {Block,  'r', 32, 0x3418,      0x0000'0000},
    F0,
    {Block,  'w', 32, 0x3418,      0x0000'0063},
    F0,
    {Block,  'r', 8,  0x01AA,      kProbed},
    {BaseRegister, 'r', 32, 0xE00F'80F0, 0, true},
    {Block,  'r', 32, 0x2024,      0x0000'0000, true},
    {BaseRegister, 'r', 32, 0xE00F'80F0, 0, true},
    {Block,  'w', 32, 0x2024,      0x0060'0000, true},
    {BaseRegister, 'r', 32, 0xE00F'80F0, 0, true},
    {Block,  'r', 16, 0x20C4,      0x0000,      true},
    {BaseRegister, 'r', 32, 0xE00F'80F0, 0, true},
    {Block,  'w', 16, 0x20C4,      0x8000,      true},
    {BaseRegister, 'r', 32, 0xE00F'80F0, 0, true},
    {Block,  'r', 16, 0x20E4,      0x0000,      true},
    {BaseRegister, 'r', 32, 0xE00F'80F0, 0, true},
    {Block,  'w', 16, 0x20E4,      0x8000,      true},
    F0,
    {Block,  'r', 16, 0x3E08,      0x0000},
    F0,
    {Block,  'w', 16, 0x3E08,      0x0080},
    F0,
    {Block,  'r', 16, 0x3E48,      0x0000},
    F0,
    {Block,  'w', 16, 0x3E48,      0x0080},
    F0,
    {Block,  'r', 16, 0x3E0E,      0x0000},
    F0,
    {Block,  'w', 16, 0x3E0E,      0x0080},
    F0,
    {Block,  'r', 16, 0x3E4E,      0x0000},
    F0,
    {Block,  'w', 16, 0x3E4E,      0x0080},
    {Config, 'r', 16, 0xE00E'F0FE, 0x2002},
    {Config, 'w', 16, 0xE00E'F0FE, 0x2002},
    {Config, 'r', 8,  0xE00E'F0DF, 0x88},
    {Config, 'w', 8,  0xE00E'F0DF, 0x88},
    {Config, 'r', 8,  0xE00E'F0FE, 0x02},
    {Config, 'w', 8,  0xE00E'F0FE, 0x02},
    {Config, 'r', 8,  0xE00E'F0FF, 0x20},
    {Config, 'w', 8,  0xE00E'F0FF, 0x20},
};
// clang-format on

inline std::string MmioLine(char op, int width, uint32_t address, uint32_t value) {
  return std::string("mmio ") + op + std::to_string(width) + " " + sim::Hex(address) +
         (op == 'r' ? " -> " : " = ") + sim::Hex(value);
}

}  // namespace golden

// The south bridge's accesses when register 0xF0 reads back `baseRegister` and the
// probed byte at block offset 0x1AA reads `probed`.
inline std::vector<std::string> ChipsetEarlyTrace(uint32_t baseRegister, uint8_t probed) {
  std::vector<std::string> lines;
  const uint32_t base = baseRegister & ~1u;
  for (const golden::Access& row : golden::kChipsetEarly) {
    if (row.onlyWhenProbeBit5 && (probed & 0x20) == 0) {
      continue;
    }
    switch (row.at) {
      case golden::At::Config:
        lines.push_back(golden::MmioLine(row.op, row.width, row.location, row.value));
        break;
      case golden::At::BaseRegister:
        lines.push_back(golden::MmioLine('r', 32, 0xE00F'80F0, baseRegister));
        break;
      case golden::At::Block:
        lines.push_back(golden::MmioLine(row.op, row.width, base + row.location,
                                         row.value == golden::kProbed ? probed : row.value));
        break;
    }
  }
  return lines;
}

// The GPIO table's eight writes through CpuIo.
inline std::vector<std::string> GpioTrace() {
  return {
      "io w32 cpuio 0x500 = 0x1F02F7C3", "io w32 cpuio 0x504 = 0xE0EABF03",
      "io w32 cpuio 0x50C = 0xFFDD7E03", "io w32 cpuio 0x518 = 0x40000",
      "io w32 cpuio 0x52C = 0x2602",     "io w32 cpuio 0x530 = 0xD6",
      "io w32 cpuio 0x534 = 0xE4",       "io w32 cpuio 0x538 = 0x20017",
  };
}

// The board init hook's 25 port accesses through the processor's port instructions,
// with what the two read-modify-writes read and write: the dword at LPC register 0x80
// and the byte at 0xA4.
struct BoardInitReads {
  uint32_t lpc80Read;
  uint32_t lpc80Written;
  uint8_t lpcA4Read;
  uint8_t lpcA4Written;
};

// On a board where the south bridge ran first: 0x82 holds 0x3C03, 0xA4 is zero.
constexpr BoardInitReads kAfterChipsetEarly = {0x3C03'0007, 0x3C07'0007, 0x00, 0x00};

inline std::vector<std::string> BoardInitTrace(const BoardInitReads& reads = kAfterChipsetEarly) {
  return {
      "io w32 cpu 0xCF8 = 0x8000F880",
      "io w16 cpu 0xCFC = 0x7",
      "io w32 cpu 0xCF8 = 0x8000F884",
      "io w32 cpu 0xCFC = 0x7C0281",
      "io w32 cpu 0xCF8 = 0x8000F888",
      "io w32 cpu 0xCFC = 0x1C04E1",
      "io w32 cpu 0xCF8 = 0x8000F880",
      "io r32 cpu 0xCFC -> " + sim::Hex(reads.lpc80Read),
      "io w32 cpu 0xCFC = " + sim::Hex(reads.lpc80Written),
      "io w32 cpu 0xCF8 = 0x8000F8A4",
      "io r8 cpu 0xCFC -> " + sim::Hex(reads.lpcA4Read),
      "io w8 cpu 0xCFC = " + sim::Hex(reads.lpcA4Written),
      "io w8 cpu 0x2E = 0x87",
      "io w8 cpu 0x2E = 0x87",
      "io w8 cpu 0x2E = 0x7",
      "io w8 cpu 0x2F = 0xA",
      "io w8 cpu 0x2E = 0xE6",
      "io w8 cpu 0x2F = 0xC",
      "io w8 cpu 0x2E = 0xE7",
      "io w8 cpu 0x2F = 0x10",
      "io w8 cpu 0x4E = 0x77",
      "io w8 cpu 0x4E = 0x77",
      "io w8 cpu 0x4E = 0x25",
      "io w8 cpu 0x4F = 0x1",
      "io w8 cpu 0x4E = 0xAA",
  };
}

}  // namespace test
