// The files a run writes against the files it reads: see path_check.h.
#include "host/path_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/config.h"
#include "host/run_report.h"

namespace host {
namespace {

// The name the program opens its settings by.
constexpr const char* kSettingsName = app::kSettingsFileName;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What a path names: the file itself when it exists, and whether its last
// part, in any case, is the settings file's name in the current directory.
struct PathFacts {
  bool exists = false;
  struct stat st {};
  bool is_settings_name = false;
};

PathFacts Facts(const std::string& path) {
  PathFacts f;
  f.exists = ::stat(path.c_str(), &f.st) == 0;
  const std::size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat dir_st {}, here {};
  f.is_settings_name = Upper(base) == kSettingsName && ::stat(dir.c_str(), &dir_st) == 0 &&
                       ::stat(".", &here) == 0 && SameFile(dir_st, here);
  return f;
}

// Every entry of the current directory the DOS search for the settings
// file could find (its name in any case).
std::vector<struct stat> SettingsFiles() {
  std::vector<struct stat> found;
  DIR* dir = ::opendir(".");
  if (!dir) return found;
  while (dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (Upper(e->d_name) == kSettingsName && ::stat(e->d_name, &st) == 0) found.push_back(st);
  }
  ::closedir(dir);
  return found;
}

bool IsSettings(const PathFacts& f, const std::vector<struct stat>& settings) {
  if (f.is_settings_name) return true;
  if (!f.exists) return false;
  for (const auto& st : settings)
    if (SameFile(f.st, st)) return true;
  return false;
}

// True when the file at `path` starts as a run log does (its header).
bool HoldsRunLog(const std::string& path) {
  const std::string header = LogHeader();
  const std::string head = header.substr(0, header.find("STATUS"));
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string got(head.size(), '\0');
  const ssize_t n = ::read(fd, got.data(), got.size());
  ::close(fd);
  return n == static_cast<ssize_t>(head.size()) && got == head;
}

}  // namespace

bool CheckPaths(const Options& options, std::string& error) {
  const std::vector<struct stat> settings = SettingsFiles();
  if (!options.world_file.empty() && IsSettings(Facts(options.world_file), settings)) {
    error = "--world names the settings file '" + options.world_file + "'";
    return false;
  }
  const PathFacts world = options.world_file.empty() ? PathFacts{} : Facts(options.world_file);
  // Every file the run writes, against every file it reads and each other:
  // the same file by device and inode, whatever name it is given by.
  struct Output {
    const char* option;
    const std::string& path;
    const char* harm;
  } outputs[] = {
      {"--trace", options.trace_file, "it would be overwritten"},
      {"--log", options.log_file, "the run's line would be appended to it"},
  };
  for (const Output& out : outputs) {
    if (out.path.empty()) continue;
    const PathFacts f = Facts(out.path);
    if (IsSettings(f, settings)) {
      error = std::string(out.option) + " names the settings file '" + out.path + "'; " + out.harm;
      return false;
    }
    if (f.exists && world.exists && SameFile(f.st, world.st)) {
      error = std::string(out.option) + " names the world file '" + out.path + "'; " + out.harm;
      return false;
    }
  }
  if (!options.trace_file.empty()) {
    const PathFacts trace = Facts(options.trace_file);
    if (!options.log_file.empty()) {
      const PathFacts log = Facts(options.log_file);
      if (trace.exists && log.exists ? SameFile(trace.st, log.st) : options.trace_file == options.log_file) {
        error = "--trace and --log name the same file '" + options.trace_file + "'";
        return false;
      }
    }
    if (trace.exists && S_ISREG(trace.st.st_mode) && HoldsRunLog(options.trace_file)) {
      error = "--trace names a run log '" + options.trace_file + "'; it would be overwritten";
      return false;
    }
  }
  return true;
}

}  // namespace host
