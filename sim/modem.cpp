#include "sim/modem.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

using vpc::kMillisecond;
using vpc::kSecond;
using vpc::Nanos;

// Register numbers with a meaning here.
constexpr int kRingsToAnswer = 0;   // S0
constexpr int kEscapeChar = 2;      // S2
constexpr int kCrChar = 3;          // S3
constexpr int kLfChar = 4;          // S4
constexpr int kBackspaceChar = 5;   // S5
constexpr int kDialToneWait = 6;    // S6, seconds
constexpr int kCarrierWait = 7;     // S7, seconds
constexpr int kCommaPause = 8;      // S8, seconds
constexpr int kToneDuration = 11;   // S11, milliseconds
constexpr int kGuardTime = 12;      // S12, fiftieths of a second
constexpr int kDtrDropTime = 25;    // S25, hundredths of a second

// How long dial tone takes to be recognised when it is there, and the
// shortest wait before a modem gives up on it.
constexpr Nanos kDialToneDetect = 500 * kMillisecond;
constexpr int kDialToneWaitMin_s = 2;
constexpr Nanos kPulseLength = 100 * kMillisecond;  // 10 pulses a second
constexpr Nanos kPulseInterdigit = 750 * kMillisecond;
constexpr Nanos kSecondDialTone = 1 * kSecond;  // 'W'
constexpr Nanos kHookFlash = 500 * kMillisecond;  // '!'
constexpr int kToneDurationMin_ms = 50;

constexpr char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// CONNECT codes above 2400 bit/s as this modem numbers them.
int ConnectCode(std::uint32_t rate) {
  switch (rate) {
    case 300: return 1;
    case 1200: return 5;
    case 2400: return 10;
    case 4800: return 11;
    case 9600: return 12;
    case 7200: return 13;
    case 12000: return 14;
    case 14400: return 15;
    case 19200: return 16;
    case 38400: return 17;
    case 57600: return 18;
    case 115200: return 19;
    default: return 1;
  }
}

bool IsDialDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#'; }

}  // namespace

Modem::Modem(const ModemConfig& config, const FaultConfig& faults, std::uint64_t seed, PhoneLine& line,
             vpc::Trace* trace)
    : config_(config),
      line_(line),
      trace_(trace),
      silent_rng_(DeriveSeed(seed, "silent")),
      lower_case_rng_(DeriveSeed(seed, "lower_case")),
      silent_rate_(faults.silent_rate),
      lower_case_rate_(faults.lower_case_rate) {
  Profile p;
  p.echo = config.echo;
  p.verbose = config.verbose;
  p.quiet = config.quiet;
  p.x_level = config.x_level;
  p.s[kRingsToAnswer] = 0;
  p.s[1] = 0;
  p.s[kEscapeChar] = '+';
  p.s[kCrChar] = '\r';
  p.s[kLfChar] = '\n';
  p.s[kBackspaceChar] = 8;
  p.s[kDialToneWait] = 2;
  p.s[kCarrierWait] = static_cast<std::uint8_t>(config.s7_s);
  p.s[kCommaPause] = 2;
  p.s[9] = 6;
  p.s[10] = 14;
  p.s[kToneDuration] = 70;
  p.s[kGuardTime] = 50;
  p.s[kDtrDropTime] = 5;
  factory_ = stored_ = profile_ = p;
  if (!config.rates.empty()) format_.rate = *std::max_element(config.rates.begin(), config.rates.end());
}

void Modem::Attach(vpc::LinePort& port) {
  port_ = &port;
  sink_ = TraceSink(trace_, &port.scheduler());
  // A powered modem: ready (DSR) and always clear to send, since it has no
  // flow control of its own to speak of at these rates.
  port.SetDsr(true);
  port.SetCts(true);
  port.SetRing(false);
  dtr_ = port.Dtr();
  UpdateDcd();
}

// --- The cable -------------------------------------------------------------

LineFormat Modem::PortFormat() const { return LineFormat{port_->BitRate(), port_->Frame()}; }

