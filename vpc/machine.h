// The virtual PC: the machine the program runs on when it runs on the host.
//
// It implements every platform service (platform/platform.h) on models. The
// work is split by room, each in its own file:
//   board.*        the board: four 8250 UARTs at the COM1-COM4 addresses,
//                  two cascaded 8259s, interrupt wiring and delivery, the
//                  vector table;
//   pacing.cpp     how machine time moves, virtually or in real time, and
//                  how an idle poll is recognised;
//   dos_clock.cpp  the BIOS tick count and the DOS date and time;
//   dos_files.*    the DOS file services;
//   dos_services.cpp  console, keyboard, command tail, user event;
//   machine.cpp    this class put together, running the program and its end.
// One clock drives all of it (virtual time in nanoseconds, see
// scheduler.h), paced either virtually (every platform call costs a little
// virtual time and an idle poll jumps to the next thing that can change) or
// in real time (virtual time follows the host's monotonic clock and an idle
// poll sleeps until the next thing that can change). Either way a wait that
// gives an idle hint (platform::IdleHint) is let go to that moment at once.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "vpc/board.h"
#include "vpc/date_time.h"
#include "vpc/dos_files.h"
#include "vpc/fossil.h"
#include "vpc/line.h"
#include "vpc/pic8259.h"
#include "vpc/scheduler.h"
#include "vpc/trace.h"
#include "vpc/uart8250.h"

