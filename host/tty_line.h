// A real tty on the far end of a COM port: a serial port, a USB serial
// adapter or a pseudo-terminal.
//
// The UART's divisor and line control become the tty's speed and frame,
// DTR, RTS and break follow the UART's outputs, and DCD, DSR, CTS and RI are
// read back into its modem status (polled every few milliseconds; the UART
// latches the delta bits). A tty without modem-control lines (a
// pseudo-terminal) reads as a modem with DCD, DSR and CTS on.
//
// The device is taken exclusively (TIOCEXCL and a UUCP lock file) and is
// put back as it was found, settings and lines, when the line is destroyed
// (a stop signal ends the run, and so destroys its lines: host/session.cpp).
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_line.h"
#include "host/uucp_lock.h"

namespace host {

class TtyLine : public HostLine {
 public:
  // Opens `path` for the line; nullptr with a one-line reason (busy, not a
  // terminal, no such device) on failure.
  static std::unique_ptr<TtyLine> Open(const std::string& path, std::string& error);
  ~TtyLine() override;

  void ControlChanged() override;
  void LineSettingsChanged() override;

  // False for a tty without modem-control lines (a pseudo-terminal).
  bool has_modem_lines() const { return saved_modem_bits_ >= 0; }

  // The termios speed constant for a rate in bit/s when one is within 1 %
  // of it, else 0.
  static speed_t StandardSpeed(std::uint32_t rate);

 protected:
  void Start() override;
  void Received(const std::uint8_t* bytes, std::size_t count) override;
  void BeforeClose() override;
  bool ZeroReadIsEnd() const override { return false; }

 private:
  TtyLine(std::string name, int fd);
  void ApplySettings();
  void PollModemLines();

  termios saved_{};
  int saved_modem_bits_ = -1;
  UucpLock lock_;
  std::uint32_t applied_rate_ = 0;
  std::uint8_t applied_frame_ = 0xFF;
  int sent_break_ = 0;  // break is off when the line is opened
  bool dcd_ = false, dsr_ = false, cts_ = false, ri_ = false;
};

}  // namespace host