bool Modem::Understands(LineFormat format) const {
  const auto& rates = config_.rates;
  const auto& frames = config_.frames;
  // 2.5%: what an autobauding receiver, sampling each bit in its middle,
  // still reads without error over a ten-bit character.
  const bool rate = rates.empty() || std::any_of(rates.begin(), rates.end(), [&](std::uint32_t r) {
                      const std::uint64_t diff = format.rate > r ? format.rate - r : r - format.rate;
                      return diff * 1000 <= std::uint64_t{r} * 25;
                    });
  const bool frame = frames.empty() || std::find(frames.begin(), frames.end(), format.frame) != frames.end();
  return rate && frame;
}

void Modem::FromComputer(std::uint8_t byte) {
  if (!port_ || config_.silent) return;
  const LineFormat format = PortFormat();
  if (format.rate == 0) {
    Receive(byte);  // a port that names no rate: its characters are taken as they come
    return;
  }
  if (Understands(format)) {
    format_ = format;
    Receive(byte);
    return;
  }
  // The modem's receiver reads the character at its own rate and frame and
  // drops what it reads with a framing error.
  const char c = static_cast<char>(byte);
  for (const ReceivedChar& r : Reframe(std::string_view(&c, 1), format, format_))
    if (!r.framing_error) Receive(r.byte);
}

void Modem::Receive(std::uint8_t byte) {
  // A computer that holds DTR low is not ready; under &D1-&D3 the modem
  // does not listen to it.
  if (!port_->Dtr() && profile_.dtr_mode != 0) return;
  const bool swallow = swallow_lf_ && byte == '\n';
  swallow_lf_ = false;
  if (swallow) return;
  switch (state_) {
    case State::kCommand:
    case State::kOnlineCommand:
      CommandChar(byte);
      break;
    case State::kDialing:
      // Anything typed while the modem dials is taken as "stop".
      HangUp("aborted by a character");
      Reply(Result::kNoCarrier);
      break;
    case State::kOnline:
      OnlineChar(byte);
      break;
  }
}

void Modem::ControlChanged() {
  if (!port_) return;
  const bool dtr = port_->Dtr();
  if (dtr == dtr_) return;
  dtr_ = dtr;
  auto& sched = port_->scheduler();
  sched.Cancel(dtr_event_);
  dtr_event_ = 0;
  // A drop counts only once DTR has stayed low for S25 hundredths of a
  // second, so that a glitch does not end a call.
  if (!dtr) dtr_event_ = sched.After(Nanos{S(kDtrDropTime)} * 10 * kMillisecond, guard_.Wrap([this] { DtrDropConfirmed(); }));
}

void Modem::DtrDropConfirmed() {
  dtr_event_ = 0;
  if (config_.silent) return;
  in_command_ = saw_a_ = false;
  command_.clear();
  const bool call_up = state_ == State::kDialing || carrier_;
  switch (profile_.dtr_mode) {
    case 0:
      return;
    case 1:
      // Back to command mode with the call kept; a call still being dialled
      // has nothing to keep.
      if (state_ == State::kOnline) {
        state_ = State::kOnlineCommand;
        Reply(Result::kOk);
      } else if (state_ == State::kDialing) {
        HangUp("dtr");
      }
      return;
    case 3:
      if (off_hook_) HangUp("dtr");
      profile_ = stored_;
      UpdateDcd();
      return;
    default:
      if (off_hook_) {
        HangUp("dtr");
        if (call_up && config_.dtr_hangup_result) Reply(Result::kNoCarrier);
      }
      return;
  }
}

