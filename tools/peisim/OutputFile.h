// A file that peisim writes: to a temporary file beside the target, renamed over it only
// once every byte is written and on disk, so that an existing file is either replaced
// whole or left as it was. A target that is not a regular file (a terminal, a pipe,
// /dev/null) is written in place: there is nothing to rename over.
//
//   peisim::OutputFile svg;
//   if (!svg.Open("plan.svg")) fail(svg.ErrorText());
//   sim::WriteCachePlanSvg(svg.Stream(), board);
//   if (!svg.Commit()) fail(svg.ErrorText());   // "plan.svg: No space left on device"
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "FdStreamBuf.h"

namespace peisim {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // without Commit(), the temporary file goes and the target stays

  bool Open(const std::string& path);
  std::ostream& Stream() { return *stream_; }
  bool Commit();

  // The path as given and why the last step failed.
  std::string ErrorText() const;

 private:
  bool Fail(int error);
  void Discard();

  std::string path_;       // as given
  std::string target_;     // what is replaced: the path, or the file a symbolic link names
  std::string temporary_;  // empty when written in place
  int fd_ = -1;
  int error_ = 0;
  std::unique_ptr<FdStreamBuf> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace peisim
