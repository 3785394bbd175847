// The program's DOS clock readers and setters against the rules written out
// again here: what DOS accepts and what the clock then reads; and the text
// and seconds the readers make of any DOS clock.
#include <cmath>

#include "app/clock.h"
#include "fuzz/fuzz_support.h"

namespace {

int MonthLength(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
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
                                       static_cast<std::uint8_t>(start.hundredths)},
                     0);
  // Fields to set, now and then outside what DOS holds.
  const int y = in.Range(1970, 2110), mo = in.Range(0, 13), d = in.Range(0, 32);
  const int h = in.Range(-1, 25), mi = in.Range(-1, 61), s = in.Range(-1, 61);
  bool dateSet = false, timeSet = false;
  std::string timeRead;
  float seconds = 0;
  int status = machine
                   .Run([&] {
                     app::TimeText t = app::CurrentTimeText();
                     seconds = app::SecondsSinceMidnight();
                     timeRead = fuzz::Str(t);
                     dateSet = app::TrySetSystemDate(y, mo, d);
                     timeSet = app::TrySetSystemTime(h, mi, s, 0);
                   })
                   .status;
  FUZZ_CHECK(status == 0, "status %d", status);

  // Reading: the time to the nearest second (the date is not carried), the
  // seconds with hundredths.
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

  // Setting: the clock reads the fields set, or what it read before.
  const bool dateOk = y >= 1980 && y <= 2099 && mo >= 1 && mo <= 12 && d >= 1 && d <= MonthLength(y, mo);
  const bool timeOk = h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
  FUZZ_CHECK(dateSet == dateOk, "date %d-%d-%d %s", y, mo, d, dateSet ? "set" : "refused");
  FUZZ_CHECK(timeSet == timeOk, "time %d:%d:%d %s", h, mi, s, timeSet ? "set" : "refused");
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
  FUZZ_CHECK(std::fabs(off_s) < 86400.0 / 0x1800B0 + 0.01, "clock %s, expected %s after %d-%d-%d %d:%d:%d",
             Shown(now).c_str(), Shown(want).c_str(), y, mo, d, h, mi, s);
  return 0;
}
