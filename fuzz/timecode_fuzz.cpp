// Time-code acceptance and clock setting against a reading of the line and a
// conversion written apart from the program's: exactly the intact lines are
// accepted (every column as the service writes it, a real date and time, the
// MJD of that date); a clock reported as set reads the line's UTC less the
// configured offset, plus the daylight hour the service's code calls for; an
// intact line with a usable offset sets it; a refusal leaves it untouched.
#include <chrono>

#include "app/calendar.h"
#include "app/config.h"
#include "app/driver.h"
#include "app/timecode.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace chr = std::chrono;

bool Digits(const std::string& s, std::size_t from, std::size_t count, int& value) {
  value = 0;
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// hh:mm:ss with two digits each; false for anything else.
bool ClockText(const std::string& s, std::size_t from, int& seconds) {
  int h = 0, m = 0, sec = 0;
  if (from + 8 > s.size() || s[from + 2] != ':' || s[from + 5] != ':') return false;
  if (!Digits(s, from, 2, h) || !Digits(s, from + 3, 2, m) || !Digits(s, from + 6, 2, sec)) return false;
  if (h > 23 || m > 59 || sec > 59) return false;
  seconds = (h * 60 + m) * 60 + sec;
  return true;
}

// A line as the service sends it, every field from the input and, unless
// the input says otherwise, consistent (the MJD that belongs to the date).
std::string ServiceLine(fuzz::Input& in, bool& consistent) {
  int year = in.Range(1980, 2079), month = in.Range(1, 12), day = in.Range(1, 31);
  chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                          chr::day{static_cast<unsigned>(day)}};
  consistent = ymd.ok();
  if (!consistent) ymd = chr::year{year} / month / chr::last;
  long mjd = (chr::sys_days{ymd} - chr::sys_days{chr::year{1858} / 11 / 17}).count();
  int h = in.Range(0, 23), m = in.Range(0, 59), s = in.Range(0, 59);
  int code = in.Bool() ? (in.Bool() ? 50 : 0) : in.Range(0, 99);
  char line[64];
  std::snprintf(line, sizeof line, "%05ld %02d-%02d-%02d %02d:%02d:%02d %02d 0 +.1 045.0 UTC(NIST) *", mjd,
                year % 100, month, day, h, m, s, code);
  std::string text = line;
  // Now and then one byte of it changed.
  if (in.Below(4) == 0) {
    std::size_t at = in.Below(50);
    text[at] = static_cast<char>(in.Byte());
    consistent = false;
  }
  return text;
}

// Every column as the service writes it: digits, a sign, blanks, the label.
bool Intact(const std::string& line, chr::year_month_day& date, int& utcSeconds) {
  static const char kLayout[] = "99999 99-99-99 99:99:99 99 9 ~.9 999.9 UTC(NIST) *";
  if (line.size() != 50) return false;
  for (std::size_t i = 0; i < 50; ++i) {
    const char c = line[i];
    const bool ok = kLayout[i] == '9' ? (c >= '0' && c <= '9') : kLayout[i] == '~' ? (c == '+' || c == '-') : c == kLayout[i];
    if (!ok) return false;
  }
  int mjd = 0, yy = 0, mo = 0, d = 0;
  Digits(line, 0, 5, mjd);
  Digits(line, 6, 2, yy);
  Digits(line, 9, 2, mo);
  Digits(line, 12, 2, d);
  date = chr::year_month_day{chr::year{yy < 80 ? 2000 + yy : 1900 + yy}, chr::month{static_cast<unsigned>(mo)},
                             chr::day{static_cast<unsigned>(d)}};
  if (!date.ok() || !ClockText(line, 15, utcSeconds)) return false;
  return mjd == (chr::sys_days{date} - chr::sys_days{chr::year{1858} / 11 / 17}).count();
}

