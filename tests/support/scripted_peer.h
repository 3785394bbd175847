// A scripted far end of a serial line for tests: it waits for bytes from the
// computer, sends bytes after delays, raises or drops DCD and CTS, and
// records what the computer did with DTR and RTS.
//
//   ScriptedPeer peer;
//   peer.Expect("AT\r\n").Send("\r\nOK\r\n", 50 * vpc::kMillisecond);
//
// Steps run strictly in order. Standing replies (Reply) answer a trigger
// every time it arrives, independent of the steps.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vpc/line.h"

namespace testing_support {

class ScriptedPeer : public vpc::LineBackend {
 public:
  // Waits until `bytes` have arrived from the computer (anything before them
  // is passed over).
  ScriptedPeer& Expect(std::string bytes);
  // Sends `bytes` toward the computer `after` the previous step finished.
  ScriptedPeer& Send(std::string bytes, vpc::Nanos after = 0);
  ScriptedPeer& Carrier(bool on, vpc::Nanos after = 0);
  ScriptedPeer& Cts(bool on, vpc::Nanos after = 0);
  ScriptedPeer& Wait(vpc::Nanos duration);
  // Waits until DTR is at `level`.
  ScriptedPeer& ExpectDtr(bool level);
  // Whenever `trigger` arrives, sends `response` after `delay`.
  ScriptedPeer& Reply(std::string trigger, std::string response, vpc::Nanos delay = 0);

  // Everything received from the computer.
  const std::string& received() const { return received_; }
  // (time, level) for every DTR change seen.
  const std::vector<std::pair<vpc::Nanos, bool>>& dtr_changes() const { return dtr_changes_; }
  bool done() const { return next_ >= steps_.size(); }
  vpc::LinePort* port() const { return port_; }

  // LineBackend.
  void Attach(vpc::LinePort& port) override;
  void FromComputer(std::uint8_t byte) override;
  void ControlChanged() override;

 private:
  struct Step {
    enum Kind { kExpect, kSend, kCarrier, kCts, kWait, kExpectDtr } kind;
    std::string bytes;
    bool on = false;
    vpc::Nanos after = 0;
  };
  struct Rule {
    std::string trigger, response;
    vpc::Nanos delay;
    std::size_t scanned = 0;
  };
  ScriptedPeer& Add(Step step);
  void Advance();

  vpc::LinePort* port_ = nullptr;
  std::vector<Step> steps_;
  std::vector<Rule> rules_;
  std::size_t next_ = 0;
  bool step_scheduled_ = false;
  std::string received_;
  std::size_t matched_upto_ = 0;
  std::vector<std::pair<vpc::Nanos, bool>> dtr_changes_;
  bool last_dtr_ = false;
};

}  // namespace testing_support
