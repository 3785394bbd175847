#include "vpc/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/msdos_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vpc {
namespace {

Machine* g_current = nullptr;

constexpr Nanos kDay = 86400 * kSecond;
constexpr Nanos kHundredth = 10 * kMillisecond;
// Reads that return what they returned last time, with nothing happening in
// between, before the machine counts the program as idle.
constexpr int kSpinThreshold = 8;
// The longest an idle machine in real pacing sleeps at a time when nothing
// is scheduled.
constexpr Nanos kRealIdleMax = 50 * kMillisecond;
// Where the program's interrupt handlers appear to live, and the BIOS's.
constexpr std::uint16_t kProgramCodeSegment = 0x1A5C;
constexpr std::uint16_t kBiosSegment = 0xF000;
// As the BIOS leaves the 8259 masks: timer, keyboard, cascade and floppy on.
constexpr std::uint8_t kBiosMasterMask = 0xB8;
constexpr std::uint8_t kBiosSlaveMask = 0x9D;
// The BIOS programs every COM port to 9600 bit/s, 8N1, interrupts off.
constexpr std::uint8_t kBiosDivisor = 12;
constexpr std::uint8_t kBiosLcr = 0x03;

std::int64_t HostMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

const std::int64_t kDays1980 = DaysFromCivil(1980, 1, 1);

// The time of day of a wall-clock reading in nanoseconds (also before 1970).
Nanos TimeOfDay(Nanos ns) { return ((ns % kDay) + kDay) % kDay; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

std::string FarText(platform::FarAddress a) { return Hex(a.segment, 4) + ":" + Hex(a.offset, 4); }

}  // namespace

// ---- Dates -------------------------------------------------------------------

std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

std::int64_t NanosFromDateTime(const DateTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kDay +
         ((t.hour * 60LL + t.minute) * 60 + t.second) * kSecond + t.hundredths * kHundredth;
}

DateTime DateTimeFromNanos(std::int64_t ns) {
  std::int64_t days = ns / kDay;
  Nanos tod = ns % kDay;
  if (tod < 0) {
    tod += kDay;
    --days;
  }
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  std::int64_t hs = tod / kHundredth;
  t.hundredths = static_cast<int>(hs % 100);
  std::int64_t s = hs / 100;
  t.second = static_cast<int>(s % 60);
  t.minute = static_cast<int>((s / 60) % 60);
  t.hour = static_cast<int>(s / 3600);
  return t;
}

std::string FormatDateTime(const DateTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.hundredths);
  return buf;
}

bool ParseDateTime(const std::string& text, DateTime& out) {
  DateTime t;
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &n) != 6 ||
      n != 19)
    return false;
  for (int i : {4, 7}) if (text[i] != '-') return false;
  if (text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  if (text.size() != 19) {
    if (text.size() != 22 || text[19] != '.' || !std::isdigit(static_cast<unsigned char>(text[20])) ||
        !std::isdigit(static_cast<unsigned char>(text[21])))
      return false;
    t.hundredths = (text[20] - '0') * 10 + (text[21] - '0');
  }
  if (t.year < 1980 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59)
    return false;
  out = t;
  return true;
}

// ---- Construction --------------------------------------------------------------

struct Machine::Snapshot {
  platform::FarAddress vectors[256];
  std::uint8_t master_mask, slave_mask;
  Uart8250::Registers uarts[4];
};

