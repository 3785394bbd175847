// Connecting to a network serial port: "HOST:PORT" ("[v6-address]:PORT"
// too) taken apart and connected within a time limit.
#pragma once

#include <string>

namespace host {

// Splits HOST:PORT; false when either part is missing or the port is not a
// number from 1 to 65535.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port);

// A connected, non-blocking TCP socket with Nagle's delay off, or -1 with a
// one-line reason.
int ConnectTcp(const std::string& host, const std::string& port, int timeout_ms, std::string& error);
// "HOST:PORT" split and connected: the descriptor, or -1 with the reason
// (a bad address included) in `error`.
int ConnectHostPort(const std::string& host_port, int timeout_ms, std::string& error);

}  // namespace host
