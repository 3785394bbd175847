#include "vpc/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "util/output_file.h"

namespace vpc {

void Trace::Record::Begin(Nanos t, std::string_view event) {
  char head[64];
  std::snprintf(head, sizeof head, "{\"t\":%" PRId64 ".%09" PRId64, t / kSecond, t % kSecond);
  line_ = head;
  AddStr("event", event);
}

void Trace::Record::Finish() {
  line_ += "}\n";
  trace_->Write(line_);
}

void Trace::Record::Key(std::string_view key) {
  line_ += ",\"";
  line_ += key;
  line_ += "\":";
}

void Trace::Record::AddInt(std::string_view key, std::int64_t value) {
  Key(key);
  line_ += std::to_string(value);
}

void Trace::Record::AddBool(std::string_view key, bool value) {
  Key(key);
  line_ += value ? "true" : "false";
}

void Trace::Record::AddStr(std::string_view key, std::string_view value) {
  Key(key);
  line_ += '"';
  line_ += Escape(value);
  line_ += '"';
}

void Trace::Record::AddReal(std::string_view key, double value) {
  Key(key);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", value);
  line_ += buf;
}

void Trace::Record::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  line_ += json;
}

Trace::~Trace() { Close(); }

bool Trace::OpenFile(const std::string& path) {
  Close();
  write_error_ = 0;
  const int fd = util::OpenForWriting(path, O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  if (!(file_ = ::fdopen(fd, "w"))) {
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
  if (collect_) collected_ += line;
}

std::string Trace::Escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace vpc
