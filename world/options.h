// The command line of modemclk-world: where the simulated world is served
// (one endpoint) and which part of it the far end gets (one role).
//
// Endpoints and roles are tables of their own so that a new kind of
// endpoint is one more enumerator and one more option branch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace world_server {

// Where the world is served.
enum class Endpoint {
  kNone,
  kTcp,  // a TCP port on the loopback address, one caller at a time
  kPty,  // a pseudo-terminal, reached through a symbolic link
};

// What a caller meets there.
enum class Role {
  kNone,
  // The time service alone: the caller's own modem has dialled and is on
  // line as soon as the connection opens (DOSBox's softmodem, ATDT host:port).
  kService,
  // The Hayes modem with its exchange and service, on a raw byte stream
  // (DOSBox's nullmodem port in transparent mode).
  kModem,
};

struct Options {
  Endpoint endpoint = Endpoint::kNone;
  std::uint16_t tcp_port = 0;
  std::string pty_link;    // --pty: the link made to the terminal's path
  Role role = Role::kNone;
  std::string world_file;  // empty: the built-in default world
  std::string trace_file;  // empty: no trace
  int callers = 0;         // serve this many callers, then end; 0 = for ever
  // The bit rate the world takes the line to run at: the modem reports it
  // in CONNECT and the time service sends each marker one character time
  // early by it. A raw stream has no rate of its own.
  std::uint32_t rate = 9600;
  // --rate was given. Without it a pseudo-terminal's rate follows the
  // speed its caller sets (`rate` until it sets one).
  bool rate_given = false;
  // A --modem caller with no call in progress that sends nothing for this
  // many seconds is let go, so the callers behind it get their turn.
  int idle_limit_s = 60;
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. On a bad option returns false with a one-line error.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);

std::string UsageText();
std::string VersionText();

// Exit statuses.
constexpr int kExitBadUsage = 64;   // a bad option or world file
constexpr int kExitEndpoint = 69;   // the endpoint cannot be opened

}  // namespace world_server
