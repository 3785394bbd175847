// The UUCP lock file that every serial program on a Unix machine honours:
// LCK..<device> in the lock directory, holding the owner's process id as
// ten characters and a line feed (read also with leading blanks and a
// program name after it, or as four binary bytes). A lock whose process is
// gone is stale and taken over; one that is empty or names no process is
// taken over only when it has stayed so for a second (its owner may be
// writing it). Anything but a regular file at the lock's name is refused.
// The lock directory is often writable by all: nothing planted there (a
// link, a FIFO) is followed or waited on.
#pragma once

#include <string>

namespace host {

// The lock directory: $MODEMCLK_LOCK_DIR when set (tests use their own),
// else /var/lock, else /run/lock.
std::string LockDirectory();

// The lock file's name for a device path: the path after "/dev/" with "/"
// made "_" (/dev/ttyS0 -> LCK..ttyS0, /dev/pts/3 -> LCK..pts_3).
std::string LockFileName(const std::string& device_path);

class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock for `device_path` (already resolved). False with a
  // one-line reason when another live process holds it or it cannot be
  // written.
  bool Acquire(const std::string& device_path, std::string& error);
  // Takes over a lock another holder acquired.
  void TakeFrom(UucpLock& other) {
    Release();
    path_ = other.path_;
    other.path_.clear();
  }
  // Removes the lock file if it is still ours.
  void Release();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace host
