// The DOS file services of the virtual PC (see dos_files.h).
#include "vpc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace vpc {
namespace {

// Works byte by byte; the cast matters because toupper is undefined for negative char values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

DosFiles::~DosFiles() {
  for (auto& [handle, fd] : host_handles_) ::close(fd);
}

// The upper-cased name is the key, so adding "a.txt" after "A.TXT" replaces the earlier file.
void DosFiles::Add(const std::string& name, MemoryFile file) { files_[Upper(name)] = std::move(file); }

namespace {

// The host directory entry that a DOS search for `name` finds: a regular
// file whose name matches without regard to case (an exact match first), and
// that is neither hidden nor a system file where the file system keeps those
// attributes.
bool FindHostEntry(const std::string& name, std::string& found) {
  std::string wanted = Upper(name);
  struct stat st{};
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    found = name;
  } else {
    found.clear();
    DIR* dir = ::opendir(".");
    if (!dir) return false;
    while (dirent* e = ::readdir(dir)) {
      // Entries are bare names from the current directory, so a name containing a slash can match
      // only through the exact stat above. Among several names differing only in case, the first
      // regular file readdir yields wins.
      if (Upper(e->d_name) != wanted) continue;
      if (::stat(e->d_name, &st) == 0 && S_ISREG(st.st_mode)) {
        found = e->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (found.empty()) return false;
  }
  // A file that cannot be opened here still counts as found, which leaves it to Open to report the
  // reason. Where the file system does not support the attribute ioctl, the call fails and the
  // file is taken as visible.
  int fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    std::uint32_t attributes = 0;
    bool hidden = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0 && (attributes & (ATTR_HIDDEN | ATTR_SYS));
    ::close(fd);
    if (hidden) return false;
  }
  return true;
}

}  // namespace

// In memory, a locked or no_access file is still found; only opening it fails.
bool DosFiles::Find(const char* name) {
  if (host_files_) {
    std::string found;
    return FindHostEntry(name, found);
  }
  auto it = files_.find(Upper(name));
  return it != files_.end() && !it->second.hidden && !it->second.directory;
}

std::uint16_t DosFiles::Open(const char* name, std::uint16_t& handle) {
  constexpr std::size_t kMaxHandles = 15;  // FILES= leaves this many for the program
  if (handles_.size() + host_handles_.size() >= kMaxHandles) return platform::dos_error::kTooManyOpenFiles;
  // Takes the lowest number free in both maps, starting above DOS's predefined handles 0 to 4.
  // With at most 15 files open, it never goes past 19.
  std::uint16_t next = 5;
  while (handles_.count(next) || host_handles_.count(next)) ++next;
  if (host_files_) {
    std::string found;
    if (!FindHostEntry(name, found)) {
      // FindHostEntry accepts regular files only, so a second look at the name as given tells a
      // directory (access denied) from a missing file.
      struct stat st{};
      if (::stat(name, &st) == 0 && S_ISDIR(st.st_mode)) return platform::dos_error::kAccessDenied;
      return platform::dos_error::kFileNotFound;
    }
    int fd = ::open(found.c_str(), O_RDONLY);
    if (fd < 0) {
      switch (errno) {
        case EACCES: case EPERM: case EISDIR: return platform::dos_error::kAccessDenied;
        case EMFILE: case ENFILE: return platform::dos_error::kTooManyOpenFiles;
        case ENOTDIR: return platform::dos_error::kPathNotFound;
        default: return platform::dos_error::kFileNotFound;
      }
    }
    // Another program holding the file locked is DOS's sharing violation.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return platform::dos_error::kSharingViolation;
    }
    // The shared lock lasts as long as this descriptor, until the handle is closed. A flock
    // failure other than EWOULDBLOCK does not stop the open.
    host_handles_[next] = fd;
    handle = next;
    return platform::dos_error::kNone;
  }
  auto it = files_.find(Upper(name));
  if (it == files_.end()) return platform::dos_error::kFileNotFound;
  if (it->second.directory || it->second.no_access) return platform::dos_error::kAccessDenied;
  if (it->second.locked) return platform::dos_error::kSharingViolation;
  // The handle gets its own copy of the content and its own position, so a later Add under the
  // same name does not disturb reads in progress.
  handles_[next] = OpenHandle{it->second.content, 0};
  handle = next;
  return platform::dos_error::kNone;
}

// Returns the bytes delivered; 0 can mean end of file, an unknown handle or a host read error.
std::uint16_t DosFiles::Read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  if (auto h = host_handles_.find(handle); h != host_handles_.end()) {
    std::size_t total = 0;
    // A host read may return fewer bytes than asked, so it repeats until the count is met, the
    // file ends or an error occurs; bytes already read are still reported.
    while (total < count) {
      ssize_t n = ::read(h->second, buffer + total, count - total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    return static_cast<std::uint16_t>(total);
  }
  auto it = handles_.find(handle);
  if (it == handles_.end()) return 0;
  OpenHandle& h = it->second;
  // The position never passes the content's size, so the subtraction cannot wrap. With 10 bytes,
  // position 8 and count 5, this reads 2, and the next call reads 0.
  std::size_t n = std::min<std::size_t>(count, h.content.size() - h.position);
  std::memcpy(buffer, h.content.data() + h.position, n);
  h.position += n;
  return static_cast<std::uint16_t>(n);
}

// A handle lives in at most one of the maps, and an unknown one is ignored. Its number becomes
// free for the next Open.
void DosFiles::Close(std::uint16_t handle) {
  if (auto h = host_handles_.find(handle); h != host_handles_.end()) {
    ::close(h->second);
    host_handles_.erase(h);
  }
  handles_.erase(handle);
}

void DosFiles::CloseAll() {
  for (auto& [handle, fd] : host_handles_) ::close(fd);
  // Emptying the map keeps the destructor from closing the same descriptors again.
  host_handles_.clear();
  handles_.clear();
}

}  // namespace vpc
