// Fills the stack below the caller with a pattern, so that a local the module forgets to
// set holds that pattern rather than a zero that happened to be there. Call it right
// before the function under test, from the same frame:
//
//   test::PaintStack();
//   UpdateBootMode(Services());
#pragma once

#include <cstddef>
#include <cstdint>

namespace test {

constexpr uint8_t kStackPattern = 0xA5;

[[gnu::noinline]] inline void PaintStack() {
  volatile uint8_t area[16384];
  for (size_t i = 0; i < sizeof(area); ++i) {
    area[i] = kStackPattern;
  }
}

}  // namespace test