void Modem::CommandChar(std::uint8_t byte) {
  if (profile_.echo) Send(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  const char c = static_cast<char>(byte);
  if (!in_command_) {
    // Everything up to an "AT" (either letter in either case) is passed
    // over; "A/" repeats the last command line.
    if (saw_a_ && Upper(c) == 'T') {
      in_command_ = true;
      overflow_ = false;
      command_.clear();
      saw_a_ = false;
    } else if (saw_a_ && c == '/') {
      saw_a_ = false;
      ExecuteLine(last_line_);
    } else {
      saw_a_ = Upper(c) == 'A';
    }
    return;
  }
  if (byte == S(kCrChar)) {
    in_command_ = false;
    swallow_lf_ = true;
    if (overflow_) {
      sink_.Event("modem_command").Str("line", "AT" + command_).Bool("overflow", true);
      Reply(Result::kError);
      return;
    }
    last_line_ = command_;
    ExecuteLine(command_);
    return;
  }
  if (byte == S(kBackspaceChar)) {
    if (!command_.empty()) command_.pop_back();
    return;
  }
  if (byte < 0x20 || byte == 0x7F) return;  // other control characters are ignored
  if (command_.size() < kCommandMax)
    command_.push_back(c);
  else
    overflow_ = true;
}

void Modem::OnlineChar(std::uint8_t byte) {
  auto& sched = port_->scheduler();
  const Nanos now = sched.Now();
  const Nanos guard = GuardTime();
  if (S(kEscapeChar) <= 127 && byte == S(kEscapeChar)) {
    // The escape is three escape characters with at least the guard time
    // of silence before the first and after the third, the three coming
    // within a guard time of each other.
    if (plus_count_ == 0)
      plus_count_ = (now - last_rx_ >= guard) ? 1 : 0;
    else if (now - last_rx_ <= guard && plus_count_ < 3)
      ++plus_count_;
    else
      plus_count_ = 0;
    sched.Cancel(escape_event_);
    escape_event_ = 0;
    if (plus_count_ == 3) escape_event_ = sched.After(guard, guard_.Wrap([this] { EscapeConfirmed(); }));
  } else {
    plus_count_ = 0;
    sched.Cancel(escape_event_);
    escape_event_ = 0;
  }
  last_rx_ = now;
  line_.ToFarEnd(byte);
}

void Modem::EscapeConfirmed() {
  escape_event_ = 0;
  plus_count_ = 0;
  if (state_ != State::kOnline) return;
  state_ = State::kOnlineCommand;
  sink_.Event("modem_escape");
  Reply(Result::kOk);
}

// --- Command lines ----------------------------------------------------------

bool Modem::Parse(const std::string& line, std::vector<Action>& actions) const {
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < line.size() && line[i] == ' ') ++i;
  };
  auto number = [&](int& value) {
    skip_blanks();
    bool any = false;
    value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      if (value < 100000) value = value * 10 + (line[i] - '0');
      ++i;
      any = true;
    }
    return any;
  };
  struct Range {
    char command;
    bool ampersand;
    int max;
  };
  static constexpr Range kRanges[] = {
      {'E', false, 1}, {'V', false, 1}, {'Q', false, 1}, {'X', false, 4}, {'H', false, 1}, {'O', false, 1},
      {'L', false, 3}, {'M', false, 3}, {'B', false, 1}, {'Z', false, 1}, {'I', false, 9}, {'A', false, 0},
      {'F', true, 0},  {'D', true, 3},  {'C', true, 1},  {'W', true, 0},  {'K', true, 6},  {'S', true, 1},
      {'Q', true, 6},  {'V', true, 0},
  };
  while (true) {
    skip_blanks();
    if (i >= line.size()) return true;
    Action a;
    char c = Upper(line[i++]);
    if (c == '&') {
      skip_blanks();
      if (i >= line.size()) return false;
      a.ampersand = true;
      c = Upper(line[i++]);
    }
    a.command = c;
    if (!a.ampersand && c == 'D') {
      // The rest of the line is the dial string.
      std::string dial;
      for (; i < line.size(); ++i) {
        const char d = Upper(line[i]);
        if (d == ' ' || d == '-' || d == '(' || d == ')') continue;
        if (!IsDialDigit(d) && d != 'T' && d != 'P' && d != 'R' && d != 'W' && d != ',' && d != '@' &&
            d != ';' && d != '!')
          return false;
        dial.push_back(d);
      }
      a.dial = std::move(dial);
      actions.push_back(std::move(a));
      return true;
    }
    if (!a.ampersand && (c == 'S' || c == '=' || c == '?')) {
      if (c == 'S') {
        int reg;
        if (number(reg)) {
          if (reg >= kRegisterCount) return false;
          a.reg = reg;
        }
        skip_blanks();
        if (i < line.size() && (line[i] == '=' || line[i] == '?')) c = line[i++];
      }
      a.command = 'S';
      if (c == '=') {
        a.op = '=';
        number(a.value);  // "S7=" sets 0, as on the original
        if (a.value > 255) return false;
      } else if (c == '?') {
        a.op = '?';
      }
      actions.push_back(std::move(a));
      continue;
    }
    const Range* range = nullptr;
    for (const auto& r : kRanges)
      if (r.command == c && r.ampersand == a.ampersand) range = &r;
    if (!range) return false;
    number(a.value);
    if (a.value > range->max) return false;
    actions.push_back(std::move(a));
  }
}