Machine::Machine(MachineOptions options)
    : options_(std::move(options)), master_(pic::kMasterVectorBase), slave_(pic::kSlaveVectorBase) {
  previous_ = g_current;
  g_current = this;
  for (int i = 0; i < 4; ++i) {
    uarts_[i] = std::make_unique<Uart8250>(scheduler_);
    Uart8250& u = *uarts_[i];
    u.Reset();
    u.Write(uart::reg::kLcr, uart::lcr::kDlab);
    u.Write(uart::reg::kDll, kBiosDivisor);
    u.Write(uart::reg::kDlm, 0);
    u.Write(uart::reg::kLcr, kBiosLcr);
    u.on_change = [this, i] { OnUartChange(i); };
    u.on_transmit = [this, i](std::uint8_t b) {
      Activity();
      trace_.Event(Now(), "tx").Int("com", i + 1).Int("byte", b).Str("char", std::string(1, static_cast<char>(b)));
    };
    u.on_receive = [this, i](std::uint8_t b, bool overrun) {
      Activity();
      auto r = trace_.Event(Now(), "rx");
      r.Int("com", i + 1).Int("byte", b).Str("char", std::string(1, static_cast<char>(b)));
      if (overrun) r.Bool("overrun", true);
    };
    OnUartChange(i);
  }
  master_.Reset(kBiosMasterMask);
  slave_.Reset(kBiosSlaveMask);
  for (int v = 0; v < 256; ++v)
    vectors_[v] = platform::FarAddress{kBiosSegment, static_cast<std::uint16_t>(0xE000 + v * 4)};
  fossil_ = std::make_unique<FossilStandIn>(
      [this](int port) -> Uart8250* { return port >= 0 && port < 4 ? uarts_[port].get() : nullptr; },
      [this] {
        polled_dos_time_ = polled_ticks_ = false;
        Idle();
        fossil_->Poll();
      });

  Nanos start_local;
  if (options_.dos_clock_start) {
    start_local = NanosFromDateTime(*options_.dos_clock_start) - kDays1980 * kDay;
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    start_local = NanosFromDateTime(DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                             local.tm_min, local.tm_sec, 0}) -
                  kDays1980 * kDay + ts.tv_nsec;
  }
  dos_base_ = start_local;
  real_origin_ns_ = HostMonotonicNs();
  // Real pacing sleeps until the next event; the kernel's default timer
  // slack (50 us) would make every such wake-up late by that much.
  if (options_.pacing == Pacing::kReal) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

Machine::~Machine() {
  for (auto& [handle, fd] : host_handles_) ::close(fd);
  for (auto& u : uarts_) {
    u->on_change = nullptr;
    u->on_transmit = nullptr;
    u->on_receive = nullptr;
  }
  if (g_current == this) g_current = previous_;
}

Machine* Machine::Current() { return g_current; }

Uart8250& Machine::uart(int com) { return *uarts_[com - 1]; }

void Machine::WireIrq(int com, int line) {
  irq_of_com_[com - 1] = line;
  irq_dirty_ = true;
}

void Machine::AttachLine(int com, LineBackend* backend) { uarts_[com - 1]->Attach(backend); }

void Machine::AddFile(const std::string& name, MemoryFile file) { files_[Upper(name)] = std::move(file); }
void Machine::QueueKeys(const std::string& keys) { keys_ += keys; }
void Machine::QueueKeysAt(Nanos at, const std::string& keys) {
  scheduler_.At(at, [this, keys] { keys_ += keys; });
}
void Machine::SetCommandTail(const std::string& raw) { command_tail_ = raw.substr(0, 126); }

// ---- Time and idling ---------------------------------------------------------

void Machine::SyncRealTime() {
  // A handler runs in no time: the time it would take is charged once it has
  // returned.
  if (delivering_) return;
  Nanos t = HostMonotonicNs() - real_origin_ns_;
  // The host may not have run this process for a while. The PC's processor
  // would have been running all along, so catch up event by event and let
  // each take its interrupt before the next: otherwise characters that
  // arrived back to back while the host was busy would overrun each other.
  while (auto next = scheduler_.NextEventTime()) {
    if (*next > t) break;
    scheduler_.AdvanceTo(*next);
    DeliverInterrupts();
  }
  if (t > scheduler_.Now()) scheduler_.AdvanceTo(t);
}

void Machine::BeginCall() {
  if (options_.pacing == Pacing::kVirtual)
    scheduler_.AdvanceTo(scheduler_.Now() + options_.call_cost);
  else
    SyncRealTime();
  if (running_ && options_.time_limit && scheduler_.Now() > *options_.time_limit) throw TimeLimitReached{};
  fossil_->Poll();
  DeliverInterrupts();
}

void Machine::NoteRead(Source source, std::uint32_t key, std::uint32_t value) {
  LastRead& last = last_read_[static_cast<int>(source)];
  bool unchanged = last.valid && last.key == key && last.value == value && last_activity_seen_ == activity_;
  last = LastRead{key, value, true};
  last_activity_seen_ = activity_;
  if (source == Source::kDosTime) polled_dos_time_ = true;
  if (source == Source::kTicks) polled_ticks_ = true;
  if (!unchanged) {
    unchanged_reads_ = 0;
    return;
  }
  if (++unchanged_reads_ >= kSpinThreshold) Idle();
}

