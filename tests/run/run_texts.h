// Texts the whole-run tests expect from the program and give it.
#pragma once

#include <string>

namespace run_texts {

inline const std::string kBanner =
    "Automated Computer Time Service (ACTS) ModemClock, ver 1.0\r\n"
    "MODEMCLK (c) 2026 the MODEMCLK project developers\r\n"
    "\r\n";
inline const std::string kDial = "ATDT1,3034944774";

// What the console shows for one modem command and the reply it got.
inline std::string Transmit(const std::string& command, const std::string& reply) {
  return "Transmitting: " + command + "\r\n" + reply + "\r\n";
}

}  // namespace run_texts
