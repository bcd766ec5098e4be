/*
 * Gathers characters in a put area and passes them to write() when the next piece does not fit or
 * a flush is asked for. overflow, xsputn, sync and Finish all empty the area through Drain, which
 * hands its content to WriteAll. The first failure stays in error_, and from then on nothing more
 * is sent to the descriptor.
 */
#include "FdStreamBuf.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peisim {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;

}  // namespace

FdStreamBuf::FdStreamBuf(int fd) : fd_(fd), buffer_(kBufferBytes) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool FdStreamBuf::WriteAll(const char* data, size_t size) {
  if (error_ != 0) {
    return false;
  }
  while (size > 0) {
    ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      error_ = errno;
      return false;
    }
    if (written == 0) {
      error_ = EIO;  // a write that makes no progress would repeat forever
      return false;
    }
    // A write may take only part: if 60 of 100 bytes went out, the next round offers the remaining
    // 40.
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The area is reset before the write, so bytes that fail are dropped and not offered again. With
// nothing pending, the result still tells of an earlier failure.
bool FdStreamBuf::Drain() {
  size_t pending = static_cast<size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return pending == 0 ? error_ == 0 : WriteAll(buffer_.data(), pending);
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c) {
  if (!Drain()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize size) {
  size_t n = static_cast<size_t>(size);
  size_t room = static_cast<size_t>(epptr() - pptr());
  if (n <= room) {
    std::memcpy(pptr(), data, n);
    pbump(static_cast<int>(n));
    return size;
  }
  // What is buffered goes first; a piece larger than the whole buffer goes out directly.
  if (!Drain()) {
    return 0;
  }
  if (n <= buffer_.size()) {
    std::memcpy(pptr(), data, n);
    pbump(static_cast<int>(n));
    return size;
  }
  return WriteAll(data, n) ? size : 0;
}

int FdStreamBuf::sync() {
  return Drain() ? 0 : -1;
}

bool FdStreamBuf::Finish() {
  return Drain();
}

}  // namespace peisim
