// A fresh virtual PC for each serial driver test, a scripted peer on the far
// end of the line, and the register writes the machine traced.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "serial/com.h"
#include "vpc/line.h"
#include "vpc/machine.h"

namespace serial_test {

// The modem end of the cable: records what the computer sends and sends
// what the test tells it to.
struct Peer : vpc::LineBackend {
  vpc::LinePort* port = nullptr;
  std::string received;

  void Attach(vpc::LinePort& p) override { port = &p; }
  void FromComputer(std::uint8_t byte) override { received.push_back(static_cast<char>(byte)); }
  void ControlChanged() override {}

  void Send(const std::string& bytes) {
    for (unsigned char b : bytes) port->SendToComputer(b);
  }
};

class ComTest : public ::testing::Test {
 protected:
  ComTest() : m(Options()) {}
  explicit ComTest(vpc::MachineOptions options) : m(options) {}

  static vpc::MachineOptions Options() {
    vpc::MachineOptions o;
    o.dos_clock_start = vpc::DateTime{2026, 3, 4, 10, 0, 0, 0};
    return o;
  }

  void SetUp() override {
    ComResetState();
    m.trace().CollectInMemory();
  }
  void TearDown() override {
    ComClose();
    ComResetState();
  }

  // Plugs the peer into `com`, carrier and CTS up as a connected modem has
  // them.
  void Connect(int com) {
    m.AttachLine(com, &peer);
    peer.port->SetCarrier(true);
    peer.port->SetCts(true);
  }

  // Opens COM`port` in direct mode, 8N1, with the given rate and handshake.
  void OpenDirect(std::int16_t port, std::uint32_t rate = 115200, std::int16_t handshake = 0,
                  std::int16_t irq = 0) {
    ComOpen(port, irq, 8, 0, 1, rate, handshake, 0);
  }

  // Lets machine time pass through platform calls, so that interrupts are
  // delivered as characters arrive.
  void Pump(vpc::Nanos duration) {
    const vpc::Nanos end = m.Now() + duration;
    while (m.Now() < end) platform::BiosTickCount();
  }
  // Pumps until the peer's characters have all arrived and been taken by
  // the handler.
  void PumpLine() {
    for (int guard = 0; guard < 100000 && peer.port->PendingToComputer() > 0; ++guard)
      Pump(peer.port->CharacterTime());
    Pump(2 * peer.port->CharacterTime());
  }

  // Traced register writes and vector changes since the last call, as
  // "3FB=83" and "vector 0C".
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    const std::string& all = m.trace().collected();
    for (std::size_t pos = seen_; pos < all.size();) {
      std::size_t end = all.find('\n', pos);
      if (end == std::string::npos) break;
      const std::string line = all.substr(pos, end - pos);
      pos = end + 1;
      if (line.find("\"event\":\"port_out\"") != std::string::npos) {
        unsigned port = 0, value = 0;
        std::sscanf(line.c_str() + line.find("\"port\":\"0x") + 10, "%x", &port);
        std::sscanf(line.c_str() + line.find("\"value\":") + 8, "%u", &value);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%03X=%02X", port, value);
        out.push_back(buf);
      } else if (line.find("\"event\":\"vector\"") != std::string::npos) {
        unsigned vector = 0;
        std::sscanf(line.c_str() + line.find("\"vector\":") + 9, "%u", &vector);
        char buf[16];
        std::snprintf(buf, sizeof buf, "vector %02X", vector);
        out.push_back(buf);
      }
    }
    seen_ = all.size();
    return out;
  }

  vpc::Machine m;
  Peer peer;

 private:
  std::size_t seen_ = 0;
};

}  // namespace serial_test
