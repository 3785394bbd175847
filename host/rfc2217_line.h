// A network serial port on the far end of a COM port (rfc2217://HOST:PORT):
// data over Telnet with the com-port option. The UART's rate and frame go
// to the server as SET-BAUDRATE, -DATASIZE, -PARITY and -STOPSIZE, DTR, RTS
// and break as SET-CONTROL, and the server's NOTIFY-MODEMSTATE (asked for
// with a modem-state mask) sets DCD, DSR, CTS and RI.
//
// Servers differ in what they answer. At connection the client waits a
// short while for the server to take up the com-port option; a server that
// refuses it is an error, one that stays silent is used all the same.
// Settings are never waited for: an answer that does not come is counted
// (unacknowledged) and nothing else. Until the server reports the modem
// lines, DSR and CTS read on and DCD off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_line.h"
#include "host/rfc2217.h"

namespace host {

class Rfc2217Line : public HostLine {
 public:
  // Connects to HOST:PORT and negotiates; nullptr with a one-line reason.
  static std::unique_ptr<Rfc2217Line> Open(const std::string& host_port, std::string& error);
  ~Rfc2217Line() override { Close(); }

  void ControlChanged() override;
  void LineSettingsChanged() override;

  // What the server did, for checks and the closing report.
  bool server_took_com_port() const { return server_do_com_port_; }
  int modem_notifications() const { return modem_notifications_; }
  int unacknowledged() const;

 protected:
  void Start() override;
  void Received(const std::uint8_t* bytes, std::size_t count) override;
  void AppendFramed(std::string& out, std::uint8_t byte) const override { rfc2217::AppendData(out, byte); }

 private:
  using HostLine::HostLine;
  void Handle(const rfc2217::Decoder::Event& e);
  void Negotiate(std::uint8_t verb, std::uint8_t option);
  void ModemState(std::uint8_t state);
  void Command(std::uint8_t command, const std::string& framed);

  rfc2217::Decoder decoder_;
  bool we_will_[256] = {};
  bool they_will_[256] = {};
  bool refused_[256] = {};
  bool server_do_com_port_ = false;
  bool server_dont_com_port_ = false;
  // Commands sent and not answered yet, by command number.
  int awaiting_[16] = {};
  int modem_notifications_ = 0;
  int option_changes_ = 0;  // negotiations seen (see Negotiate)
  std::uint32_t sent_rate_ = 0;
  int sent_size_ = -1, sent_parity_ = -1, sent_stop_ = -1;
  int sent_dtr_ = -1, sent_rts_ = -1, sent_break_ = -1;
  bool dcd_ = false, dsr_ = true, cts_ = true, ri_ = false;
  std::string early_data_;  // data that came during the negotiation
};

}  // namespace host