Nanos Machine::NextDosTimeBoundary() const {
  Nanos local = DosClockNanos();
  Nanos into = ((local % kHundredth) + kHundredth) % kHundredth;
  return scheduler_.Now() + (kHundredth - into);
}

Nanos Machine::NextTickBoundary() const {
  Nanos local = DosClockNanos();
  Nanos tod = TimeOfDay(local);
  using u128 = unsigned __int128;
  std::uint64_t tick = static_cast<std::uint64_t>((u128)tod * platform::kTicksPerDay / kDay);
  // First nanosecond of the next tick.
  Nanos next = static_cast<Nanos>(((u128)(tick + 1) * kDay + platform::kTicksPerDay - 1) / platform::kTicksPerDay);
  return scheduler_.Now() + (next - tod);
}

void Machine::Idle() {
  constexpr Nanos kNever = INT64_MAX;
  Nanos target = kNever;
  if (auto next = scheduler_.NextEventTime()) target = std::min(target, *next);
  if (polled_dos_time_) target = std::min(target, NextDosTimeBoundary());
  if (polled_ticks_) target = std::min(target, NextTickBoundary());
  polled_dos_time_ = polled_ticks_ = false;
  unchanged_reads_ = 0;
  if (options_.pacing == Pacing::kReal) {
    // Sleep until the next thing the program could notice, but wake within
    // about a millisecond for a backend that lives outside the machine.
    std::vector<pollfd> fds;
    for (auto& u : uarts_)
      if (u->backend() && u->backend()->HostFd() >= 0) fds.push_back(pollfd{u->backend()->HostFd(), POLLIN, 0});
    const Nanos cap = fds.empty() ? kRealIdleMax : kMillisecond;
    Nanos wait = target == kNever ? cap : std::min(target - scheduler_.Now(), cap);
    if (wait > 0) {
      if (fds.empty()) {
        timespec ts{wait / kSecond, static_cast<long>(wait % kSecond)};
        nanosleep(&ts, nullptr);
      } else {
        timespec ts{0, static_cast<long>(wait)};
        ppoll(fds.data(), fds.size(), &ts, nullptr);
      }
    }
    SyncRealTime();
    return;
  }
  if (target == kNever) {
    // Nothing scheduled and no clock being watched: the program waits for
    // something that can never happen. Let time run out.
    if (running_ && options_.time_limit) target = *options_.time_limit + 1;
    else target = scheduler_.Now() + kSecond;
  }
  if (target > scheduler_.Now()) scheduler_.AdvanceTo(target);
  if (running_ && options_.time_limit && scheduler_.Now() > *options_.time_limit) throw TimeLimitReached{};
}

// ---- Interrupts ----------------------------------------------------------------

void Machine::OnUartChange(int i) {
  Activity();
  Uart8250& u = *uarts_[i];
  UartLines& l = uart_lines_[i];
  bool dtr = u.Dtr(), rts = u.Rts(), brk = u.Break();
  if (dtr != l.dtr) trace_.Event(Now(), "dtr").Int("com", i + 1).Bool("on", dtr);
  if (rts != l.rts) trace_.Event(Now(), "rts").Int("com", i + 1).Bool("on", rts);
  if (brk != l.brk) trace_.Event(Now(), "break").Int("com", i + 1).Bool("on", brk);
  l.dtr = dtr;
  l.rts = rts;
  l.brk = brk;
  irq_dirty_ = true;
}

void Machine::UpdateIrqLines() {
  irq_dirty_ = false;
  bool level[16] = {};
  for (int i = 0; i < 4; ++i) {
    if (!uarts_[i]) continue;
    int line = irq_of_com_[i];
    if (line >= 0 && line < 16 && uarts_[i]->InterruptPending() && uarts_[i]->Out2()) level[line] = true;
  }
  for (int line = 8; line < 16; ++line) slave_.SetInput(static_cast<std::uint8_t>(line - 8), level[line]);
  for (int line = 0; line < 8; ++line) {
    if (line == pic::kCascadeLine) continue;
    master_.SetInput(static_cast<std::uint8_t>(line), level[line]);
  }
  master_.SetInput(pic::kCascadeLine, slave_.InterruptOutput());
  interrupt_requested_ = master_.InterruptOutput();
}

