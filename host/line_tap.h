// A listener on a COM port's line, between the UART and its backend, that
// changes nothing: it notes what the summary needs (how often the program
// dialled, the time-code lines that came in and when their on-time marker
// came) and hands everything on both ways.
//
// The marker's moment is when it came off the line. For a backend that
// models the wire (the simulated world) that is when it reaches the UART,
// after the characters queued ahead of it. A line outside the machine (a
// tty, a network port) may deliver faster than the UART's rate, and what it
// delivers then waits in the UART's queue: the moment is taken when the
// marker was read from the line (the machine reads it as it comes), plus
// the one character time it takes on the wire at the UART's rate when the
// line keeps that pace, whatever waits ahead of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "vpc/line.h"

namespace host {

class LineTap : public vpc::LineBackend, public vpc::LinePort {
 public:
  explicit LineTap(vpc::LineBackend& inner) : inner_(inner) {}

  // What was seen.
  int dial_attempts() const { return dial_attempts_; }
  bool used() const { return used_; }
  // The last 50-character line ending with "*" whose marker has reached
  // the UART (empty if none), the machine time the marker came (see
  // above), and how many characters waited ahead of it for the UART when
  // it came from a line outside the machine (0 otherwise): more than a few
  // (one may be on the wire, a few read with it after a late wake-up) and
  // the line runs faster than the UART's rate. Lines still queued behind
  // the UART are not the program's yet.
  const std::string& last_time_code() const;
  vpc::Nanos last_marker_at() const;
  std::size_t last_marker_ahead() const;
  static constexpr std::size_t kMismatchAhead = 8;
  // Where a line outside the machine is read from in machine time: the
  // host's clock as machine time counts it (machine time may lag the host
  // after a late wake-up). Without it, machine time now.
  std::function<vpc::Nanos()> host_now;

  // LineBackend: from the UART.
  void Attach(vpc::LinePort& port) override {
    port_ = &port;
    inner_.Attach(*this);
  }
  void FromComputer(std::uint8_t byte) override;
  void ControlChanged() override {
    used_ = true;
    inner_.ControlChanged();
  }
  void LineSettingsChanged() override { inner_.LineSettingsChanged(); }
  int HostFd() const override { return inner_.HostFd(); }
  void HostFdReady() override;

  // LinePort: from the backend.
  vpc::Scheduler& scheduler() override { return port_->scheduler(); }
  void SendToComputer(std::uint8_t byte) override;
  std::size_t PendingToComputer() const override { return port_->PendingToComputer(); }
  void DropPendingToComputer() override { port_->DropPendingToComputer(); }
  void SetCarrier(bool on) override { port_->SetCarrier(on); }
  void SetCts(bool on) override { port_->SetCts(on); }
  void SetDsr(bool on) override { port_->SetDsr(on); }
  void SetRing(bool on) override { port_->SetRing(on); }
  bool Dtr() const override { return port_->Dtr(); }
  bool Rts() const override { return port_->Rts(); }
  bool Break() const override { return port_->Break(); }
  std::uint32_t BitRate() const override { return port_->BitRate(); }
  vpc::Nanos CharacterTime() const override { return port_->CharacterTime(); }
  std::uint8_t Frame() const override { return port_->Frame(); }

 private:
  vpc::LineBackend& inner_;
  vpc::LinePort* port_ = nullptr;
  bool used_ = false;
  int dial_attempts_ = 0;
  std::string outgoing_;  // the command line being sent
  std::string incoming_;  // the line coming in, up to its marker
  struct Marker {
    std::uint64_t index = 0;  // of the "*" among the bytes handed on
    std::string time_code;
    vpc::Nanos at = 0;
    std::size_t ahead = 0;
  };
  const Marker* Reached() const;
  std::deque<Marker> markers_;  // the latest few
  std::uint64_t handed_on_ = 0;  // bytes handed on toward the UART
  bool reading_host_ = false;    // inside the backend's read of its line
};

}  // namespace host
