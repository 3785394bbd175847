// Hexadecimal texts the virtual PC writes in its trace and its restore check.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace vpc {

inline std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

// SSSS:OOOO.
inline std::string FarText(platform::FarAddress a) { return Hex(a.segment, 4) + ":" + Hex(a.offset, 4); }

}  // namespace vpc
