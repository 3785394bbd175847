#include "host/uucp_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty or unreadable lock is looked at this often, and taken over only
// when it has stayed so this long (its owner may be writing it now).
constexpr int kUnsureLookMs = 100;
constexpr int kUnsureWaitMs = 1000;

// What a lock file says about its owner.
struct LockContent {
  enum Kind { kNone, kOwner, kUnsure, kNotAFile } kind = kNone;
  long pid = 0;  // kOwner
};

// The process id in a lock's bytes: the ten-character text form (leading
// blanks, a line feed, and some programs add their name after a blank) or
// the old four-byte binary form. 0 when it names none.
long ParseLockPid(const char* buf, std::size_t n) {
  bool text = n > 0;
  for (std::size_t i = 0; i < n && text; ++i) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    text = c == ' ' || c == '\t' || c == '\n' || (c >= 0x21 && c < 0x7F);
  }
  if (n == 4 && !text) {
    std::int32_t binary = 0;
    std::memcpy(&binary, buf, 4);
    return binary > 0 ? binary : 0;
  }
  std::size_t i = 0;
  while (i < n && (buf[i] == ' ' || buf[i] == '\t')) ++i;
  long pid = 0;
  std::size_t digits = 0;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9' && digits < 10; ++i, ++digits) pid = pid * 10 + (buf[i] - '0');
  if (digits == 0 || (i < n && buf[i] != ' ' && buf[i] != '\t' && buf[i] != '\n')) return 0;
  return pid;
}

// Reads a lock without following a link and without waiting on a FIFO.
LockContent ReadLock(const std::string& path) {
  LockContent c;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return c;
    c.kind = errno == ELOOP ? LockContent::kNotAFile : LockContent::kUnsure;
    return c;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    c.kind = LockContent::kNotAFile;
    return c;
  }
  char buf[64] = {};
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  c.pid = n > 0 ? ParseLockPid(buf, static_cast<std::size_t>(n)) : 0;
  c.kind = c.pid > 0 ? LockContent::kOwner : LockContent::kUnsure;
  return c;
}

bool ProcessAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Creates the private file a lock is written to before it is linked into
// place: a new regular file of our own, never something planted there (a
// link is not followed, a FIFO not waited on). -1 with errno on failure.
int CreateTemp(const std::string& temp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(temp.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST) {
    // Left by a process with our id that is gone, or planted: the name is
    // removed (a link itself, not what it points at) and made afresh.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return -1;
    fd = ::open(temp.c_str(), kFlags, 0644);
  }
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

}  // namespace

std::string LockDirectory() {
  if (const char* dir = std::getenv("MODEMCLK_LOCK_DIR"); dir && *dir) return dir;
  if (IsDirectory("/var/lock")) return "/var/lock";
  return "/run/lock";
}

std::string LockFileName(const std::string& device_path) {
  std::string rest = device_path.compare(0, 5, "/dev/") == 0 ? device_path.substr(5) : device_path;
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  for (char& c : rest)
    if (c == '/') c = '_';
  return "LCK.." + rest;
}

bool UucpLock::Acquire(const std::string& device_path, std::string& error) {
  Release();
  const std::string dir = LockDirectory();
  const std::string path = dir + "/" + LockFileName(device_path);
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  // Written to a private name first and linked into place, so nobody ever
  // reads a half-written lock and an existing one is never overwritten.
  const std::string temp = dir + "/LTMP." + std::to_string(::getpid());
  int unsure_ms = 0;
  for (int attempt = 0; attempt < 3;) {
    int fd = CreateTemp(temp);
    if (fd < 0) {
      error = "cannot write a lock file in " + dir + ": " + std::strerror(errno);
      return false;
    }
    bool written = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    if (!written) {
      ::unlink(temp.c_str());
      error = "cannot write a lock file in " + dir;
      return false;
    }
    int linked = ::link(temp.c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
      path_ = path;
      return true;
    }
    if (link_errno != EEXIST) {
      error = "cannot create the lock file " + path + ": " + std::strerror(link_errno);
      return false;
    }
    const LockContent held = ReadLock(path);
    switch (held.kind) {
      case LockContent::kNone:  // gone meanwhile: try again
        ++attempt;
        continue;
      case LockContent::kNotAFile:
        error = "the lock file " + path + " is not a regular file; remove it if no program uses " + device_path;
        return false;
      case LockContent::kOwner:
        if (ProcessAlive(held.pid)) {
          error = device_path + " is in use by process " + std::to_string(held.pid) + " (lock file " + path + ")";
          return false;
        }
        break;  // stale: its process is gone
      case LockContent::kUnsure:
        // Empty, unreadable or no process id: perhaps being written right
        // now. Taken over only once it has stayed so a while.
        if (unsure_ms < kUnsureWaitMs) {
          ::usleep(kUnsureLookMs * 1000);
          unsure_ms += kUnsureLookMs;
          continue;
        }
        break;
    }
    ::unlink(path.c_str());
    ++attempt;
  }
  error = "cannot take the lock file " + path;
  return false;
}

void UucpLock::Release() {
  if (path_.empty()) return;
  const LockContent held = ReadLock(path_);
  if (held.kind == LockContent::kOwner && held.pid == static_cast<long>(::getpid())) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace host
