// The simulated modem's Hayes command handling under any bytes, control line
// changes and far-end behaviour: every command line it takes is answered by
// a result before the next one begins, every call ends once the computer
// drops DTR or hangs up, and once everything has had time to finish, the
// modem leaves nothing scheduled.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "sim/modem.h"
#include "tests/sim/fake_port.h"

namespace {

using vpc::kMillisecond;
using vpc::kSecond;

class Line : public sim::PhoneLine {
 public:
  explicit Line(sim::CallPlan plan) : plan_(plan) {}
  sim::CallPlan PlaceCall(const std::string&) override { return plan_; }
  void CallConnected() override { up = true; }
  void ToFarEnd(std::uint8_t) override {}
  void CallEnded() override { up = false; }
  sim::DialOutcome outcome() const { return plan_.outcome; }
  bool up = false;

 private:
  sim::CallPlan plan_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  fuzz::Input in(data, size);
  sim::ModemConfig config;
  config.echo = in.Bool();
  config.verbose = in.Bool();
  config.x_level = in.Range(0, 4);
  config.dtr_hangup_result = in.Bool();
  const sim::DialOutcome outcomes[] = {sim::DialOutcome::kConnect, sim::DialOutcome::kBusy,
                                       sim::DialOutcome::kNoAnswer, sim::DialOutcome::kNoDialTone,
                                       sim::DialOutcome::kSilent};
  Line line(sim::CallPlan{outcomes[in.Below(5)], in.Range(0, 40) * kSecond});
  vpc::Trace trace;
  trace.CollectInMemory();
  sim_test::FakePort port(in.Bool() ? 2400 : 300);
  auto modem = std::make_unique<sim::Modem>(config, sim::FaultConfig{}, 1, line, &trace);
  port.Plug(*modem);

  while (!in.empty()) {
    switch (in.Below(6)) {
      case 0:
      case 1:
      case 2: port.Type(in.Bytes(40)); break;
      case 3: port.SetDtr(!port.Dtr()); break;
      case 4: modem->FromFarEnd(in.Byte()); break;
      default:
        if (in.Bool()) modem->CarrierLost("far end gone");
        break;
    }
    port.RunFor(in.Below(4) == 0 ? in.Below(120) * kSecond : in.Below(500) * kMillisecond);
  }
  // Long enough for the slowest dial string (255 pauses of 255 s) to end.
  port.SetDtr(true);
  port.RunFor(24 * 3600 * kSecond);

  // Each command has its result before the next command starts. Returns
  // whether the last one is still waiting for its result.
  auto unanswered = [](const std::string& events) {
    bool waiting = false;
    std::size_t at = 0;
    while (at < events.size()) {
      std::size_t end = events.find('\n', at);
      if (end == std::string::npos) end = events.size();
      std::string_view event(events.data() + at, end - at);
      at = end + 1;
      if (event.find("\"event\":\"modem_command\"") != std::string_view::npos) {
        FUZZ_CHECK(!waiting, "a command started before the one before it was answered: %s",
                   std::string(event).c_str());
        waiting = true;
      } else if (event.find("\"event\":\"modem_result\"") != std::string_view::npos) {
        waiting = false;
      } else if (event.find("\"event\":\"hangup\"") != std::string_view::npos &&
                 event.find("\"why\":\"dtr\"") != std::string_view::npos) {
        // A dial the computer cuts short by dropping DTR ends there; a modem
        // told not to report such a hang-up says nothing more about it.
        waiting = false;
      }
    }
    return waiting;
  };
  bool waiting = unanswered(trace.collected());
  if (waiting && line.outcome() == sim::DialOutcome::kSilent) {
    // A modem silent on a dial says nothing until the computer gives up on
    // it: a character typed then stops the dial, with a result.
    port.Type("\r");
    port.RunFor(1 * kSecond);
    waiting = unanswered(trace.collected());
  }
  const std::string& events = trace.collected();
  FUZZ_CHECK(!waiting, "the last command was never answered; the trace ends\n%s",
             events.substr(events.size() > 1500 ? events.size() - 1500 : 0).c_str());

  // A computer that drops DTR ends any call, unless &D0 tells the modem to
  // ignore DTR (then the far end going does) or &D1 tells it to keep the
  // line and take commands: a modem left off hook that way (by ATD...; or
  // by a call whose data mode DTR left) hangs up when told to. A first
  // line end finishes whatever was half typed; anything it starts, the
  // next key stops.
  port.SetDtr(false);
  port.RunFor(60 * kSecond);
  modem->CarrierLost("far end gone");
  port.RunFor(60 * kSecond);
  port.SetDtr(true);
  for (int i = 0; i < 3 && modem->off_hook(); ++i) {
    port.Type("\rATH\r");
    port.RunFor(60 * kSecond);
  }
  FUZZ_CHECK(!modem->off_hook() && !line.up, "the call is still up; the trace ends\n%s",
             events.substr(events.size() > 3000 ? events.size() - 3000 : 0).c_str());
  FUZZ_CHECK(port.scheduler().Pending() == 0, "%zu events left scheduled", port.scheduler().Pending());
  modem.reset();
  return 0;
}
