// The DOS file services of the virtual PC: directory search, open, read and
// close in the current directory, served either from in-memory files (tests)
// or from the host's current directory. Names are matched without regard to
// case, as on a FAT volume.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vpc {

// One in-memory file of the current directory.
struct MemoryFile {
  std::string content;
  bool hidden = false;
  bool directory = false;
  bool locked = false;  // opening it fails with a sharing violation
  bool no_access = false;  // opening it fails with access denied
};

class DosFiles {
 public:
  // Files from the host's current directory when `host_files`, else the
  // in-memory files given to Add.
  explicit DosFiles(bool host_files) : host_files_(host_files) {}
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  void Add(const std::string& name, MemoryFile file);

  // The services as platform/platform.h describes them.
  bool Find(const char* name);
  std::uint16_t Open(const char* name, std::uint16_t& handle);
  std::uint16_t Read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count);
  void Close(std::uint16_t handle);
  // What DOS does when a program ends: every file it left open is closed.
  void CloseAll();

 private:
  bool host_files_;
  std::map<std::string, MemoryFile> files_;
  struct OpenHandle {
    std::string content;
    std::size_t position = 0;
  };
  std::map<std::uint16_t, OpenHandle> handles_;
  // Host files open through Open (fd), by DOS handle.
  std::map<std::uint16_t, int> host_handles_;
};

}  // namespace vpc