// The service's daylight-saving code: 50 daylight time, 0 standard; on the
// day it reads 51 daylight time begins at 02:00 local standard time, on the
// day it reads 1 it ends at 02:00 local daylight time (01:00 standard); the
// days counting down to the end (2-49) are still daylight time, those
// counting down to the start (52-99) still standard. `standard` is local
// standard time in seconds from the start of the line's UTC day.
bool Daylight(int code, long long standard) {
  if (code == 50 || (code >= 2 && code <= 49)) return true;
  if (code == 1) return standard < 3600;
  if (code == 51) return standard >= 7200;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  bool generated = false;
  std::string line;
  if (in.Bool()) {
    line = ServiceLine(in, generated);
  } else {
    line = in.Bytes(60);
  }
  const int offsetHours = in.Range(0, 25), offsetMinutes = in.Range(0, 59), offsetSeconds = in.Range(0, 59);
  char offsetText[16];
  std::snprintf(offsetText, sizeof offsetText, "%02d:%02d:%02d", offsetHours, offsetMinutes, offsetSeconds);
  const std::int16_t useDst = in.Bool() ? 1 : 0;

  // One machine kept from input to input, its clock put back each time.
  static fuzz::KeptMachines<1> machines;
  vpc::Machine& machine = machines[0];
  machine.SetDosDate(2026, 12, 16);
  machine.SetDosTime(platform::DosTime{10, 0, 0, 0}, 0);
  const std::size_t printed = machine.console().size();
  const std::int64_t base0 = machine.DosClockWallNanos() - machine.Now();
  app::ResetProgramState();
  bool accepted = false;
  vpc::RunResult run = machine.Run([&] {
    app::TimeCode code;
    accepted = app::ReadTimeCode(fuzz::View(line), code);
    std::int32_t offset = 0;
    if (accepted && app::TryTimeOfDayText(core::Literal(offsetText), offset)) {
      app::ShowTimeCode(fuzz::View(line));
      app::SetClockFromTimeCode(code, useDst, offset, core::Literal(offsetText));
    }
  });
  const std::string console = machine.console().substr(printed);
  // Made only for a failure message.
  auto shown = [&] { return fuzz::Shown(line); };
  FUZZ_CHECK(run.status == 0 || run.status == 255, "status %d for '%s'", run.status, shown().c_str());
  FUZZ_CHECK(run.restored, "machine not restored for '%s'", shown().c_str());
  chr::year_month_day ymd{};
  int utcSeconds = 0;
  const bool intact = Intact(line, ymd, utcSeconds);
  FUZZ_CHECK(accepted == intact, "'%s' %s", shown().c_str(), accepted ? "accepted" : "refused");
  FUZZ_CHECK(!generated || intact, "a line as the service sends it is not intact: '%s'", shown().c_str());
  const bool set = run.status == 0 && console.find("have been set") != std::string::npos;
  const bool touched = machine.DosClockWallNanos() - machine.Now() != base0;
  FUZZ_CHECK(set || !touched, "the clock changed, but was not reported set: '%s' offset %s", shown().c_str(),
             offsetText);
  if (!accepted) {
    FUZZ_CHECK(console.empty(), "a refused line printed something: '%s'", shown().c_str());
    return 0;
  }

  // The conversion, from the line's columns.
  int code = 0;
  if (useDst) Digits(line, 24, 2, code);
  const long long offset = (offsetHours * 60LL + offsetMinutes) * 60 + offsetSeconds;
  const long long standard = utcSeconds - offset;
  const int daylight = Daylight(code, standard) ? 3600 : 0;
  const chr::sys_seconds local = chr::sys_days{ymd} + chr::seconds{standard + daylight};
  const chr::sys_days day = chr::floor<chr::days>(local);
  const chr::year_month_day date{day};
  const long long tod = (local - day).count();
  char want[64];
  std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02lld:%02lld:%02lld.00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), tod / 3600, tod / 60 % 60,
                tod % 60);
  // The calendar the program converts with ends with 2078 (a line of 2079
  // is refused with a fatal stop, the clock untouched); DOS keeps 1980-2099.
  const bool usable = offsetHours <= 23 && ymd.year() <= chr::year{2078} && date.year() >= chr::year{1980} &&
                      date.year() <= chr::year{2078};
  FUZZ_CHECK(set == usable, "'%s' offset %s %s: %s", shown().c_str(), offsetText, set ? "set" : "did not set",
             fuzz::Shown(console).c_str());
  if (!set) return 0;
  // DOS keeps the time set as a timer tick count, within a tick (55 ms) of
  // it: to the nearest second it is the time set.
  vpc::DateTime clock = vpc::DateTimeFromNanos(machine.DosClockWallNanos() + vpc::kSecond / 2);
  clock.hundredths = 0;
  const std::string now = vpc::FormatDateTime(clock);
  FUZZ_CHECK(now == want, "clock %s, expected %s from '%s' offset %s", now.c_str(), want, shown().c_str(),
             offsetText);
  return 0;
}
