/*
 * Keeps the standard descriptors occupied and sends the report through an FdStreamBuf whose
 * failure Finish returns. GuardStandardStreams has to run first, and its result is what tells
 * StandardOutput that the output was closed.
 */
#include "StandardOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peisim {

bool GuardStandardStreams() {
  bool stdoutClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open takes the lowest free number, which is normally fd itself, as the lower ones are
      // already filled.
      int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
      stdoutClosed |= fd == STDOUT_FILENO;
    }
  }
  return stdoutClosed;
}

// Descriptor 1 may now be the null device, so -1 is used to make writes fail.
StandardOutput::StandardOutput(bool closed)
    : buffer_(closed ? -1 : STDOUT_FILENO), stream_(&buffer_) {
  struct stat info;
  int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  // Only a file peisim writes alone: one opened for appending may be shared with others.
  if (!closed && flags != -1 && (flags & O_APPEND) == 0 && ::fstat(STDOUT_FILENO, &info) == 0 &&
      S_ISREG(info.st_mode)) {
    start_ = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  }
}

bool StandardOutput::Finish() {
  stream_.flush();
  if (buffer_.Finish()) {
    return true;
  }
  if (start_ >= 0) {
    // A start at offset 300 cuts the file back to 300 bytes.
    [[maybe_unused]] int ignored = ::ftruncate(STDOUT_FILENO, start_);
  }
  return false;
}

std::string StandardOutput::ErrorText() const {
  return std::strerror(buffer_.Error());
}

}  // namespace peisim
