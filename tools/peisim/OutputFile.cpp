/*
 * Writes to a temporary file in the target's directory and renames it over the target on Commit,
 * or writes in place when the target is not a regular file. Open sets up the descriptor, buffer
 * and stream, and Commit flushes, syncs, closes and renames in that order. A failed step goes
 * through Fail, which keeps the error and lets Discard clean up.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/ErrorText.h"

namespace peisim {
namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a newly created file gets, as open() with 0666 would give them.
mode_t NewFileMode() {
  // umask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::Discard() {
  // The stream goes first because it points to the buffer.
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

// The caller's errno arrives by value, so the close and unlink in Discard cannot change it.
bool OutputFile::Fail(int error) {
  error_ = error;
  Discard();
  return false;
}

bool OutputFile::Open(const std::string& path) {
  path_ = path;
  target_ = path;
  struct stat existing;
  bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(errno);
  } else {
    // A symbolic link stays a link: the file it names is the one replaced.
    char resolved[PATH_MAX];
    if (exists && ::realpath(path.c_str(), resolved) != nullptr) {
      target_ = resolved;
    }
    // "out/plan.svg" gives "out/.plan.svg.XXXXXX". Being in the same directory keeps the rename
    // within one file system.
    std::string pattern = DirectoryOf(target_) + "/." + BaseName(target_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return Fail(errno);
    temporary_ = name.data();
    // mkostemp creates the file with mode 0600, so the old file's permissions are copied over.
    mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
    if (::fchmod(fd_, mode) != 0) return Fail(errno);
  }
  buffer_ = std::make_unique<FdStreamBuf>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return true;
}

bool OutputFile::Commit() {
  // After a failed Open this repeats the first error, so a caller may test Commit alone.
  if (fd_ < 0) {
    return Fail(error_ != 0 ? error_ : EBADF);
  }
  stream_->flush();
  if (!buffer_->Finish()) return Fail(buffer_->Error());
  if (!temporary_.empty()) {
    // On disk before it takes the target's name, so that a crash cannot leave the name
    // on an empty file.
    if (::fsync(fd_) != 0) return Fail(errno);
  }
  // Cleared before close, so that Discard does not close the same number twice.
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(errno);
  if (!temporary_.empty()) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(errno);
    temporary_.clear();
  }
  return true;
}

std::string OutputFile::ErrorText() const {
  return sim::Excerpt(path_) + ": " + std::strerror(error_);
}

}  // namespace peisim
