// The memory test's arguments against the simulated RAM: begin address, length,
// operation, boot mode, a null or valid error-address pointer, stuck words and read-only
// ranges, all from the input. The test may touch only the 32-bit words that lie wholly in
// the range it was named, never anything at or above 4 GiB, and must end quickly: ranges
// below 4 GiB with a defined operation are cut to at most 4096 tested words here, since
// the service accepts any such range and a big one takes as long as it says. Every other
// request goes to the service as it is and must be turned down without a memory access.
//
// Input layout (little-endian; missing bytes read as zero):
//   u64 begin, u64 length, u32 operation, u8 flags (bit 0 boot mode
//   BOOT_WITH_MINIMAL_CONFIGURATION, bit 1 null error address), u8 n + n x {u32 offset
//   from begin, u32 value} stuck words (n <= 4), u8 n + n x {u32 offset, u32 length}
//   read-only ranges (n <= 2)
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "module/services/MemoryTest.h"
#include "sim/Board.h"

namespace {

constexpr uint64_t k4GiB = 0x1'0000'0000;
constexpr uint64_t kMaxWords = 4096;
constexpr uint32_t kPattern = 0x5A5A'5A5A;
constexpr EFI_PHYSICAL_ADDRESS kUntouched = 0xDEAD'BEEF'DEAD'BEEF;

uint64_t Distance(uint32_t operation) {
  return operation == MemoryTestOpExtensive ? 4 : 0x4'0000;
}

// Inside [begin, begin + length) in exact arithmetic, all `bytes` of it.
bool InRange(uint64_t address, int bytes, uint64_t begin, uint64_t length) {
  return address >= begin && length >= static_cast<uint64_t>(bytes) &&
         address - begin <= length - bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  auto begin = in.Read<uint64_t>();
  auto length = in.Read<uint64_t>();
  auto operation = in.Read<uint32_t>();
  auto flags = in.Read<uint8_t>();

  // A range below 4 GiB that the service would walk: at most kMaxWords words of it.
  bool below4GiB = begin < k4GiB && length <= k4GiB - begin;
  if (below4GiB && operation >= MemoryTestOpQuick && operation <= MemoryTestOpExtensive &&
      length > kMaxWords * Distance(operation)) {
    length = kMaxWords * Distance(operation);
  }

  sim::Board board;
  sim::BoardScope scope(board);
  board.foundation.bootMode =
      (flags & 1) != 0 ? BOOT_WITH_MINIMAL_CONFIGURATION : BOOT_WITH_FULL_CONFIGURATION;
  for (int n = in.Read<uint8_t>() % 5; n > 0; --n) {
    auto offset = in.Read<uint32_t>();
    board.ram.AddStuckWord(static_cast<uint32_t>(begin + offset), in.Read<uint32_t>());
  }
  for (int n = in.Read<uint8_t>() % 3; n > 0; --n) {
    auto offset = in.Read<uint32_t>();
    board.ram.AddReadOnly(static_cast<uint32_t>(begin + offset), in.Read<uint32_t>());
  }

  EFI_PHYSICAL_ADDRESS errorAddress = kUntouched;
  EFI_PHYSICAL_ADDRESS* errorPointer = (flags & 2) != 0 ? nullptr : &errorAddress;
  EFI_STATUS status =
      PlatformBaseMemoryTest(board.PeiServices(), nullptr, begin, length, operation, errorPointer);

  bool touched = false;
  for (const sim::Event& e : board.trace.Events()) {
    if (e.op == sim::Op::MmioWrite || e.op == sim::Op::MmioRead) {
      touched = true;
      fuzz::Require(board, e.width == 32, "the memory test makes an access other than 32 bits");
      fuzz::Require(board, InRange(e.address, 4, begin, length),
                    "the memory test reaches memory outside the range it was named");
    }
  }
  fuzz::Require(board, !touched || below4GiB, "the memory test reaches memory at or above 4 GiB");
  fuzz::Require(board, operation <= MemoryTestOpExtensive || !touched,
                "an operation without a distance touches memory");
  fuzz::Require(board, (flags & 1) == 0 || (!touched && board.foundation.StatusCodes().empty()),
                "the minimal configuration is tested");
  fuzz::Require(
      board, status == EFI_SUCCESS || status == EFI_DEVICE_ERROR || status == EFI_INVALID_PARAMETER,
      "the memory test returns a status it does not define");
  if (status == EFI_DEVICE_ERROR && errorPointer != nullptr) {
    fuzz::Require(board, InRange(errorAddress, 4, begin, length),
                  "the error address lies outside the range");
    fuzz::Require(board, board.ram.Read(static_cast<uint32_t>(errorAddress), 4) != kPattern,
                  "the error address holds the pattern");
  } else {
    fuzz::Require(board, errorAddress == kUntouched, "the error address is written on success");
  }
  return 0;
}