void Machine::DeliverInterrupts() {
  if (!interrupt_flag_ || delivering_) return;
  if (irq_dirty_) UpdateIrqLines();
  for (int guard = 0; guard < 32 && interrupt_requested_; ++guard) {
    std::optional<std::uint8_t> line = master_.Acknowledge();
    irq_dirty_ = true;
    if (!line) break;
    std::uint8_t vector;
    if (*line == pic::kCascadeLine) {
      std::optional<std::uint8_t> slave_line = slave_.Acknowledge();
      // A cascade request that went away reads as the slave's spurious line 7.
      vector = static_cast<std::uint8_t>(slave_.vector_base() + (slave_line ? *slave_line : 7));
    } else {
      vector = static_cast<std::uint8_t>(master_.vector_base() + *line);
    }
    struct Guard {
      Machine* m;
      ~Guard() {
        m->interrupt_flag_ = true;
        m->delivering_ = false;
      }
    } guard_restore{this};
    delivering_ = true;
    interrupt_flag_ = false;
    Activity();
    CallVector(vector);
    UpdateIrqLines();
  }
}

void Machine::CallVector(std::uint8_t vector) {
  platform::FarAddress address = vectors_[vector];
  if (address.segment == kProgramCodeSegment && address.offset >= 0x100 && (address.offset - 0x100) % 0x10 == 0) {
    std::size_t index = (address.offset - 0x100) / 0x10;
    if (index < handlers_.size()) {
      handlers_[index]();
      return;
    }
  }
  // The BIOS's handler for a hardware interrupt nobody claimed: end of
  // interrupt and return.
  if (vector >= pic::kSlaveVectorBase && vector < pic::kSlaveVectorBase + 8)
    slave_.Write(0, pic::kEndOfInterrupt);
  master_.Write(0, pic::kEndOfInterrupt);
  trace_.Event(Now(), "bios_interrupt").Int("vector", vector);
}

// ---- Platform services ---------------------------------------------------------

std::uint8_t Machine::PortIn(std::uint16_t port) {
  BeginCall();
  std::uint8_t value = 0xFF;
  bool found = false;
  for (int i = 0; i < 4 && !found; ++i) {
    std::uint16_t base = uart::kComBase[i];
    if (port >= base && port < base + 8) {
      value = uarts_[i]->Read(static_cast<std::uint8_t>(port - base));
      found = true;
    }
  }
  if (!found) {
    if (port == pic::kMasterCommand || port == pic::kMasterMask)
      value = master_.Read(static_cast<std::uint8_t>(port - pic::kMasterCommand));
    else if (port == pic::kSlaveCommand || port == pic::kSlaveMask)
      value = slave_.Read(static_cast<std::uint8_t>(port - pic::kSlaveCommand));
  }
  NoteRead(Source::kPort, port, value);
  return value;
}

void Machine::PortOut(std::uint16_t port, std::uint8_t value) {
  BeginCall();
  Activity();
  for (int i = 0; i < 4; ++i) {
    std::uint16_t base = uart::kComBase[i];
    if (port >= base && port < base + 8) {
      std::uint8_t offset = static_cast<std::uint8_t>(port - base);
      bool dlab = uarts_[i]->Peek().lcr & uart::lcr::kDlab;
      // Line-state writes are traced; data bytes show up as "tx" instead.
      if (offset != uart::reg::kThr || dlab)
        trace_.Event(Now(), "port_out").Str("port", "0x" + Hex(port, 3)).Int("value", value);
      uarts_[i]->Write(offset, value);
      return;
    }
  }
  if (port == pic::kMasterCommand || port == pic::kMasterMask) {
    if (port == pic::kMasterMask) trace_.Event(Now(), "port_out").Str("port", "0x021").Int("value", value);
    master_.Write(static_cast<std::uint8_t>(port - pic::kMasterCommand), value);
  } else if (port == pic::kSlaveCommand || port == pic::kSlaveMask) {
    if (port == pic::kSlaveMask) trace_.Event(Now(), "port_out").Str("port", "0x0A1").Int("value", value);
    slave_.Write(static_cast<std::uint8_t>(port - pic::kSlaveCommand), value);
  }
  irq_dirty_ = true;
}

void Machine::SetInterruptFlag(bool on) {
  BeginCall();
  Activity();
  interrupt_flag_ = on;
}

platform::FarAddress Machine::GetVector(std::uint8_t vector) {
  BeginCall();
  return vectors_[vector];
}

