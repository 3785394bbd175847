// Time-code acceptance and clock setting against a conversion written apart
// from the program's: a clock reported as set must read the line's UTC date
// and time less the configured offset (plus the daylight hour the line's
// code calls for), and a well-formed line with a usable offset must set it.
#include <chrono>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  bool consistent = false;
  std::string line;
  if (in.Bool()) {
    line = ServiceLine(in, consistent);
  } else {
    line = in.Bytes(60);
  }
  const int offsetHours = in.Range(0, 25), offsetMinutes = in.Range(0, 59), offsetSeconds = in.Range(0, 59);
  char offsetText[16];
  std::snprintf(offsetText, sizeof offsetText, "%02d:%02d:%02d", offsetHours, offsetMinutes, offsetSeconds);
  const std::int16_t useDst = in.Bool() ? 1 : 0;

  vpc::Machine machine(fuzz::QuietMachine(vpc::DateTime{2026, 12, 16, 10, 0, 0, 0}));
  app::ResetProgramState();
  bool accepted = false;
  vpc::RunResult run = machine.Run([&] {
    app::TimeCode code;
    accepted = app::AcceptTimeCode(fuzz::View(line), useDst, code);
    if (accepted)
      app::SetClockFromTimeCode(code.utcTime, code.utcDate, core::Literal(offsetText), code.dstCode);
  });
  const std::string shown = fuzz::Shown(line);
  FUZZ_CHECK(run.status == 0 || run.status == 255, "status %d for '%s'", run.status, shown.c_str());
  FUZZ_CHECK(run.restored, "machine not restored for '%s'", shown.c_str());
  const bool set = run.status == 0 && machine.console().find("have been set") != std::string::npos;
  FUZZ_CHECK(run.status != 0 || !accepted || set, "accepted, ended well, but not set: '%s'", shown.c_str());
  if (!accepted) {
    FUZZ_CHECK(machine.console().empty(), "a refused line printed something: '%s'", shown.c_str());
    FUZZ_CHECK(line.size() != 50 || line[49] != '*' || !consistent, "a service line was refused: '%s'",
               shown.c_str());
    return 0;
  }

  // The conversion, from the line's columns.
  int yy = 0, mo = 0, d = 0, utcSeconds = 0, code = 0;
  bool fields = line.size() == 50 && Digits(line, 6, 2, yy) && line[8] == '-' && Digits(line, 9, 2, mo) &&
                line[11] == '-' && Digits(line, 12, 2, d) && ClockText(line, 15, utcSeconds);
  chr::year_month_day ymd{chr::year{yy < 80 ? 2000 + yy : 1900 + yy}, chr::month{static_cast<unsigned>(mo)},
                          chr::day{static_cast<unsigned>(d)}};
  fields = fields && ymd.ok();
  const bool offsetOk = offsetHours <= 23;
  // The daylight-saving code as a two-digit number; written otherwise, the
  // check allows either hour.
  const bool codeKnown = !useDst || Digits(line, 24, 2, code);
  const long long offset = (offsetHours * 60LL + offsetMinutes) * 60 + offsetSeconds;
  auto localOf = [&](int daylight) {
    chr::sys_seconds local = chr::sys_days{ymd} + chr::seconds{utcSeconds - offset + daylight};
    chr::sys_days day = chr::floor<chr::days>(local);
    chr::year_month_day date{day};
    long long tod = (local - day).count();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lld.00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), tod / 3600, tod / 60 % 60,
                  tod % 60);
    return std::string(text);
  };
  const int daylight = useDst && codeKnown && code >= app::kDaylightThreshold ? 3600 : 0;
  const std::string want = fields ? localOf(daylight) : std::string();
  const bool dosRange = want >= "1980" && want < "2100";
  if (consistent && offsetOk && dosRange)
    FUZZ_CHECK(set, "a service line did not set the clock: '%s' offset %s: %s", shown.c_str(), offsetText,
               fuzz::Shown(machine.console()).c_str());
  if (!set) return 0;
  FUZZ_CHECK(fields && offsetOk, "clock set from a line or offset that is no time: '%s' offset %s", shown.c_str(),
             offsetText);
  const std::string now = vpc::FormatDateTime(machine.DosClock());
  FUZZ_CHECK(now == want || (!codeKnown && now == localOf(3600)), "clock %s, expected %s from '%s' offset %s",
             now.c_str(), want.c_str(), shown.c_str(), offsetText);
  return 0;
}