void Modem::ExecuteLine(const std::string& line) {
  sink_.Event("modem_command").Str("line", "AT" + line);
  if (silent_rng_.Chance(silent_rate_)) {
    sink_.Event("fault").Str("kind", "silent").Str("line", "AT" + line);
    return;
  }
  std::vector<Action> actions;
  if (!Parse(line, actions)) {
    Reply(Result::kError);
    return;
  }
  for (const Action& a : actions) {
    if (a.ampersand) {
      switch (a.command) {
        case 'F': profile_ = factory_; UpdateDcd(); break;
        case 'W': stored_ = profile_; break;
        case 'D': profile_.dtr_mode = a.value; break;
        case 'C': profile_.dcd_mode = a.value; UpdateDcd(); break;
        case 'V': {
          char buf[96];
          std::snprintf(buf, sizeof buf, "E%d V%d Q%d X%d &C%d &D%d", profile_.echo, profile_.verbose,
                        profile_.quiet, profile_.x_level, profile_.dcd_mode, profile_.dtr_mode);
          std::string text = buf;
          for (int n = 0; n < kRegisterCount; ++n) {
            std::snprintf(buf, sizeof buf, "%sS%02d:%03d", n % 8 == 0 ? "\r\n" : " ", n, S(n));
            text += buf;
          }
          Info(text);
          break;
        }
        default: break;  // &K, &S, &Q: accepted; this modem has nothing to set for them
      }
      continue;
    }
    switch (a.command) {
      case 'E': profile_.echo = a.value != 0; break;
      case 'V': profile_.verbose = a.value != 0; break;
      case 'Q': profile_.quiet = a.value != 0; break;
      case 'X': profile_.x_level = a.value; break;
      case 'H':
        if (a.value == 0 && off_hook_) HangUp("ath");
        break;
      case 'Z':
        if (off_hook_) HangUp("atz");
        profile_ = stored_;
        UpdateDcd();
        break;
      case 'I': {
        static constexpr const char* kInfo[] = {"2400", "255", "", "SIM-2400 Hayes-compatible modem", "",
                                                 "", "", "", "", ""};
        Info(kInfo[a.value]);
        break;
      }
      case 'S': {
        const int reg = a.reg >= 0 ? a.reg : last_register_;
        last_register_ = reg;
        if (a.op == '=') {
          profile_.s[static_cast<std::size_t>(reg)] = static_cast<std::uint8_t>(a.value);
        } else if (a.op == '?') {
          char buf[8];
          std::snprintf(buf, sizeof buf, "%03d", S(reg));
          Info(buf);
        }
        break;
      }
      case 'A':
        // Nobody is calling in this world.
        Reply(Result::kNoCarrier);
        return;
      case 'O':
        if (state_ != State::kOnlineCommand || !carrier_) {
          Reply(Result::kError);
          return;
        }
        state_ = State::kOnline;
        last_rx_ = port_->Now();
        plus_count_ = 0;
        Reply(Result::kConnect);
        return;
      case 'D':
        if (carrier_) {
          Reply(Result::kError);
          return;
        }
        StartDial(a.dial);
        return;
      default:  // L, M, B: accepted; there is no speaker and one line standard
        break;
    }
  }
  Reply(Result::kOk);
}

// --- Dialling ---------------------------------------------------------------

