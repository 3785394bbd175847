/*
 * Takes an address apart, resolves the host and tries its addresses in order until one connects.
 * ConnectHostPort runs both steps. Failure is -1 with a reason in the string passed in; on success
 * the caller owns the descriptor and must close it.
 */
#include "host/tcp_connect.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace host {

bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  std::size_t colon;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    // For "[::1]:80" close is 4, so the host is the three characters "::1" and the port starts
    // after the colon at 5.
    host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
  }
  port = text.substr(colon + 1);
  // Five characters at most, checked before conversion, keep std::stol within range.
  if (host.empty() || port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const long n = std::stol(port);
  return n >= 1 && n <= 65535;
}

int ConnectTcp(const std::string& host, const std::string& port, int timeout_ms, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    error = "cannot find " + host + ": " + ::gai_strerror(rc);
    return -1;
  }
  error = "cannot connect to " + host + ":" + port;
  int fd = -1;
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect normally gives EINPROGRESS; the socket turning writable only means
    // the attempt has finished, and SO_ERROR says whether it worked.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // The limit applies to each address: three silent ones at 5000 ms take 15 seconds.
      rc = ::poll(&p, 1, timeout_ms);
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0) {
        rc = 0;
      } else {
        error = "cannot connect to " + host + ":" + port + ": " +
                (rc == 0 ? std::string("no answer") : std::string(std::strerror(so_error ? so_error : errno)));
        rc = -1;
      }
    } else if (rc != 0) {
      error = "cannot connect to " + host + ":" + port + ": " + std::strerror(errno);
    }
    if (rc == 0) break;
    ::close(fd);
    // Keeps a closed descriptor from being returned when the last address fails.
    fd = -1;
  }
  ::freeaddrinfo(list);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

int ConnectHostPort(const std::string& host_port, int timeout_ms, std::string& error) {
  std::string host, port;
  if (!SplitHostPort(host_port, host, port)) {
    error = "bad address '" + host_port + "': expected HOST:PORT";
    return -1;
  }
  return ConnectTcp(host, port, timeout_ms, error);
}

}  // namespace host
