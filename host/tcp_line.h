// A plain TCP connection on the far end of a COM port (tcp://HOST:PORT):
// bytes both ways unchanged, no rate, frame or modem-control lines. It reads
// as a modem with DCD, DSR and CTS on until the connection ends, which the
// program sees as a dropped carrier.
#pragma once

#include <memory>
#include <string>

#include "host/host_line.h"

namespace host {

class TcpLine : public HostLine {
 public:
  // Connects to HOST:PORT; nullptr with a one-line reason on failure.
  static std::unique_ptr<TcpLine> Open(const std::string& host_port, std::string& error);
  ~TcpLine() override { Close(); }

  void ControlChanged() override {}

 protected:
  void Start() override;
  void Received(const std::uint8_t* bytes, std::size_t count) override;

 private:
  using HostLine::HostLine;
};

}  // namespace host
