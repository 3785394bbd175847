// The serial line between a virtual UART and whatever is on its far end: the
// simulated modem and world, a scripted test peer, or a real line.
// The UART does not know which backend it drives; a backend does not know it
// is talking to a model.
//
// Direction names are from the computer's side: the computer (DTE) sends, the
// backend (the modem, DCE) answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vpc/scheduler.h"

namespace vpc {

// What a backend sees of the computer's end of the cable.
class LinePort {
 public:
  virtual ~LinePort() = default;

  virtual Scheduler& scheduler() = 0;
  Nanos Now() { return scheduler().Now(); }

  // Puts a character on the wire toward the computer. Characters queue and
  // each takes one character time (10 bits at the UART's rate) to arrive; an
  // arrival that finds the previous character unread overruns it.
  virtual void SendToComputer(std::uint8_t byte) = 0;
  // Characters queued toward the computer and not yet arrived.
  virtual std::size_t PendingToComputer() const = 0;
  // Drops everything queued toward the computer that has not started.
  virtual void DropPendingToComputer() = 0;

  // The modem's status outputs, as the UART's modem status inputs see them.
  virtual void SetCarrier(bool on) = 0;  // DCD
  virtual void SetCts(bool on) = 0;
  virtual void SetDsr(bool on) = 0;
  virtual void SetRing(bool on) = 0;

  // The computer's control outputs (as seen on the cable, so all false while
  // the UART is in loopback).
  virtual bool Dtr() const = 0;
  virtual bool Rts() const = 0;
  virtual bool Break() const = 0;
  // The computer's programmed rate in bit/s (0 when the divisor is 0).
  virtual std::uint32_t BitRate() const = 0;
  // One character time at the programmed rate.
  virtual Nanos CharacterTime() const = 0;
  // The character frame as the line-control register holds it: word length,
  // stop bits and parity (bits 0-5; break and DLAB left out). 8N1 unless the
  // port says otherwise.
  virtual std::uint8_t Frame() const { return 0x03; }
};

// The computer's end as a raw byte stream shows it: bytes each way and no
// control line, so DTR and RTS read on, break never comes and the modem's
// status outputs go nowhere. Characters take their time at `rate`.
class RawLinePort : public LinePort {
 public:
  explicit RawLinePort(std::uint32_t rate) : rate_(rate) {}

  void SetCarrier(bool) override {}
  void SetCts(bool) override {}
  void SetDsr(bool) override {}
  void SetRing(bool) override {}
  bool Dtr() const override { return true; }
  bool Rts() const override { return true; }
  bool Break() const override { return false; }
  std::uint32_t BitRate() const override { return rate_; }
  Nanos CharacterTime() const override { return 10 * kSecond / rate_; }

 protected:
  std::uint32_t rate_;
};

// The far end of the line.
class LineBackend {
 public:
  virtual ~LineBackend() = default;
  // Called once, before anything else, when the backend is plugged in.
  virtual void Attach(LinePort& port) = 0;
  // A character from the computer has fully arrived.
  virtual void FromComputer(std::uint8_t byte) = 0;
  // DTR, RTS or break changed; read the new state from the port.
  virtual void ControlChanged() = 0;
  // The rate or the frame changed (a new divisor or line-control value took
  // effect); read them from the port. Only a backend that stands for a real
  // line needs this: a model paces characters by the port's character time.
  virtual void LineSettingsChanged() {}
  // A host file descriptor that turns readable when the backend has
  // something to do (a real serial device, a network port), or -1. In real
  // pacing an idle machine sleeps on these until its next scheduled event
  // (bytes end the sleep at once), waking for every event; with none it may
  // take events due close together at one wake-up (see pacing.cpp).
  virtual int HostFd() const { return -1; }
  // The machine found HostFd readable (or hung up): read what is there.
  virtual void HostFdReady() {}
};

}  // namespace vpc
