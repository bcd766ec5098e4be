/*
 * Reads the whole input into the caller's string with plain read calls, and reports a failure as
 * an errno value. ReadScenario clears the string and picks the descriptor; ReadAll fills it and
 * leaves closing to its caller.
 */
#include "ScenarioInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/Scenario.h"

namespace peisim {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

int ReadAll(int fd, std::string* text) {
  const size_t limit = sim::kMaxScenarioBytes + 1;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    text->reserve(std::min(limit, static_cast<size_t>(info.st_size) + 1));
  }
  while (text->size() < limit) {
    size_t want = std::min(kChunkBytes, limit - text->size());
    size_t have = text->size();
    // The string grows by the piece wanted and is cut back to what arrived, so it never keeps
    // filler bytes.
    text->resize(have + want);
    ssize_t got = ::read(fd, text->data() + have, want);
    if (got < 0 && errno == EINTR) {
      text->resize(have);
      continue;
    }
    if (got < 0) {
      // Saved first, since later calls may change errno.
      int error = errno;
      text->resize(have);
      return error;
    }
    text->resize(have + static_cast<size_t>(got));
    if (got == 0) break;
  }
  return 0;
}

}  // namespace

int ReadScenario(const std::string& path, std::string* text) {
  text->clear();
  if (path == "-") {
    return ReadAll(STDIN_FILENO, text);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int error = ReadAll(fd, text);
  ::close(fd);
  return error;
}

}  // namespace peisim
