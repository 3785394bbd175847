// Reading a world file from disk (declared in world_config.h): bounded in
// size, then read as text like any other world.
#include <cstdio>

#include "sim/world_config.h"

namespace sim {

bool LoadWorldFile(const std::string& path, WorldConfig& out, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": cannot open the world file";
    return false;
  }
  std::string text;
  char buf[4096];
  std::size_t got;
  // A world file is a few lines; anything this large is not one.
  constexpr std::size_t kFileBytesMax = 16 * 1024 * 1024;
  while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) {
    text.append(buf, got);
    if (text.size() > kFileBytesMax) {
      std::fclose(file);
      error = path + ": too large for a world file";
      return false;
    }
  }
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (read_error) {
    error = path + ": cannot read the world file";
    return false;
  }
  return LoadWorldText(text, path, out, error);
}

}  // namespace sim
