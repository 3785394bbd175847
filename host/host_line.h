// The common part of every backend that puts a COM port's line on a host
// descriptor (a tty, a network serial port, a plain TCP connection): the
// descriptor itself, the bytes waiting to be written to it, and what happens
// when the far end goes away. Subclasses say how bytes are framed on the
// descriptor and how the modem lines travel.
//
// The descriptor is non-blocking. Bytes the computer sends are written at
// once; what the descriptor cannot take yet waits in a buffer that is tried
// again whenever the machine wakes for the line. Bytes from the far end are
// read when the machine reports the descriptor readable (HostFdReady), a
// bounded amount at a time so a far end that floods cannot keep the machine
// from its own work. They queue toward the UART, which takes them at its own
// rate; a far end that delivers faster than that for long fills the queue,
// and what finds it full is lost as on a real UART (counted: overrun()).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "util/life_guard.h"
#include "vpc/line.h"

namespace host {

class HostLine : public vpc::LineBackend {
 public:
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  void Attach(vpc::LinePort& port) override;
  void FromComputer(std::uint8_t byte) override;
  int HostFd() const override { return fd_; }
  void HostFdReady() override;

  // What the line is, as the user named it ("/dev/ttyS0", "tcp://h:7000").
  const std::string& name() const { return name_; }
  // True once the far end has gone (end of file, a reset connection, a tty
  // that hung up); the line then behaves as a modem that dropped carrier.
  bool gone() const { return gone_; }
  // Why the far end went, for the summary; empty while it is there.
  const std::string& gone_reason() const { return gone_reason_; }
  // Bytes from the far end lost because the queue toward the UART was full.
  std::uint64_t overrun() const { return overrun_; }
  // The most bytes the queue toward the UART holds at `rate` bit/s: a few
  // seconds of the line's characters, and never less than a burst a modem
  // may deliver at once.
  static std::size_t QueueLimit(std::uint32_t rate);

 protected:
  HostLine(std::string name, int fd);

  vpc::LinePort* port() const { return port_; }
  // Wraps callbacks this line puts on the machine's event queue.
  const util::LifeGuard& guard() const { return guard_; }
  // Puts back what the line changed and closes the descriptor; subclasses
  // call it from their destructor (BeforeClose is theirs).
  void Close();
  int fd() const { return fd_; }
  // Queues bytes for the descriptor, already framed, and writes what it can.
  void Send(const std::string& framed);
  // The far end went away: modem lines drop, the descriptor is closed and
  // everything the computer sends from now on is lost.
  void Gone(const std::string& reason);
  // Puts a byte from the far end in the queue toward the UART, or counts it
  // lost when the queue is full.
  void Deliver(std::uint8_t byte);
  // Counts bytes lost before they could be queued (held during a
  // negotiation, say).
  void CountOverrun(std::uint64_t bytes) { overrun_ += bytes; }
  // A read of no bytes means the far end closed (a socket); a tty with
  // nothing waiting reads no bytes too, and says it hung up otherwise.
  virtual bool ZeroReadIsEnd() const { return true; }

  // Called once attached: push the UART's settings and lines to the far end.
  virtual void Start() = 0;
  // Bytes read from the descriptor.
  virtual void Received(const std::uint8_t* bytes, std::size_t count) = 0;
  // Frames one byte from the computer for the descriptor.
  virtual void AppendFramed(std::string& out, std::uint8_t byte) const { out.push_back(static_cast<char>(byte)); }
  // Called before the descriptor is closed for good (normal end or far end
  // gone): put back whatever the line changed.
  virtual void BeforeClose() {}

 private:
  void Flush();
  void RetryFlush();

  std::string name_;
  int fd_ = -1;
  vpc::LinePort* port_ = nullptr;
  std::string pending_out_;
  bool gone_ = false;
  std::string gone_reason_;
  std::uint64_t overrun_ = 0;
  util::LifeGuard guard_;
};

}  // namespace host
