// The virtual PC: the machine the program runs on when it runs on the host.
//
// It implements every platform service (platform/platform.h) on models: four
// 8250 UARTs at the COM1-COM4 addresses, two cascaded 8259s, the vector
// table, the BIOS tick count, the DOS clock, console, keyboard, files, the
// command tail and program end. One clock drives all of it (virtual time in
// nanoseconds, see scheduler.h), paced either virtually (every platform call
// costs a little virtual time and an idle poll jumps to the next thing that
// can change) or in real time (virtual time follows the host's monotonic
// clock and an idle poll sleeps briefly).
//
// Interrupts are delivered at the start of every platform call while the
// processor's interrupt flag is set, by calling the handler installed on the
// vector: that is this machine's "between two instructions".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vpc/fossil.h"
#include "vpc/line.h"
#include "vpc/pic8259.h"
#include "vpc/scheduler.h"
#include "vpc/trace.h"
#include "vpc/uart8250.h"

namespace vpc {

enum class Pacing { kVirtual, kReal };

// A local date and time as the DOS clock keeps it.
struct DateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
std::string FormatDateTime(const DateTime& t);  // YYYY-MM-DDTHH:MM:SS.hh
// Parses YYYY-MM-DDTHH:MM:SS[.hh]; false on any other form or a value out of
// range (the year must be one DOS can hold, 1980-2099).
bool ParseDateTime(const std::string& text, DateTime& out);
// Days since 1 January 1970 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
// A wall-clock reading as nanoseconds since 1970-01-01 00:00 on that same
// clock (no zone applied), and back; hundredths are truncated.
std::int64_t NanosFromDateTime(const DateTime& t);
DateTime DateTimeFromNanos(std::int64_t ns);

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
  // What the redirection test and the screen clear see. On the host these
  // come from isatty(); tests set them.
  bool stdin_is_console = false;
  bool stdout_is_console = false;
  // Files: the host's current directory when true, else the in-memory files.
  bool host_files = false;
  // Keys come from the host's terminal when true, else from QueueKeys.
  bool host_keyboard = false;
};

// One in-memory file of the current directory.
struct MemoryFile {
  std::string content;
  bool hidden = false;
  bool directory = false;
  bool locked = false;  // opening it fails with a sharing violation
  bool no_access = false;  // opening it fails with access denied
};

struct RunResult {
  int status = 0;            // the program's exit status
  bool time_limit = false;   // Run gave up at the time limit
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
  static Machine* Current();

  const MachineOptions& options() const { return options_; }
  Scheduler& scheduler() { return scheduler_; }
  Trace& trace() { return trace_; }
  Nanos Now() const { return scheduler_.Now(); }

  Uart8250& uart(int com);  // 1-4
  Pic8259& master_pic() { return master_; }
  Pic8259& slave_pic() { return slave_; }
  FossilStandIn& fossil() { return *fossil_; }
  // Which IRQ line a COM card is wired to (default 4, 3, 4, 3).
  void WireIrq(int com, int line);
  // Plugs a backend into the far end of a COM port's line (nullptr: none).
  void AttachLine(int com, LineBackend* backend);

  // ---- Files, console, keyboard, command tail ----
  void AddFile(const std::string& name, MemoryFile file);
  const std::string& console() const { return console_; }
  int screen_clears() const { return screen_clears_; }
  void QueueKeys(const std::string& keys);
  // Keys pressed at machine time `at`.
  void QueueKeysAt(Nanos at, const std::string& keys);
  // The DOS command tail text as DOS would store it (without the final CR);
  // at most 126 bytes.
  void SetCommandTail(const std::string& raw);

  // ---- Clocks ----
  DateTime DosClock() const;
  std::uint32_t Ticks() const;
  // Local DOS time in nanoseconds since 1980-01-01 00:00:00.
  Nanos DosClockNanos() const { return dos_base_ + scheduler_.Now(); }
  // The same reading in nanoseconds since 1970-01-01 00:00 on the PC's own
  // clock, the scale of NanosFromDateTime.
  Nanos DosClockWallNanos() const;
  std::uint64_t user_events() const { return user_events_; }

