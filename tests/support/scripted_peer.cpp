/*
 * Plays the far end of a serial line from a queue of steps, moved on by bytes and control changes
 * from the computer and by its own timers. Advance walks the queue and returns at a step that must
 * wait; new input, a newly added step or an expired timer calls it again. Expect steps and
 * standing replies search the same received bytes, each from its own position.
 */
#include "tests/support/scripted_peer.h"

namespace testing_support {

ScriptedPeer& ScriptedPeer::Add(Step step) {
  steps_.push_back(std::move(step));
  // Until Attach there is no port to read DTR from or set timers on, so steps only queue up.
  if (port_) Advance();
  return *this;
}

ScriptedPeer& ScriptedPeer::Expect(std::string bytes) { return Add({Step::kExpect, std::move(bytes)}); }
ScriptedPeer& ScriptedPeer::Send(std::string bytes, vpc::Nanos after) {
  return Add({Step::kSend, std::move(bytes), false, after});
}
ScriptedPeer& ScriptedPeer::Carrier(bool on, vpc::Nanos after) { return Add({Step::kCarrier, {}, on, after}); }
ScriptedPeer& ScriptedPeer::Cts(bool on, vpc::Nanos after) { return Add({Step::kCts, {}, on, after}); }
ScriptedPeer& ScriptedPeer::Wait(vpc::Nanos duration) { return Add({Step::kWait, {}, false, duration}); }
ScriptedPeer& ScriptedPeer::ExpectDtr(bool level) { return Add({Step::kExpectDtr, {}, level}); }

ScriptedPeer& ScriptedPeer::Reply(std::string trigger, std::string response, vpc::Nanos delay) {
  // Starting at the present end of the input leaves triggers that came earlier unanswered.
  rules_.push_back(Rule{std::move(trigger), std::move(response), delay, received_.size()});
  return *this;
}

void ScriptedPeer::Attach(vpc::LinePort& port) {
  port_ = &port;
  last_dtr_ = port.Dtr();
  Advance();
}

void ScriptedPeer::FromComputer(std::uint8_t byte) {
  received_.push_back(static_cast<char>(byte));
  for (Rule& rule : rules_) {
    std::size_t at = received_.find(rule.trigger, rule.scanned);
    if (at == std::string::npos) continue;
    rule.scanned = at + rule.trigger.size();
    // Copied for the timer, because adding a rule can move rules_ in memory before it fires.
    std::string response = rule.response;
    port_->scheduler().After(rule.delay, [this, response] {
      for (char c : response) port_->SendToComputer(static_cast<std::uint8_t>(c));
    });
  }
  Advance();
}

void ScriptedPeer::ControlChanged() {
  bool dtr = port_->Dtr();
  if (dtr != last_dtr_) dtr_changes_.emplace_back(port_->Now(), dtr);
  last_dtr_ = dtr;
  Advance();
}

// Runs steps until one has to wait for the computer or for time.
void ScriptedPeer::Advance() {
  while (!step_scheduled_ && next_ < steps_.size()) {
    Step& step = steps_[next_];
    switch (step.kind) {
      case Step::kExpect: {
        std::size_t at = received_.find(step.bytes, matched_upto_);
        if (at == std::string::npos) return;
        // The next search starts here: with OKOK received, two waits for OK end at 2 and 4.
        matched_upto_ = at + step.bytes.size();
        ++next_;
        continue;
      }
      case Step::kExpectDtr:
        if (port_->Dtr() != step.on) return;
        ++next_;
        continue;
      default:
        break;
    }
    // Timed steps: act after their delay, then go on.
    step_scheduled_ = true;
    port_->scheduler().After(step.after, [this] {
      // Looked up again by index, since Add may have moved steps_ while the delay ran.
      Step& s = steps_[next_];
      switch (s.kind) {
        case Step::kSend:
          for (char c : s.bytes) port_->SendToComputer(static_cast<std::uint8_t>(c));
          break;
        case Step::kCarrier: port_->SetCarrier(s.on); break;
        case Step::kCts: port_->SetCts(s.on); break;
        default: break;
      }
      // The flag stays set until next_ has moved, so an Advance during the action cannot start the
      // same step twice.
      ++next_;
      step_scheduled_ = false;
      Advance();
    });
    return;
  }
}

}  // namespace testing_support