void Machine::SetVector(std::uint8_t vector, platform::FarAddress address) {
  BeginCall();
  Activity();
  vectors_[vector] = address;
  trace_.Event(Now(), "vector").Int("vector", vector).Str("address", FarText(address));
}

platform::FarAddress Machine::AddressOf(platform::InterruptHandler handler) {
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  std::size_t index = static_cast<std::size_t>(it - handlers_.begin());
  if (it == handlers_.end()) handlers_.push_back(handler);
  return platform::FarAddress{kProgramCodeSegment, static_cast<std::uint16_t>(0x100 + index * 0x10)};
}

void Machine::Int14(platform::Int14Registers& regs) {
  BeginCall();
  Activity();
  fossil_->Service(regs);
}

std::uint32_t Machine::BiosTickCount() {
  BeginCall();
  std::uint32_t ticks = Ticks();
  NoteRead(Source::kTicks, 0, ticks);
  return ticks;
}

std::uint32_t Machine::Ticks() const {
  Nanos local = DosClockNanos();
  Nanos tod = TimeOfDay(local);
  return static_cast<std::uint32_t>((unsigned __int128)tod * platform::kTicksPerDay / kDay);
}

Nanos Machine::DosClockWallNanos() const { return DosClockNanos() + kDays1980 * kDay; }

DateTime Machine::DosClock() const { return DateTimeFromNanos(DosClockWallNanos()); }

platform::DosDate Machine::GetDosDate() {
  BeginCall();
  DateTime t = DosClock();
  platform::DosDate d;
  d.year = static_cast<std::uint16_t>(t.year);
  d.month = static_cast<std::uint8_t>(t.month);
  d.day = static_cast<std::uint8_t>(t.day);
  // 1 January 1970 was a Thursday (4).
  std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
  d.weekday = static_cast<std::uint8_t>(((days % 7) + 7 + 4) % 7);
  NoteRead(Source::kDosTime, 1, static_cast<std::uint32_t>(t.year * 10000 + t.month * 100 + t.day));
  return d;
}

platform::DosTime Machine::GetDosTime() {
  BeginCall();
  DateTime t = DosClock();
  platform::DosTime r;
  r.hour = static_cast<std::uint8_t>(t.hour);
  r.minute = static_cast<std::uint8_t>(t.minute);
  r.second = static_cast<std::uint8_t>(t.second);
  r.hundredths = static_cast<std::uint8_t>(t.hundredths);
  NoteRead(Source::kDosTime, 0,
           static_cast<std::uint32_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths));
  return r;
}

bool Machine::SetDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  BeginCall();
  Activity();
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
  bool ok = year >= 1980 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 &&
            day <= DaysInMonth(year, month);
  if (ok) {
    Nanos local = DosClockNanos();
    Nanos tod = TimeOfDay(local);
    Nanos new_local = (DaysFromCivil(year, month, day) - kDays1980) * kDay + tod;
    dos_base_ = new_local - scheduler_.Now();
  }
  trace_.Event(Now(), "dos_date_set").Str("value", text).Bool("ok", ok);
  return ok;
}

bool Machine::SetDosTime(const platform::DosTime& time) {
  BeginCall();
  Activity();
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%02u", time.hour, time.minute, time.second, time.hundredths);
  bool ok = time.hour <= 23 && time.minute <= 59 && time.second <= 59 && time.hundredths <= 99;
  if (ok) {
    Nanos local = DosClockNanos();
    std::int64_t days = local / kDay - (local % kDay < 0 ? 1 : 0);
    Nanos tod = ((time.hour * 60 + time.minute) * 60 + time.second) * kSecond + time.hundredths * kHundredth;
    dos_base_ = days * kDay + tod - scheduler_.Now();
  }
  trace_.Event(Now(), "dos_time_set").Str("value", text).Bool("ok", ok);
  return ok;
}

// ---- Files -------------------------------------------------------------------

namespace {

// The host directory entry that a DOS search for `name` finds: a regular
// file whose name matches without regard to case (an exact match first), and
// that is neither hidden nor a system file where the file system keeps those
// attributes.
bool FindHostEntry(const std::string& name, std::string& found) {
  std::string wanted = Upper(name);
  struct stat st{};
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    found = name;
  } else {
    found.clear();
    DIR* dir = ::opendir(".");
    if (!dir) return false;
    while (dirent* e = ::readdir(dir)) {
      if (Upper(e->d_name) != wanted) continue;
      if (::stat(e->d_name, &st) == 0 && S_ISREG(st.st_mode)) {
        found = e->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (found.empty()) return false;
  }
  int fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    std::uint32_t attributes = 0;
    bool hidden = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0 && (attributes & (ATTR_HIDDEN | ATTR_SYS));
    ::close(fd);
    if (hidden) return false;
  }
  return true;
}

}  // namespace

