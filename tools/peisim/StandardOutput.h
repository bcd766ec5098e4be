// peisim's standard output, where the report goes, with every failed write noticed. A
// report that cannot be written whole to a file (a full disk, a file-size limit) is taken
// back out of it, so that the file ends where it ended before peisim ran.
//
//   bool closed = peisim::GuardStandardStreams();   // first thing in main
//   peisim::StandardOutput out(closed);
//   out.Stream() << report;
//   if (!out.Finish()) std::cerr << "peisim: cannot write ...: " << out.ErrorText() << "\n";
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>

#include "FdStreamBuf.h"

namespace peisim {

// Opens the null device on any of descriptors 0, 1 and 2 that is closed, so that no file
// peisim opens later takes its number; true when standard output was one of them.
bool GuardStandardStreams();

class StandardOutput {
 public:
  explicit StandardOutput(bool closed);
  std::ostream& Stream() { return stream_; }
  bool Finish();
  std::string ErrorText() const;

 private:
  FdStreamBuf buffer_;
  std::ostream stream_;
  off_t start_ = -1;  // where the report starts in a regular file, -1 when not one
};

}  // namespace peisim
