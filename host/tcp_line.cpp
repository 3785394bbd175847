/*
 * Wraps a connected socket as a line, turns the modem inputs on at the start and passes received
 * bytes on one at a time.
 */
#include "host/tcp_line.h"

#include "host/tcp_connect.h"

namespace host {

// Allowed for each resolved address, not for the whole call.
constexpr int kConnectTimeoutMs = 5000;

std::unique_ptr<TcpLine> TcpLine::Open(const std::string& host_port, std::string& error) {
  const int fd = ConnectHostPort(host_port, kConnectTimeoutMs, error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TcpLine>(new TcpLine("tcp://" + host_port, fd));
}

void TcpLine::Start() {
  port()->SetCarrier(true);
  port()->SetDsr(true);
  port()->SetCts(true);
}

void TcpLine::Received(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Deliver(bytes[i]);
}

}  // namespace host