namespace vpc {

enum class Pacing { kVirtual, kReal };

struct MachineOptions {
  Pacing pacing = Pacing::kVirtual;
  // Where the DOS clock starts; default: the host's local time.
  std::optional<DateTime> dos_clock_start;
  // Virtual time one platform call costs (virtual pacing).
  Nanos call_cost = 1 * kMicrosecond;
  // Virtual time after which Run gives up (the program is then stuck).
  std::optional<Nanos> time_limit;
  // Console: to the host's standard output, or collected for console().
  bool console_to_stdout = false;
  // Virtual time each console byte takes to write: a slow terminal, or a
  // screen held by Ctrl-S, that keeps the program waiting (virtual pacing).
  Nanos console_byte_cost = 0;
  // What the redirection test and the screen clear see. On the host these
  // come from isatty(); tests set them.
  bool stdin_is_console = false;
  bool stdout_is_console = false;
  // Files: the host's current directory when true, else the in-memory files.
  bool host_files = false;
  // Keys come from the host's terminal when true, else from QueueKeys.
  bool host_keyboard = false;
  // Whether the program's idle hints (platform::IdleHint) let time pass;
  // false takes them as plain calls, for comparing the two.
  bool idle_hints = true;
  // Real pacing with no line outside the machine: the least host time
  // between two wake-ups. Events due sooner after a wake-up are taken
  // together at the next one, each at its own machine time (the program
  // runs at the PC's pace behind the host's clock meanwhile), so a line
  // receiving at full rate wakes the host this often, not per character.
  // 0 wakes for every event.
  Nanos real_wake_spacing = 50 * kMillisecond;
  // The same with a line outside the machine (a tty, a network port): its
  // bytes wake the machine at once whenever they come, and the moment they
  // were read is kept (see pacing.cpp); the events scheduled in machine
  // time (the characters they bring reaching the UART, the transmitter
  // emptying, the program's time limits) are taken together this far apart.
  Nanos real_line_wake_spacing = 20 * kMillisecond;
};

struct RunResult {
  int status = 0;            // the program's exit status
  bool time_limit = false;   // Run gave up at the time limit
  int interrupted_by = 0;    // the host signal that stopped the run, or 0
  bool restored = false;     // machine as before the run (see CheckRestored)
  std::string differences;   // what was not restored
};

class Machine {
 public:
  explicit Machine(MachineOptions options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that platform calls go to: the most recently built one that
  // still exists.
  static Machine* Current() { return current_; }

  const MachineOptions& options() const { return options_; }
  Scheduler& scheduler() { return scheduler_; }
  Trace& trace() { return trace_; }
  Nanos Now() const { return scheduler_.Now(); }

  // The board and its chips.
  Board& board() { return board_; }
  Uart8250& uart(int com) { return board_.uart(com); }  // 1-4
  Pic8259& master_pic() { return board_.master_pic(); }
  Pic8259& slave_pic() { return board_.slave_pic(); }
  FossilStandIn& fossil() { return *fossil_; }
  // Which IRQ line a COM card is wired to (default 4, 3, 4, 3).
  void WireIrq(int com, int line) { board_.WireIrq(com, line); }
  // Plugs a backend into the far end of a COM port's line (nullptr: none).
  void AttachLine(int com, LineBackend* backend) { board_.uart(com).Attach(backend); }

  // ---- Files, console, keyboard, command tail ----
  void AddFile(const std::string& name, MemoryFile file) { files_.Add(name, std::move(file)); }
  const std::string& console() const { return console_; }
  int screen_clears() const { return screen_clears_; }
  void QueueKeys(const std::string& keys);
  // Keys pressed at machine time `at`.
  void QueueKeysAt(Nanos at, const std::string& keys);
  // The DOS command tail text as DOS would store it (without the final CR);
  // at most 126 bytes.
  void SetCommandTail(const std::string& raw);

  // ---- Clocks ----
  // The clock behind the tick count, to the nanosecond (the timer's phase
  // included); what a program reads through DOS is the tick count converted
  // to hundredths (dos_clock.cpp).
  DateTime DosClock() const;
  std::uint32_t Ticks() const {
    const Nanos now = scheduler_.Now();
    if (now < tick_.from || now >= tick_.until || tick_.base != dos_base_) FindTick();
    return tick_.tick;
  }
  // That clock in nanoseconds since 1980-01-01 00:00:00, local time.
  Nanos DosClockNanos() const { return dos_base_ + scheduler_.Now(); }
  // The same reading in nanoseconds since 1970-01-01 00:00 on the PC's own
  // clock, the scale of NanosFromDateTime.
  Nanos DosClockWallNanos() const;
  std::uint64_t user_events() const { return user_events_; }
  // How far the clock behind the tick count landed from the time the last
  // DOS time set asked for: the tick the time was rounded down to and the
  // timer's phase (within one tick either way); 0 before any.
  Nanos time_set_rounding() const { return time_set_rounding_; }
  // How far behind UTC the program said the time it last set lies, in
  // seconds (see platform::SetDosTime); 0 before any.
  std::int32_t time_set_behind_utc_s() const { return time_set_behind_utc_s_; }

  // ---- Running the program ----
  // Runs `program` until it ends through ProgramEnd (or the time limit).
  RunResult Run(const std::function<void()>& program);
  // Compares the vector table, the 8259 masks and the UART registers with
  // their state when Run started. DTR and RTS are left out: the program
  // leaves them as its last setting on purpose.
  RunResult CheckRestored() const;
  bool running() const { return running_; }
  // Asks the running program to stop where it is, as a host signal does:
  // the next platform call (or a wait for a key) ends the run with status
  // 128 + `signal` and an "end" event marked interrupted. Safe to call from
  // a signal handler; a request made before Run stops the next run at once.
  static void RequestInterrupt(int signal);
  static int RequestedSignal() { return interrupt_signal_; }
  // Called when the program ends, to add fields to the trace's "end" event.
  std::function<void(Trace::Record&)> on_program_end;
  // Called after the program has set the DOS time (false) or date (true),
  // a setting DOS took; the clock already reads the new value.
  std::function<void(bool date)> on_dos_clock_set;

  // ---- Platform services (called from platform_vpc.cpp) ----
  std::uint8_t PortIn(std::uint16_t port);
  void PortOut(std::uint16_t port, std::uint8_t value);
  void SetInterruptFlag(bool on);
  bool interrupt_flag() const { return board_.interrupt_flag(); }
  platform::FarAddress GetVector(std::uint8_t vector);
  void SetVector(std::uint8_t vector, platform::FarAddress address);
  platform::FarAddress AddressOf(platform::InterruptHandler handler);
  void Int14(platform::Int14Registers& regs);
  std::uint32_t BiosTickCount();
  platform::DosDate GetDosDate();
  platform::DosTime GetDosTime();
  bool SetDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day);
  bool SetDosTime(const platform::DosTime& time, std::int32_t behind_utc_s);
  bool FindFile(const char* name);
  std::uint16_t OpenFile(const char* name, std::uint16_t& handle);
  std::uint16_t ReadFile(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count);
  void CloseFile(std::uint16_t handle);
  void ConsoleWrite(const std::uint8_t* bytes, std::size_t length);
  void ClearScreen();
  bool IsStdinRedirected();
  bool IsStdoutRedirected();
  void FlushKeyboard();
  void WaitKey();
  void GetCommandTail(platform::CommandTail& tail);
  [[noreturn]] void ProgramEnd(std::uint8_t status);
  void SignalUserEvent();

