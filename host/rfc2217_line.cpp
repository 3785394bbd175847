#include "host/rfc2217_line.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "host/tcp_connect.h"
#include "vpc/interrupt_request.h"
#include "platform/pc_ports.h"

namespace host {

using namespace rfc2217;

namespace {
constexpr int kConnectTimeoutMs = 5000;
// How long the client waits for the server to take up the com-port option
// before using it anyway.
constexpr int kNegotiationTimeoutMs = 1000;
// Data the server sends before the line is plugged in is kept up to this
// much; the rest is lost as on a UART nobody reads.
constexpr std::size_t kEarlyDataMax = 4096;
// Telnet option changes answered in one connection. A server that keeps
// flipping an option (DO, DONT, DO, ...) is not answered past this, so
// the two sides cannot spin on it.
constexpr int kOptionChangesMax = 32;
constexpr std::uint8_t kModemStateMask = modem::kDcd | modem::kRi | modem::kDsr | modem::kCts |
                                         modem::kDeltaDcd | modem::kRiTrailingEdge | modem::kDeltaDsr |
                                         modem::kDeltaCts;

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
}  // namespace

std::unique_ptr<Rfc2217Line> Rfc2217Line::Open(const std::string& host_port, std::string& error) {
  const int fd = ConnectHostPort(host_port, kConnectTimeoutMs, error);
  if (fd < 0) return nullptr;
  std::unique_ptr<Rfc2217Line> line(new Rfc2217Line("rfc2217://" + host_port, fd));
  Rfc2217Line& l = *line;
  // Binary both ways so bytes pass unchanged, no go-aheads, and the
  // com-port option.
  for (std::uint8_t opt : {kOptBinary, kOptSga}) {
    l.we_will_[opt] = l.they_will_[opt] = true;
    l.Send(Negotiation(kWill, opt) + Negotiation(kDo, opt));
  }
  l.we_will_[kOptComPort] = true;
  l.Send(Negotiation(kWill, kOptComPort));
  const std::int64_t deadline = MonotonicMs() + kNegotiationTimeoutMs;
  // Each read takes a bounded amount, so the limit and a stop request are
  // looked at however fast the server sends.
  while (!l.server_do_com_port_ && !l.server_dont_com_port_ && !l.gone()) {
    if (vpc::RequestedInterrupt() != 0) {
      error = "rfc2217://" + host_port + ": stopped while negotiating";
      return nullptr;
    }
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd p{l.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) > 0) l.HostFdReady();
  }
  if (l.gone()) {
    error = "rfc2217://" + host_port + ": the server closed the connection (" + l.gone_reason() + ")";
    return nullptr;
  }
  if (l.server_dont_com_port_) {
    error = "rfc2217://" + host_port + ": the server refuses the com-port option (RFC 2217); try tcp://";
    return nullptr;
  }
  return line;
}

int Rfc2217Line::unacknowledged() const {
  int n = 0;
  for (int a : awaiting_) n += a;
  return n;
}

void Rfc2217Line::Command(std::uint8_t command, const std::string& framed) {
  if (command < 16) ++awaiting_[command];
  Send(framed);
}

void Rfc2217Line::Start() {
  port()->SetDsr(dsr_);
  port()->SetCts(cts_);
  port()->SetCarrier(dcd_);
  Command(cmd::kSetModemStateMask, ComPortCommand(cmd::kSetModemStateMask, kModemStateMask));
  Command(cmd::kSetControl, ComPortCommand(cmd::kSetControl, control::kNoFlowControl));
  LineSettingsChanged();
  ControlChanged();
  // Already decoded: straight to the UART.
  std::string data;
  data.swap(early_data_);
  for (char c : data) Deliver(static_cast<std::uint8_t>(c));
}

void Rfc2217Line::LineSettingsChanged() {
  if (gone() || !port()) return;
  const std::uint32_t rate = port()->BitRate();
  if (rate == 0) return;
  const std::uint8_t frame = port()->Frame();
  const int size = 5 + (frame & uart::lcr::kWordLengthMask);
  int parity = parity::kNone;
  if (frame & 0x08) {
    const bool even = frame & 0x10, stick = frame & 0x20;
    parity = stick ? (even ? parity::kSpace : parity::kMark) : (even ? parity::kEven : parity::kOdd);
  }
  const int stop = (frame & uart::lcr::kTwoStopBits) ? (size == 5 ? 3 : 2) : 1;
  if (rate != sent_rate_) Command(cmd::kSetBaudRate, SetBaudRate(sent_rate_ = rate));
  if (size != sent_size_)
    Command(cmd::kSetDataSize, ComPortCommand(cmd::kSetDataSize, static_cast<std::uint8_t>(sent_size_ = size)));
  if (parity != sent_parity_)
    Command(cmd::kSetParity, ComPortCommand(cmd::kSetParity, static_cast<std::uint8_t>(sent_parity_ = parity)));
  if (stop != sent_stop_)
    Command(cmd::kSetStopSize, ComPortCommand(cmd::kSetStopSize, static_cast<std::uint8_t>(sent_stop_ = stop)));
}