void Modem::StartDial(const std::string& dial) {
  state_ = State::kDialing;
  dial_ = dial;
  dial_pos_ = 0;
  stay_command_ = false;
  if (off_hook_) {
    // Going on with a call left off hook by a ';' dial: no dial tone wait.
    Schedule(0, &Modem::DialNext);
    return;
  }
  off_hook_ = true;
  pulse_ = false;
  quiet_answer_ = false;
  plan_ = line_.PlaceCall(dial);
  if (plan_.outcome == DialOutcome::kNoDialTone) {
    pending_ = port_->scheduler().After(Nanos{std::max<int>(S(kDialToneWait), kDialToneWaitMin_s)} * kSecond,
                                        guard_.Wrap([this] { DialFailed(Result::kNoDialTone, "no_dial_tone"); }));
    return;
  }
  Schedule(kDialToneDetect, &Modem::DialNext);
}

void Modem::DialNext() {
  pending_ = 0;
  while (dial_pos_ < dial_.size()) {
    const char c = dial_[dial_pos_++];
    if (IsDialDigit(c)) {
      Nanos duration;
      if (pulse_ && c >= '0' && c <= '9') {
        const int pulses = c == '0' ? 10 : c - '0';
        duration = pulses * kPulseLength + kPulseInterdigit;
      } else {
        duration = 2 * Nanos{std::max<int>(S(kToneDuration), kToneDurationMin_ms)} * kMillisecond;
      }
      Schedule(duration, &Modem::DialNext);
      return;
    }
    switch (c) {
      case 'T': pulse_ = false; break;
      case 'P': pulse_ = true; break;
      case '@': quiet_answer_ = true; break;
      case ';': stay_command_ = true; break;
      case ',': Schedule(Nanos{S(kCommaPause)} * kSecond, &Modem::DialNext); return;
      case 'W': Schedule(kSecondDialTone, &Modem::DialNext); return;
      case '!': Schedule(kHookFlash, &Modem::DialNext); return;
      default: break;  // 'R': originate in answer mode; no difference here
    }
  }
  if (stay_command_) {
    // Dialled and kept off hook; the next ATD goes on with the same call.
    state_ = State::kCommand;
    Reply(Result::kOk);
    return;
  }
  WaitForCarrier();
}

void Modem::WaitForCarrier() {
  // The carrier wait (S7) counts from the end of dialling.
  const Nanos wait = Nanos{S(kCarrierWait)} * kSecond;
  const Result no_answer = quiet_answer_ ? Result::kNoAnswer : Result::kNoCarrier;
  auto& sched = port_->scheduler();
  switch (plan_.outcome) {
    case DialOutcome::kConnect:
      if (plan_.delay <= wait)
        pending_ = sched.After(plan_.delay, guard_.Wrap([this] { Connect(); }));
      else
        pending_ = sched.After(wait, guard_.Wrap([this, no_answer] { DialFailed(no_answer, "carrier_too_late"); }));
      break;
    case DialOutcome::kBusy:
      pending_ = sched.After(std::min(plan_.delay, wait), guard_.Wrap([this] { DialFailed(Result::kBusy, "busy"); }));
      break;
    case DialOutcome::kNoAnswer:
    case DialOutcome::kNoDialTone:
      pending_ = sched.After(wait, guard_.Wrap([this, no_answer] { DialFailed(no_answer, "no_answer"); }));
      break;
    case DialOutcome::kSilent:
      break;  // the modem says nothing until DTR drops or a character comes
  }
}

void Modem::DialFailed(Result result, std::string_view why) {
  pending_ = 0;
  HangUp(why);
  Reply(result);
}

void Modem::Connect() {
  pending_ = 0;
  state_ = State::kOnline;
  last_rx_ = port_->Now();
  plus_count_ = 0;
  SetCarrier(true);
  Reply(Result::kConnect);
  line_.CallConnected();
}

