// The program's DOS date and time readers and setters against the rules
// written out again here: what the date and time texts must look like, what
// DOS accepts, and what the clock then reads; and the texts and seconds the
// readers make of any DOS clock.
#include <cmath>

#include "app/clock.h"
#include "fuzz/fuzz_support.h"

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// One digit, or two.
bool TwoDigits(const std::string& s, std::size_t& i, int& value) {
  if (i >= s.size() || !Digit(s[i])) return false;
  value = s[i++] - '0';
  if (i < s.size() && Digit(s[i])) value = value * 10 + (s[i++] - '0');
  return true;
}

int MonthLength(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// mm-dd-yy or mm-dd-yyyy, "-" or "/"; a two-digit year is 19yy and must end
// the text; four digits may be followed by anything.
bool ReadDate(const std::string& s, int& y, int& m, int& d) {
  std::size_t i = 0;
  if (!TwoDigits(s, i, m) || i >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
  ++i;
  if (!TwoDigits(s, i, d) || i >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
  ++i;
  std::size_t n = 0;
  y = 0;
  while (i + n < s.size() && Digit(s[i + n]) && n < 4) y = y * 10 + (s[i + n++] - '0');
  if ((n == 1 || n == 2) && i + n == s.size()) y += 1900;
  else if (n != 4) return false;
  return y >= 1980 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= MonthLength(y, m);
}

// h[h][:m[m][:s[s]]], ":" or "."; a separator may end the text; whatever
// follows the second is ignored.
bool ReadTime(const std::string& s, int& h, int& m, int& sec) {
  std::size_t i = 0;
  h = m = sec = 0;
  if (!TwoDigits(s, i, h)) return false;
  int* fields[2] = {&m, &sec};
  for (int* f : fields) {
    if (i == s.size()) break;
    if (s[i] != ':' && s[i] != '.') return false;
    ++i;
    if (i == s.size()) break;
    if (!TwoDigits(s, i, *f)) return false;
  }
  return h <= 23 && m <= 59 && sec <= 59;
}

// Texts that look like dates and times more often than random bytes do.
std::string Text(fuzz::Input& in) {
  if (in.Bool()) return in.Bytes(14);
  static const char kParts[] = "0123456789-/:.  x";
  std::string s;
  std::size_t n = in.Below(12);
  for (std::size_t k = 0; k < n; ++k) s.push_back(kParts[in.Below(sizeof kParts - 1)]);
  return s;
}

vpc::DateTime Start(fuzz::Input& in) {
  vpc::DateTime t;
  t.year = in.Range(1980, 2099);
  t.month = in.Range(1, 12);
  t.day = in.Range(1, MonthLength(t.year, t.month));
  t.hour = in.Range(0, 23);
  t.minute = in.Range(0, 59);
  t.second = in.Range(0, 59);
  t.hundredths = in.Range(0, 99);
  return t;
}

std::string Shown(const vpc::DateTime& t) { return vpc::FormatDateTime(t); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const vpc::DateTime start = Start(in);
  // One machine kept from input to input, its clock set to the start.
  static fuzz::KeptMachines<1> machines;
  vpc::Machine& machine = machines[0];
  machine.SetDosDate(static_cast<std::uint16_t>(start.year), static_cast<std::uint8_t>(start.month),
                     static_cast<std::uint8_t>(start.day));
  machine.SetDosTime(platform::DosTime{static_cast<std::uint8_t>(start.hour), static_cast<std::uint8_t>(start.minute),
                                       static_cast<std::uint8_t>(start.second),
                                       static_cast<std::uint8_t>(start.hundredths)});
  const std::string dateText = Text(in);
  const std::string timeText = Text(in);
  bool dateSet = false, timeSet = false;
  std::string dateRead, timeRead;
  float seconds = 0;
  int status = machine
                   .Run([&] {
                     app::DateText d = app::CurrentDateText();
                     app::TimeText t = app::CurrentTimeText();
                     seconds = app::SecondsSinceMidnight();
                     dateRead = fuzz::Str(d);
                     timeRead = fuzz::Str(t);
                     dateSet = app::TrySetSystemDate(fuzz::View(dateText));
                     timeSet = app::TrySetSystemTime(fuzz::View(timeText));
                   })
                   .status;
  FUZZ_CHECK(status == 0, "status %d", status);

  // Reading: the date as it is, the time to the nearest second (the date is
  // not carried), the seconds with hundredths.
  char expected[16];
  std::snprintf(expected, sizeof expected, "%02d-%02d-%04d", start.month, start.day, start.year);
  FUZZ_CHECK(dateRead == expected, "%s read as %s", Shown(start).c_str(), dateRead.c_str());
  // DOS reads the time off the timer tick count: 0x1800B0 ticks a day, the
  // count converted back to hundredths, rounding down both ways. The reads
  // take a moment (a reading that keeps coming back unchanged idles the
  // machine to its next change), so a tick may come between them: each
  // read gives the start's count or the one after.
  const long long startHundredths =
      ((start.hour * 60LL + start.minute) * 60 + start.second) * 100 + start.hundredths;
  const long long ticks = startHundredths * 0x1800B0 / 8640000;
  auto dosHundredths = [](long long count) { return count * 8640000 / 0x1800B0; };
  auto readText = [](long long hundredths) {
    int total = static_cast<int>(hundredths / 100) + (hundredths % 100 >= 50 ? 1 : 0);
    total %= 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
    return std::string(text);
  };
  const long long now0 = dosHundredths(ticks), now1 = dosHundredths(ticks + 1) % 8640000;
  FUZZ_CHECK(timeRead == readText(now0) || timeRead == readText(now1), "%s read as %s", Shown(start).c_str(),
             timeRead.c_str());
  FUZZ_CHECK(std::fabs(seconds - now0 / 100.0) < 0.01 || std::fabs(seconds - now1 / 100.0) < 0.01,
             "%s gave %.3f seconds", Shown(start).c_str(), seconds);

  // Setting: the clock reads what the texts said, or what it read before.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  bool dateOk = ReadDate(dateText, y, mo, d);
  bool timeOk = ReadTime(timeText, h, mi, s);
  FUZZ_CHECK(dateSet == dateOk, "date '%s' %s", fuzz::Shown(dateText).c_str(), dateSet ? "set" : "refused");
  FUZZ_CHECK(timeSet == timeOk, "time '%s' %s", fuzz::Shown(timeText).c_str(), timeSet ? "set" : "refused");
  vpc::DateTime now = machine.DosClock();
  vpc::DateTime want = start;
  if (dateOk) {
    want.year = y;
    want.month = mo;
    want.day = d;
  }
  if (timeOk) {
    want.hour = h;
    want.minute = mi;
    want.second = s;
    want.hundredths = 0;
  }
  // A time set becomes a tick count and the timer keeps its phase; the
  // count read back as hundredths rounds down both ways, so the clock reads
  // up to a tick and a hundredth behind what was set. Without one the clock
  // runs on, the reads having taken a moment (a wait on an unchanged
  // reading idles to the next hundredth): within a tick ahead.
  const double off_s = static_cast<double>(vpc::NanosFromDateTime(now) - vpc::NanosFromDateTime(want)) / 1e9;
  FUZZ_CHECK(std::fabs(off_s) < 86400.0 / 0x1800B0 + 0.01, "clock %s, expected %s after '%s' '%s'", Shown(now).c_str(),
             Shown(want).c_str(), fuzz::Shown(dateText).c_str(), fuzz::Shown(timeText).c_str());
  return 0;
}
