#include "util/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace util {

int OpenForWriting(const std::string& path, int flags, unsigned mode) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a reader; writes
  // then block again as a file's do.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | flags, mode);
  if (fd < 0) return -1;
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0) {
    const int why = errno;
    ::close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

std::string OpenFailure(int why) { return why == ENXIO ? "a FIFO with no reader" : std::strerror(why); }

}  // namespace util
