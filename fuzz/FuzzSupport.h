// What the fuzz targets share: a reader that takes little-endian values from the front of
// the input (zeros once it runs out, so every input is usable), and a check that prints
// the trace of the failing run before it aborts, so that libFuzzer keeps the input.
//
//   fuzz::ByteReader in(data, size);
//   uint16_t pm1aStatus = in.Read<uint16_t>();
//   fuzz::Require(board, events.size() < 1000, "the boot made too many accesses");
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/Board.h"
#include "sim/Trace.h"

namespace fuzz {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Read() {
    T value{};
    size_t n = sizeof(T) < size_ - at_ ? sizeof(T) : size_ - at_;
    std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }
  // Up to `n` bytes, fewer when the input ends first.
  std::vector<uint8_t> Bytes(size_t n) {
    n = n < size_ - at_ ? n : size_ - at_;
    std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + n);
    at_ += n;
    return bytes;
  }
  bool AtEnd() const { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Prints the last events of the trace and aborts when `ok` is false.
inline void Require(const sim::Board& board, bool ok, const char* what) {
  if (ok) {
    return;
  }
  std::span<const sim::Event> events = board.trace.Events();
  size_t first = events.size() > 400 ? events.size() - 400 : 0;
  for (size_t i = first; i < events.size(); ++i) {
    std::fprintf(stderr, "%6zu  %s\n", i, sim::FormatEvent(board.trace, events[i]).c_str());
  }
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