  // Real pacing: how far machine time is behind the host's clock (a
  // wake-up's lateness taken in, events taken together); 0 in virtual
  // pacing. The host's clock at machine time Now() is its reading now less
  // this.
  Nanos HostLag() const;

  // Lets machine time pass until something may change (an idle poll).
  void Idle();
  // A wait's promise that nothing it polls changes before `ticks` more
  // tick boundaries but through the board (platform::IdleHint).
  void IdleHint(std::uint32_t ticks);

 private:
  enum class Source : int { kPort, kTicks, kDosTime, kCount };

  // Pacing (pacing.cpp, the two below at the end of this file): every
  // platform call begins by letting machine time on, stopping the run at its
  // time limit or on a host signal, and taking the interrupts due.
  void BeginCall();
  // Throws Interrupted when a host signal asked the running program to stop.
  void CheckInterrupt() const;
  void NoteRead(Source source, std::uint32_t key, std::uint32_t value);
  void Activity() { ++activity_; }
  Nanos NextTickBoundary() const;
  // Machine time at which the tick count has moved on `count` times from the
  // tick the program last read.
  Nanos TickBoundaryAfter(std::uint32_t count) const;
  // Lets time pass to the next scheduled event or `clock_target` (when the
  // clocks the program watches change next), whichever is first, in
  // virtual pacing, or sleeps until then.
  void WaitUntil(Nanos clock_target);
  // The host's monotonic clock on the scale of machine time.
  Nanos HostNow() const;
  void SyncRealTime();
  // A UART told its line of new control levels, a new rate or frame; in
  // real pacing, a line outside the machine is caught up with (see
  // SyncRealTime).
  void NoteOutsideLineChange(int com);
  // Runs every event due by `t` in turn, each followed by its interrupts,
  // and moves time to `t`; with interrupts held, only when `spinning`
  // (the program polls something that does not change), one event at a
  // time (see pacing.cpp).
  void CatchUpTo(Nanos t, bool spinning);
  void StartRealTime();
  // DOS clock (dos_clock.cpp).
  void StartDosClock();
  // Works out the tick under way now (see tick_).
  void FindTick() const;

  MachineOptions options_;
  Scheduler scheduler_;
  Trace trace_;
  // Everything a polling program could notice, counted (see NoteRead).
  std::uint64_t activity_ = 0;
  Board board_;
  std::unique_ptr<FossilStandIn> fossil_;

  // The DOS clock: local time since 1980-01-01 is dos_base_ + Now().
  Nanos dos_base_ = 0;
  Nanos time_set_rounding_ = 0;
  std::int32_t time_set_behind_utc_s_ = 0;
  // The last tick count read, valid from machine time `from` until `until`
  // while dos_base_ stays `base` (see Ticks).
  struct TickUnderWay {
    Nanos from = 1, until = 0, base = 0;
    std::uint32_t tick = 0;
  };
  mutable TickUnderWay tick_;
  // The tick under way when the program last read the count (directly or
  // as the DOS time): a wait's hint counts its ticks from there.
  TickUnderWay tick_read_;
  // The last answer of TickBoundaryAfter and what it was asked from.
  struct BoundaryAsked {
    Nanos from = 1;
    std::uint32_t tick = 0, count = 0;
    Nanos at = 0;
  };
  mutable BoundaryAsked boundary_asked_;
  // The DOS time of the last tick it was worked out for (it changes only
  // with the count).
  std::uint32_t dos_time_tick_ = ~0u;
  platform::DosTime dos_time_;
  std::uint32_t dos_time_hundredths_ = 0;

