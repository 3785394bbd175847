#include "host/uucp_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process id a lock file names, or -1 when it names none. Both the
// ten-character text form and the old four-byte binary form are read.
long LockOwner(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[32] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n == 4) {
    int binary = 0;
    std::memcpy(&binary, buf, 4);
    if (binary > 0) return binary;
  }
  if (n <= 0) return -1;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  while (end && (*end == ' ' || *end == '\n')) ++end;
  if (end == buf || (end && *end != '\0') || pid <= 0) return -1;
  return pid;
}

bool ProcessAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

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
  // reads a half-written lock.
  const std::string temp = dir + "/LTMP." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
    long owner = LockOwner(path);
    if (owner > 0 && ProcessAlive(owner)) {
      error = device_path + " is in use by process " + std::to_string(owner) + " (lock file " + path + ")";
      return false;
    }
    // Stale: its process is gone, or it names none.
    ::unlink(path.c_str());
  }
  error = "cannot take the lock file " + path;
  return false;
}

void UucpLock::Release() {
  if (path_.empty()) return;
  if (LockOwner(path_) == static_cast<long>(::getpid())) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace host
