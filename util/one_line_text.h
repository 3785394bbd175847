// The one-line form of a message that quotes outside bytes (a settings
// value, a world file's text, a peer's words): whatever the bytes hold, the
// message stays one line of printable text on a terminal or in a log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace util {

// `bytes` with every byte below 0x20, 0x7F and, unless kept, every byte
// above it written as \xNN.
inline std::string OneLineText(std::string_view bytes, bool keep_above_127 = false) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (b > 0x7F && !keep_above_127)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace util