bool Machine::FindFile(const char* name) {
  BeginCall();
  if (options_.host_files) {
    std::string found;
    return FindHostEntry(name, found);
  }
  auto it = files_.find(Upper(name));
  return it != files_.end() && !it->second.hidden && !it->second.directory;
}

std::uint16_t Machine::OpenFile(const char* name, std::uint16_t& handle) {
  BeginCall();
  constexpr std::size_t kMaxHandles = 15;  // FILES= leaves this many for the program
  if (handles_.size() + host_handles_.size() >= kMaxHandles) return platform::dos_error::kTooManyOpenFiles;
  std::uint16_t next = 5;
  while (handles_.count(next) || host_handles_.count(next)) ++next;
  if (options_.host_files) {
    std::string found;
    if (!FindHostEntry(name, found)) {
      struct stat st{};
      if (::stat(name, &st) == 0 && S_ISDIR(st.st_mode)) return platform::dos_error::kAccessDenied;
      return platform::dos_error::kFileNotFound;
    }
    int fd = ::open(found.c_str(), O_RDONLY);
    if (fd < 0) {
      switch (errno) {
        case EACCES: case EPERM: case EISDIR: return platform::dos_error::kAccessDenied;
        case EMFILE: case ENFILE: return platform::dos_error::kTooManyOpenFiles;
        case ENOTDIR: return platform::dos_error::kPathNotFound;
        default: return platform::dos_error::kFileNotFound;
      }
    }
    // Another program holding the file locked is DOS's sharing violation.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return platform::dos_error::kSharingViolation;
    }
    host_handles_[next] = fd;
    handle = next;
    return platform::dos_error::kNone;
  }
  auto it = files_.find(Upper(name));
  if (it == files_.end()) return platform::dos_error::kFileNotFound;
  if (it->second.directory || it->second.no_access) return platform::dos_error::kAccessDenied;
  if (it->second.locked) return platform::dos_error::kSharingViolation;
  handles_[next] = OpenHandle{it->second.content, 0};
  handle = next;
  return platform::dos_error::kNone;
}

