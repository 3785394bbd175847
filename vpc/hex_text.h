// Hexadecimal texts the virtual PC writes in its trace and its restore check,
// and the one-line form of messages that quote outside bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vpc {

inline std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

// SSSS:OOOO.
inline std::string FarText(platform::FarAddress a) { return Hex(a.segment, 4) + ":" + Hex(a.offset, 4); }

// `bytes` made safe for one line of a message: every byte below 0x20, 0x7F
// and, unless kept, every byte above it written as \xNN.
inline std::string OneLineText(std::string_view bytes, bool keep_above_127 = false) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (b > 0x7F && !keep_above_127))
      out += "\\x" + Hex(b, 2);
    else
      out += c;
  }
  return out;
}

}  // namespace vpc
