// Reads a scenario's text from a file or standard input, in pieces, up to one byte more
// than a scenario may hold (so that the size check sees an input that is too large, and
// an endless one like /dev/zero ends).
//
//   std::string text;
//   int error = peisim::ReadScenario("mine.json", &text);   // 0, or the errno
#pragma once

#include <string>

namespace peisim {

// "-" is standard input. Returns 0 or the errno of the failed open or read.
int ReadScenario(const std::string& path, std::string* text);

}  // namespace peisim