std::uint16_t Machine::ReadFile(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  BeginCall();
  if (auto h = host_handles_.find(handle); h != host_handles_.end()) {
    std::size_t total = 0;
    while (total < count) {
      ssize_t n = ::read(h->second, buffer + total, count - total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    return static_cast<std::uint16_t>(total);
  }
  auto it = handles_.find(handle);
  if (it == handles_.end()) return 0;
  OpenHandle& h = it->second;
  std::size_t n = std::min<std::size_t>(count, h.content.size() - h.position);
  std::memcpy(buffer, h.content.data() + h.position, n);
  h.position += n;
  return static_cast<std::uint16_t>(n);
}

void Machine::CloseFile(std::uint16_t handle) {
  BeginCall();
  if (auto h = host_handles_.find(handle); h != host_handles_.end()) {
    ::close(h->second);
    host_handles_.erase(h);
  }
  handles_.erase(handle);
}

// ---- Console and keyboard ------------------------------------------------------

void Machine::ConsoleWrite(const std::uint8_t* bytes, std::size_t length) {
  BeginCall();
  Activity();
  std::string text(reinterpret_cast<const char*>(bytes), length);
  trace_.Event(Now(), "console").Str("text", text);
  if (options_.console_to_stdout) {
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::write(1, bytes + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  } else {
    console_ += text;
  }
}

void Machine::ClearScreen() {
  BeginCall();
  if (IsStdoutRedirected()) return;
  ++screen_clears_;
  if (options_.console_to_stdout) {
    static const char kClear[] = "\x1b[H\x1b[2J";
    ssize_t ignored = ::write(1, kClear, sizeof kClear - 1);
    (void)ignored;
  }
}

bool Machine::IsStdinRedirected() { BeginCall(); return !options_.stdin_is_console; }
bool Machine::IsStdoutRedirected() { BeginCall(); return !options_.stdout_is_console; }

void Machine::FlushKeyboard() {
  BeginCall();
  if (options_.host_keyboard) ::tcflush(0, TCIFLUSH);
  else keys_.clear();
}

void Machine::WaitKey() {
  BeginCall();
  if (options_.host_keyboard) {
    termios saved{};
    bool tty = ::tcgetattr(0, &saved) == 0;
    if (tty) {
      termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(0, TCSANOW, &raw);
    }
    char c;
    while (::read(0, &c, 1) < 0 && errno == EINTR) {
    }
    if (tty) ::tcsetattr(0, TCSANOW, &saved);
    return;
  }
  // Keys scheduled to be pressed later arrive as machine time passes.
  while (keys_.empty()) {
    if (!scheduler_.NextEventTime()) {
      // Nobody will ever press a key on this machine.
      if (running_ && options_.time_limit) scheduler_.AdvanceTo(*options_.time_limit + 1);
      else std::fprintf(stderr, "modemclk: the program waits for a key and none will come\n");
      throw TimeLimitReached{};
    }
    polled_dos_time_ = polled_ticks_ = false;
    Idle();
  }
  keys_.erase(0, 1);
}

void Machine::GetCommandTail(platform::CommandTail& tail) {
  BeginCall();
  tail.length = static_cast<std::uint8_t>(command_tail_.size());
  std::memcpy(tail.bytes, command_tail_.data(), command_tail_.size());
  tail.bytes[command_tail_.size()] = 13;
}

void Machine::SignalUserEvent() {
  BeginCall();
  ++user_events_;
}

// ---- Running -------------------------------------------------------------------

Machine::Snapshot Machine::TakeSnapshot() const {
  Snapshot s;
  std::copy(std::begin(vectors_), std::end(vectors_), std::begin(s.vectors));
  s.master_mask = master_.mask();
  s.slave_mask = slave_.mask();
  for (int i = 0; i < 4; ++i) s.uarts[i] = uarts_[i]->Peek();
  return s;
}

RunResult Machine::CheckRestored() const {
  RunResult r;
  if (!snapshot_) {
    r.restored = true;
    return r;
  }
  const Snapshot& before = *snapshot_;
  Snapshot now = TakeSnapshot();
  std::string diff;
  auto note = [&diff](const std::string& what) {
    if (!diff.empty()) diff += "; ";
    diff += what;
  };
  for (int v = 0; v < 256; ++v)
    if (!(before.vectors[v] == now.vectors[v]))
      note("vector 0x" + Hex(v, 2) + " is " + FarText(now.vectors[v]) + ", was " + FarText(before.vectors[v]));
  if (before.master_mask != now.master_mask)
    note("master mask is 0x" + Hex(now.master_mask, 2) + ", was 0x" + Hex(before.master_mask, 2));
  if (before.slave_mask != now.slave_mask)
    note("slave mask is 0x" + Hex(now.slave_mask, 2) + ", was 0x" + Hex(before.slave_mask, 2));
  const std::uint8_t kLineBits = uart::mcr::kDtr | uart::mcr::kRts;
  for (int i = 0; i < 4; ++i) {
    const auto& b = before.uarts[i];
    const auto& n = now.uarts[i];
    std::string com = "COM" + std::to_string(i + 1) + " ";
    auto reg = [&](const char* name, std::uint8_t was, std::uint8_t is) {
      if (was != is) note(com + name + " is 0x" + Hex(is, 2) + ", was 0x" + Hex(was, 2));
    };
    reg("IER", b.ier, n.ier);
    reg("LCR", b.lcr, n.lcr);
    reg("MCR", b.mcr & ~kLineBits, n.mcr & ~kLineBits);
    reg("DLL", b.dll, n.dll);
    reg("DLM", b.dlm, n.dlm);
  }
  r.restored = diff.empty();
  r.differences = diff;
  return r;
}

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
  Machine* saved = g_current;
  g_current = this;
  snapshot_ = std::make_unique<Snapshot>(TakeSnapshot());
  running_ = true;
  interrupt_flag_ = true;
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
  }
  running_ = false;
  interrupt_flag_ = true;
  delivering_ = false;
  RunResult check = CheckRestored();
  result.restored = check.restored;
  result.differences = check.differences;
  g_current = saved ? saved : this;
  return result;
}

}  // namespace vpc