void Rfc2217Line::ControlChanged() {
  if (gone() || !port()) return;
  const int dtr = port()->Dtr(), rts = port()->Rts(), brk = port()->Break();
  if (dtr != sent_dtr_)
    Command(cmd::kSetControl, ComPortCommand(cmd::kSetControl, (sent_dtr_ = dtr) ? control::kDtrOn : control::kDtrOff));
  if (rts != sent_rts_)
    Command(cmd::kSetControl, ComPortCommand(cmd::kSetControl, (sent_rts_ = rts) ? control::kRtsOn : control::kRtsOff));
  if (brk != sent_break_)
    Command(cmd::kSetControl,
            ComPortCommand(cmd::kSetControl, (sent_break_ = brk) ? control::kBreakOn : control::kBreakOff));
}

void Rfc2217Line::Received(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count && !gone(); ++i) Handle(decoder_.Feed(bytes[i]));
}

void Rfc2217Line::Handle(const Decoder::Event& e) {
  switch (e.kind) {
    case Decoder::Event::kNone:
      break;
    case Decoder::Event::kData:
      if (port()) Deliver(e.byte);
      else if (early_data_.size() < kEarlyDataMax) early_data_.push_back(static_cast<char>(e.byte));
      else CountOverrun(1);
      break;
    case Decoder::Event::kNegotiation:
      Negotiate(e.verb, e.option);
      break;
    case Decoder::Event::kSubnegotiation:
      if (e.option != kOptComPort || e.length == 0) break;
      if (e.payload[0] >= cmd::kServerOffset && e.payload[0] < cmd::kServerOffset + 16) {
        const std::uint8_t c = e.payload[0] - cmd::kServerOffset;
        if (awaiting_[c] > 0) --awaiting_[c];
        if (c == cmd::kNotifyModemState && e.length >= 2) ModemState(e.payload[1]);
      }
      break;
  }
}

// Option negotiation without loops: a request that matches the state already
// agreed is not answered, and a refusal is sent once per option.
void Rfc2217Line::Negotiate(std::uint8_t verb, std::uint8_t option) {
  if (option_changes_ >= kOptionChangesMax) return;
  ++option_changes_;
  const bool wanted_local = option == kOptBinary || option == kOptSga || option == kOptComPort;
  const bool wanted_remote = option == kOptBinary || option == kOptSga;
  switch (verb) {
    case kDo:
      if (option == kOptComPort) server_do_com_port_ = true;
      if (wanted_local) {
        if (!we_will_[option]) {
          we_will_[option] = true;
          Send(Negotiation(kWill, option));
        }
      } else if (!refused_[option]) {
        refused_[option] = true;
        Send(Negotiation(kWont, option));
      }
      break;
    case kDont:
      if (option == kOptComPort) server_dont_com_port_ = true;
      if (we_will_[option]) {
        we_will_[option] = false;
        Send(Negotiation(kWont, option));
      }
      break;
    case kWill:
      if (wanted_remote) {
        if (!they_will_[option]) {
          they_will_[option] = true;
          Send(Negotiation(kDo, option));
        }
      } else if (!refused_[option]) {
        // Above all no echo: the server would send every byte back.
        refused_[option] = true;
        Send(Negotiation(kDont, option));
      }
      break;
    case kWont:
      if (they_will_[option]) {
        they_will_[option] = false;
        Send(Negotiation(kDont, option));
      }
      break;
  }
}

void Rfc2217Line::ModemState(std::uint8_t state) {
  ++modem_notifications_;
  const bool dcd = state & modem::kDcd, dsr = state & modem::kDsr, cts = state & modem::kCts,
             ri = state & modem::kRi;
  if (!port()) {
    // Before the line is plugged in: Start hands these on.
    dcd_ = dcd, dsr_ = dsr, cts_ = cts, ri_ = ri;
    return;
  }
  if (dcd != dcd_) port()->SetCarrier(dcd_ = dcd);
  if (dsr != dsr_) port()->SetDsr(dsr_ = dsr);
  if (cts != cts_) port()->SetCts(cts_ = cts);
  if (ri != ri_) port()->SetRing(ri_ = ri);
}

}  // namespace host
