// A line that cannot do what the program asks of it (a rate the device
// cannot take) ends the run: thrown through the program's frames like the
// machine's own program end, caught by the session.
#pragma once

#include <string>

namespace host {

struct LineError {
  std::string message;
};

}  // namespace host
