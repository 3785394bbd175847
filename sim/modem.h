// A Hayes-command modem on the far end of the computer's serial line.
//
// It is a device of its own, not part of the UART: it sees only the cable
// (bytes each way, DTR in, DCD/DSR/CTS out) and, behind it, a telephone line
// (PhoneLine) that decides how a call goes and carries data to and from the
// far end. In command mode it echoes, reads "AT" command lines and answers
// with verbose or numeric result codes; while dialling it takes its time
// over dial tone, digits and pauses; on line it passes data both ways and
// watches for the "+++" escape.
//
// Times: all delays are virtual time from the line port's scheduler.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/line_bits.h"
#include "sim/rng.h"
#include "sim/trace_sink.h"
#include "sim/world_config.h"
#include "util/life_guard.h"
#include "vpc/line.h"

namespace sim {

// How the exchange will treat a call the modem places.
struct CallPlan {
  DialOutcome outcome = DialOutcome::kConnect;
  // From the end of dialling until the far carrier is up and trained
  // (connect) or the busy tone is recognised (busy); unused otherwise.
  vpc::Nanos delay = 0;
};

// The telephone line behind the modem: the exchange and, during a call, the
// far end.
class PhoneLine {
 public:
  virtual ~PhoneLine() = default;
  // The modem goes off hook to dial `number` (the dial string as given after
  // ATD): this attempt's fate is decided now.
  virtual CallPlan PlaceCall(const std::string& number) = 0;
  // The modems have trained; the far end is on line from now.
  virtual void CallConnected() = 0;
  // A byte from the computer for the far end.
  virtual void ToFarEnd(std::uint8_t byte) = 0;
  // The modem has gone on hook, for whatever reason. May come more than once.
  virtual void CallEnded() = 0;
};

class Modem : public vpc::LineBackend {
 public:
  static constexpr int kRegisterCount = 38;       // S0-S37
  static constexpr std::size_t kCommandMax = 255;  // characters after "AT"

  // Numeric result codes. The first nine are the classic Hayes set; the
  // CONNECT codes for other rates vary between makers, ours are in modem.cpp.
  enum class Result { kOk = 0, kConnect = 1, kRing = 2, kNoCarrier = 3, kError = 4, kNoDialTone = 6, kBusy = 7, kNoAnswer = 8 };

  Modem(const ModemConfig& config, const FaultConfig& faults, std::uint64_t seed, PhoneLine& line,
        vpc::Trace* trace = nullptr);

  // The cable.
  void Attach(vpc::LinePort& port) override;
  void FromComputer(std::uint8_t byte) override;
  void ControlChanged() override;

  // The telephone line.
  void FromFarEnd(std::uint8_t byte);
  // The far end hung up or the line dropped: NO CARRIER if a call was up.
  void CarrierLost(std::string_view why);

  bool on_line() const { return state_ == State::kOnline; }
  bool carrier() const { return carrier_; }
  bool off_hook() const { return off_hook_; }
  int Register(int n) const { return profile_.s.at(static_cast<std::size_t>(n)); }

 private:
  enum class State { kCommand, kDialing, kOnline, kOnlineCommand };

  // Everything ATZ, AT&F and AT&W work on.
  struct Profile {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    int x_level = 4;
    int dtr_mode = 2;  // &D
    int dcd_mode = 1;  // &C
    std::array<std::uint8_t, kRegisterCount> s{};
  };

  struct Action {
    char command = 0;   // upper-case letter; 'S' for S-register access
    bool ampersand = false;
    int value = 0;
    int reg = -1;       // S: register number (-1 = the last one named)
    char op = 0;        // S: '=', '?' or 0 (just name it)
    std::string dial;   // D: the dial string
  };

  // A character as the modem's own receiver took it.
  void Receive(std::uint8_t byte);
  // The computer's rate and frame as its UART has them now.
  LineFormat PortFormat() const;
  bool Understands(LineFormat format) const;
  void CommandChar(std::uint8_t byte);
  void OnlineChar(std::uint8_t byte);
  void ExecuteLine(const std::string& line);
  bool Parse(const std::string& line, std::vector<Action>& actions) const;
  void StartDial(const std::string& dial);
  void DialNext();
  void WaitForCarrier();
  void DialFailed(Result result, std::string_view why);
  void Connect();
  void HangUp(std::string_view why);
  void DtrDropConfirmed();
  void EscapeConfirmed();
  void SetCarrier(bool on);
  void UpdateDcd();
  void Reply(Result result);
  void Info(std::string_view text);
  void Send(std::string_view bytes);
  void Schedule(vpc::Nanos delay, void (Modem::*step)());
  void CancelPending();
  vpc::Nanos GuardTime() const;
  std::uint8_t S(int n) const { return profile_.s[static_cast<std::size_t>(n)]; }

  ModemConfig config_;
  Profile factory_;
  Profile stored_;
  Profile profile_;
  PhoneLine& line_;
  vpc::Trace* trace_;
  TraceSink sink_;
  vpc::LinePort* port_ = nullptr;
  // The rate and frame the modem itself runs at: those of the last character
  // that came at a rate and frame it understands (it autobauds), at first
  // its highest rate and 8N1.
  LineFormat format_;
  Rng silent_rng_;
  Rng lower_case_rng_;
  double silent_rate_;
  double lower_case_rate_;

  State state_ = State::kCommand;
  bool off_hook_ = false;
  bool carrier_ = false;
  // The modem pays no attention to a line feed that directly follows the
  // carriage return ending a command, whatever that command started.
  bool swallow_lf_ = false;

  // Command line assembly.
  bool saw_a_ = false;
  bool in_command_ = false;
  bool overflow_ = false;
  std::string command_;
  std::string last_line_;
  int last_register_ = 0;

  // Dialling.
  CallPlan plan_;
  std::string dial_;
  std::size_t dial_pos_ = 0;
  bool pulse_ = false;
  bool quiet_answer_ = false;   // '@' seen
  bool stay_command_ = false;   // ';' seen
  vpc::Scheduler::EventId pending_ = 0;

  // Escape and DTR watching.
  vpc::Nanos last_rx_ = 0;
  int plus_count_ = 0;
  vpc::Scheduler::EventId escape_event_ = 0;
  vpc::Scheduler::EventId dtr_event_ = 0;
  bool dtr_ = false;
  util::LifeGuard guard_;
};

}  // namespace sim