void Modem::HangUp(std::string_view why) {
  CancelPending();
  if (port_) {
    port_->scheduler().Cancel(escape_event_);
    escape_event_ = 0;
  }
  plus_count_ = 0;
  state_ = State::kCommand;
  SetCarrier(false);
  if (off_hook_) {
    off_hook_ = false;
    sink_.Event("hangup").Str("why", why);
    line_.CallEnded();
  }
}

void Modem::CarrierLost(std::string_view why) {
  if (!carrier_) return;
  HangUp(why);
  Reply(Result::kNoCarrier);
}

void Modem::FromFarEnd(std::uint8_t byte) {
  // Data that reaches the modem while it is in command mode is lost.
  if (state_ == State::kOnline) Send(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

// --- Outputs ----------------------------------------------------------------

void Modem::SetCarrier(bool on) {
  if (carrier_ == on) return;
  carrier_ = on;
  sink_.Event("carrier").Bool("on", on);
  UpdateDcd();
}

void Modem::UpdateDcd() {
  if (port_) port_->SetCarrier(profile_.dcd_mode == 0 || carrier_);
}

void Modem::Reply(Result result) {
  // The X level decides which failures are told apart and whether CONNECT
  // carries the speed.
  const int x = profile_.x_level;
  if (result == Result::kBusy && x < 3) result = Result::kNoCarrier;
  if (result == Result::kNoDialTone && x != 2 && x != 4) result = Result::kNoCarrier;
  std::string word;
  int code = static_cast<int>(result);
  switch (result) {
    case Result::kOk: word = "OK"; break;
    case Result::kRing: word = "RING"; break;
    case Result::kNoCarrier: word = "NO CARRIER"; break;
    case Result::kError: word = "ERROR"; break;
    case Result::kNoDialTone: word = config_.no_dial_tone_text; break;
    case Result::kBusy: word = "BUSY"; break;
    case Result::kNoAnswer: word = "NO ANSWER"; break;
    case Result::kConnect: {
      word = "CONNECT";
      const std::uint32_t rate = port_ ? port_->BitRate() : 0;
      if (x >= 1 && rate != 0) {
        word += " " + std::to_string(rate);
        code = ConnectCode(rate);
      }
      break;
    }
  }
  if (profile_.quiet) {
    sink_.Event("modem_result").Str("text", word).Bool("quiet", true);
    return;
  }
  if (config_.lower_case || lower_case_rng_.Chance(lower_case_rate_)) {
    if (!config_.lower_case) sink_.Event("fault").Str("kind", "lower_case").Str("text", word);
    for (char& ch : word) ch = Lower(ch);
  }
  sink_.Event("modem_result").Str("text", word);
  const char cr = static_cast<char>(S(kCrChar));
  const char lf = static_cast<char>(S(kLfChar));
  if (profile_.verbose)
    Send(std::string{cr, lf} + word + std::string{cr, lf});
  else
    Send(std::to_string(code) + cr);
}

void Modem::Info(std::string_view text) {
  if (text.empty()) return;
  const char cr = static_cast<char>(S(kCrChar));
  const char lf = static_cast<char>(S(kLfChar));
  std::string out;
  if (profile_.verbose) out += {cr, lf};
  out += text;
  out += {cr, lf};
  Send(out);
}

void Modem::Send(std::string_view bytes) {
  if (!port_) return;
  const LineFormat format = PortFormat();
  if (format == format_ || format.rate == 0 || (config_.rates.empty() && config_.frames.empty())) {
    for (char c : bytes) port_->SendToComputer(static_cast<std::uint8_t>(c));
    return;
  }
  // The modem sends at its own rate and frame; the computer's UART reads
  // the bits at its own.
  for (const ReceivedChar& r : Reframe(bytes, format_, format)) port_->SendToComputer(r.byte);
}

void Modem::Schedule(Nanos delay, void (Modem::*step)()) {
  pending_ = port_->scheduler().After(delay, guard_.Wrap([this, step] { (this->*step)(); }));
}

void Modem::CancelPending() {
  if (port_ && pending_) port_->scheduler().Cancel(pending_);
  pending_ = 0;
}

Nanos Modem::GuardTime() const { return Nanos{S(kGuardTime)} * 20 * kMillisecond; }

}  // namespace sim
