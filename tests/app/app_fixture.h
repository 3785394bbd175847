// A fresh virtual PC for unit tests of the application modules, with helpers
// to run code that may end the program and to read what it printed.
#pragma once

#include <functional>
#include <string>

#include "platform/text.h"
#include "vpc/machine.h"

namespace app_test {

inline core::TextView View(const std::string& s) {
  return core::TextView{reinterpret_cast<const std::uint8_t*>(s.data()),
                        static_cast<std::uint16_t>(s.size())};
}

template <std::uint16_t N>
std::string Str(const core::Text<N>& t) {
  return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
}

// The line FatalStop prints for `error`, up to the location.
inline std::string StopLine(const std::string& error) {
  return "\r\n" + error + " in module MODEMCLK at address ";
}

struct AppMachine {
  explicit AppMachine(vpc::DateTime start = vpc::DateTime{1994, 1, 5, 10, 15, 30, 49})
      : machine(Options(start)) {}

  static vpc::MachineOptions Options(vpc::DateTime start) {
    vpc::MachineOptions o;
    o.dos_clock_start = start;
    o.time_limit = 3600 * vpc::kSecond;
    return o;
  }

  // Runs `code`; its status is 0 when it returns, 255 after FatalStop.
  int Run(const std::function<void()>& code) { return machine.Run(code).status; }
  const std::string& console() const { return machine.console(); }
  vpc::DateTime clock() const { return machine.DosClock(); }

  vpc::Machine machine;
};

}  // namespace app_test
