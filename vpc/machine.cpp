// The virtual PC put together: construction, the platform calls that go to
// the board, running the program and the check at its end (see machine.h).
#include "vpc/machine.h"
#include "vpc/interrupt_request.h"

#include <cstdio>

namespace vpc {
Machine::Machine(MachineOptions options)
    : options_(std::move(options)),
      board_(scheduler_, trace_, activity_),
      files_(options_.host_files) {
  previous_ = current_;
  current_ = this;
  fossil_ = std::make_unique<FossilStandIn>(
      [this](int port) -> Uart8250* { return port >= 0 && port < 4 ? &board_.uart(port + 1) : nullptr; },
      [this] {
        polled_clock_ = false;
        Idle();
        fossil_->Poll();
      });
  for (int com = 1; com <= 4; ++com) board_.uart(com).on_line_change = [this, com] { NoteOutsideLineChange(com); };
  StartDosClock();
  StartRealTime();
}

Machine::~Machine() {
  if (current_ == this) current_ = previous_;
}

// ---- Platform calls that go to the board ----------------------------------------

std::uint8_t Machine::PortIn(std::uint16_t port) {
  BeginCall();
  std::uint8_t value = board_.In(port);
  NoteRead(Source::kPort, port, value);
  return value;
}

void Machine::PortOut(std::uint16_t port, std::uint8_t value) {
  BeginCall();
  Activity();
  board_.Out(port, value);
}

void Machine::SetInterruptFlag(bool on) {
  BeginCall();
  // Not activity in itself: a wait that brackets each look at a port with
  // CLI and STI changes nothing it sees. An interrupt the STI lets through
  // is delivered at the next call, and that delivery is activity. But a
  // program that takes from its receive ring does so between CLI and STI,
  // and the ring is memory the machine cannot watch: with idle hints, by
  // which the waits say themselves when they are idle, such a pass counts
  // as busy, so that a reader emptying a full ring is not taken for one
  // polling an empty one and made to jump ahead of its characters.
  if (options_.idle_hints) ++flag_changes_;
  board_.SetInterruptFlag(on);
}

platform::FarAddress Machine::GetVector(std::uint8_t vector) {
  BeginCall();
  return board_.GetVector(vector);
}

void Machine::SetVector(std::uint8_t vector, platform::FarAddress address) {
  BeginCall();
  Activity();
  board_.SetVector(vector, address);
}

platform::FarAddress Machine::AddressOf(platform::InterruptHandler handler) { return board_.AddressOf(handler); }

void Machine::Int14(platform::Int14Registers& regs) {
  BeginCall();
  Activity();
  fossil_->Service(regs);
}

// ---- Running -------------------------------------------------------------------

RunResult Machine::CheckRestored() const {
  RunResult r;
  if (!snapshot_) {
    r.restored = true;
    return r;
  }
  std::string diff = board_.Differences(*snapshot_);
  r.restored = diff.empty();
  r.differences = diff;
  return r;
}

void Machine::RequestInterrupt(int signal) { interrupt_signal_ = signal; }
int RequestedInterrupt() { return Machine::RequestedSignal(); }

void Machine::ProgramEnd(std::uint8_t status) {
  RunResult check = CheckRestored();
  {
    auto record = trace_.Event(Now(), "end");
    record.Int("status", status).Bool("restored", check.restored);
    if (!check.restored) record.Str("differences", check.differences);
    if (on_program_end) on_program_end(record);
  }
  throw ProgramEnded{status};
}

RunResult Machine::Run(const std::function<void()>& program) {
  Machine* saved = current_;
  current_ = this;
  snapshot_ = std::make_unique<Board::Snapshot>(board_.TakeSnapshot());
  running_ = true;
  if (options_.time_limit) call_limit_ = *options_.time_limit;
  board_.SetInterruptFlag(true);
  trace_.Event(Now(), "start")
      .Str("pacing", options_.pacing == Pacing::kVirtual ? "virtual" : "real")
      .Str("dos_clock", FormatDateTime(DosClock()))
      .Str("tail", command_tail_);
  RunResult result;
  try {
    program();
    result.status = 0;
  } catch (const ProgramEnded& end) {
    result.status = end.status;
  } catch (const TimeLimitReached&) {
    result.time_limit = true;
    result.status = -1;
    trace_.Event(Now(), "time_limit");
  } catch (const Interrupted& stop) {
    interrupt_signal_ = 0;
    result.interrupted_by = stop.signal;
    result.status = 128 + stop.signal;
    RunResult check = CheckRestored();
    auto record = trace_.Event(Now(), "end");
    record.Int("status", result.status).Bool("restored", check.restored);
    if (!check.restored) record.Str("differences", check.differences);
    if (on_program_end) on_program_end(record);
    record.Bool("interrupted", true).Int("signal", stop.signal);
  }
  running_ = false;
  call_limit_ = INT64_MAX;
  // DOS closes the files a program leaves open (a fatal stop while the
  // settings are read leaves the settings file open).
  files_.CloseAll();
  board_.EndRun();
  RunResult check = CheckRestored();
  result.restored = check.restored;
  result.differences = check.differences;
  current_ = saved ? saved : this;
  return result;
}

}  // namespace vpc
