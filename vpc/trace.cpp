/*
 * Each record builds one JSON line and hands it to its trace as it ends, for the file, memory or
 * both. The first file error sticks and stops file output until OpenFile clears it. A record must
 * end before its trace does.
 */
#include "vpc/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "util/output_file.h"

namespace vpc {

void Trace::Record::Begin(Nanos t, std::string_view event) {
  // Machine time in seconds with nine decimals: nanoseconds, exactly.
  char seconds[48];
  // 1500000000 ns gives 1.500000000.
  std::snprintf(seconds, sizeof seconds, "%" PRId64 ".%09" PRId64, t / kSecond, t % kSecond);
  object_.Raw("t", seconds).Str("event", event);
}

void Trace::Record::Finish() {
  std::string& line = object_.Close();
  line += '\n';
  trace_->Write(line);
}

Trace::~Trace() { Close(); }

bool Trace::OpenFile(const std::string& path) {
  Close();
  write_error_ = 0;
  const int fd = util::OpenForWriting(path, O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  if (!(file_ = ::fdopen(fd, "w"))) {
    // close may overwrite errno, so the reason fdopen failed is kept for the caller.
    const int why = errno;
    ::close(fd);
    errno = why;
    return false;
  }
  return true;
}

bool Trace::Close() {
  if (!file_) return write_error_ == 0;
  errno = 0;
  // EIO stands in when errno was left at 0, so a failure never reads as success.
  if (std::fclose(file_) != 0 && write_error_ == 0) write_error_ = errno ? errno : EIO;
  file_ = nullptr;
  return write_error_ == 0;
}

void Trace::CollectInMemory() { collect_ = true; }

void Trace::Write(const std::string& line) {
  if (file_ && write_error_ == 0) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
      write_error_ = errno ? errno : EIO;
  }
  // Collecting goes on even after a file error.
  if (collect_) collected_ += line;
}

}  // namespace vpc
