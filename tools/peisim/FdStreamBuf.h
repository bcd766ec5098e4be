// An output stream buffer over a file descriptor that remembers why a write failed.
// After the first failure it keeps nothing more, so a report cut short by a full disk
// is noticed once, with the system's reason.
//
//   peisim::FdStreamBuf buffer(STDOUT_FILENO);
//   std::ostream out(&buffer);
//   out << report;
//   if (!buffer.Finish()) std::cerr << std::strerror(buffer.Error()) << "\n";
#pragma once

#include <streambuf>
#include <vector>

namespace peisim {

class FdStreamBuf : public std::streambuf {
 public:
  // fd -1 fails every write with EBADF (a standard stream that was closed).
  explicit FdStreamBuf(int fd);
  FdStreamBuf(const FdStreamBuf&) = delete;
  FdStreamBuf& operator=(const FdStreamBuf&) = delete;

  // Writes what is buffered; false when any write failed.
  bool Finish();
  bool Failed() const { return error_ != 0; }
  int Error() const { return error_; }  // errno of the first failed write, 0 if none

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, size_t size);
  bool Drain();

  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

}  // namespace peisim