  DosFiles files_;
  std::string console_;
  int screen_clears_ = 0;
  std::string keys_;
  std::string command_tail_;
  std::uint64_t user_events_ = 0;

  // Idle detection: the last value read at each of the few places a wait
  // loop reads in turn (a port, the tick count, the DOS date or time), so a
  // loop that polls two or three of them is seen as idle as well as one that
  // polls a single place. (The count of activity is kept above, before
  // the board that counts into it.)
  std::uint64_t flag_changes_ = 0;  // CLI and STI (see SetInterruptFlag)
  std::uint64_t last_activity_seen_ = ~0ull;
  static constexpr int kPlacesWatched = 8;
  static constexpr std::uint32_t kNoPlace = ~0u;  // no source makes it
  std::uint32_t read_place_[kPlacesWatched] = {kNoPlace, kNoPlace, kNoPlace, kNoPlace,
                                               kNoPlace, kNoPlace, kNoPlace, kNoPlace};
  std::uint32_t read_value_[kPlacesWatched] = {};
  int next_place_slot_ = 0;
  // Where each place was last put, by a hash of it (see NoteRead).
  static constexpr int kPlaceHashBits = 6;
  static int PlaceHash(std::uint32_t place) { return static_cast<int>((place * 0x9E3779B1u) >> (32 - kPlaceHashBits)); }
  std::uint8_t place_slot_hint_[1 << kPlaceHashBits] = {};
  int unchanged_reads_ = 0;
  bool polled_clock_ = false;  // the tick count or the DOS date or time

  // Activity count at the program's last idle hint.
  std::uint64_t activity_at_hint_ = ~0ull;

  // Real pacing: the host's monotonic clock at machine time 0, and at the
  // end of the last sleep (on the scale of machine time).
  std::int64_t real_origin_ns_ = 0;
  Nanos last_wake_ = 0;
  // The host's clock (on the same scale) when the lines outside the
  // machine were last looked at without a sleep, or last woke one.
  Nanos last_look_ = 0;
  // A line outside the machine saw a change on the host's clock while
  // machine time was behind it: the next call that can take interrupts
  // catches up in full (see SyncRealTime).
  bool meet_host_clock_ = false;

  // The machine platform calls go to, and the host signal that asked the
  // running program to stop (0: none).
  static inline Machine* current_ = nullptr;
  static inline volatile std::sig_atomic_t interrupt_signal_ = 0;
  Machine* previous_ = nullptr;
  bool running_ = false;
  // The time limit while the program runs, else never: a call made after
  // it ends the run.
  Nanos call_limit_ = INT64_MAX;
  std::unique_ptr<Board::Snapshot> snapshot_;
};

// Thrown through the program's frames by ProgramEnd and by the time limit;
// Run catches them. Host-only: the core never sees it.
struct ProgramEnded {
  int status;
};
struct TimeLimitReached {};
struct Interrupted {
  int signal;
};

inline void Machine::CheckInterrupt() const {
  if (running_ && interrupt_signal_ != 0) throw Interrupted{interrupt_signal_};
}

inline void Machine::BeginCall() {
  if (options_.pacing == Pacing::kVirtual)
    scheduler_.AdvanceTo(scheduler_.Now() + options_.call_cost);
  else
    SyncRealTime();
  if (scheduler_.Now() > call_limit_) throw TimeLimitReached{};
  CheckInterrupt();
  fossil_->Poll();
  board_.DeliverInterrupts();
}

}  // namespace vpc