  // ---- Running the program ----
  // Runs `program` until it ends through ProgramEnd (or the time limit).
  RunResult Run(const std::function<void()>& program);
  // Compares the vector table, the 8259 masks and the UART registers with
  // their state when Run started. DTR and RTS are left out: the program
  // leaves them as its last setting on purpose.
  RunResult CheckRestored() const;
  bool running() const { return running_; }
  // Called when the program ends, to add fields to the trace's "end" event.
  std::function<void(Trace::Record&)> on_program_end;

  // ---- Platform services (called from platform_vpc.cpp) ----
  std::uint8_t PortIn(std::uint16_t port);
  void PortOut(std::uint16_t port, std::uint8_t value);
  void SetInterruptFlag(bool on);
  bool interrupt_flag() const { return interrupt_flag_; }
  platform::FarAddress GetVector(std::uint8_t vector);
  void SetVector(std::uint8_t vector, platform::FarAddress address);
  platform::FarAddress AddressOf(platform::InterruptHandler handler);
  void Int14(platform::Int14Registers& regs);
  std::uint32_t BiosTickCount();
  platform::DosDate GetDosDate();
  platform::DosTime GetDosTime();
  bool SetDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day);
  bool SetDosTime(const platform::DosTime& time);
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

  // Lets machine time pass until something may change (an idle poll).
  void Idle();

 private:
  struct Snapshot;
  enum class Source : int { kPort, kTicks, kDosTime, kCount };

  void BeginCall();
  void NoteRead(Source source, std::uint32_t key, std::uint32_t value);
  void Activity() { ++activity_; }
  void UpdateIrqLines();
  void DeliverInterrupts();
  void CallVector(std::uint8_t vector);
  void OnUartChange(int index);
  Snapshot TakeSnapshot() const;
  Nanos NextDosTimeBoundary() const;
  Nanos NextTickBoundary() const;
  void SyncRealTime();

  MachineOptions options_;
  Scheduler scheduler_;
  Trace trace_;
  std::unique_ptr<Uart8250> uarts_[4];
  int irq_of_com_[4] = {4, 3, 4, 3};
  struct UartLines {
    bool dtr = false, rts = false, brk = false;
    std::uint8_t lcr = 0xFF, ier = 0xFF;
    std::uint32_t rate = 0xFFFFFFFF;
  } uart_lines_[4];
  Pic8259 master_;
  Pic8259 slave_;
  std::unique_ptr<FossilStandIn> fossil_;
  bool interrupt_flag_ = true;
  bool delivering_ = false;
  // The interrupt lines are worked out again only after something that can
  // change them (a UART event or register access, an 8259 write, an
  // acknowledge); in between, the last answer stands.
  bool irq_dirty_ = true;
  bool interrupt_requested_ = false;

  platform::FarAddress vectors_[256];
  std::vector<platform::InterruptHandler> handlers_;

  Nanos dos_base_ = 0;

  std::map<std::string, MemoryFile> files_;
  struct OpenHandle {
    std::string content;
    std::size_t position = 0;
  };
  std::map<std::uint16_t, OpenHandle> handles_;
  std::string console_;
  int screen_clears_ = 0;
  std::string keys_;
  std::string command_tail_;
  std::uint64_t user_events_ = 0;

  // Idle detection.
  std::uint64_t activity_ = 0;
  std::uint64_t last_activity_seen_ = ~0ull;
  struct LastRead {
    std::uint32_t key = 0, value = 0;
    bool valid = false;
  } last_read_[static_cast<int>(Source::kCount)];
  int unchanged_reads_ = 0;
  bool polled_dos_time_ = false;
  bool polled_ticks_ = false;

  // Real pacing.
  std::int64_t real_origin_ns_ = 0;

  // Host files open through OpenFile (fd), by DOS handle.
  std::map<std::uint16_t, int> host_handles_;
  Machine* previous_ = nullptr;

  bool running_ = false;
  std::unique_ptr<Snapshot> snapshot_;
};

// Thrown through the program's frames by ProgramEnd and by the time limit;
// Run catches them. Host-only: the core never sees it.
struct ProgramEnded {
  int status;
};
struct TimeLimitReached {};

}  // namespace vpc
