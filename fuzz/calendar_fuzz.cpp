// The calendar against the C++ library's civil calendar: which date texts are
// in it, the day count of each date and the way back from a day count to its
// date, and date and time texts read back from the form the program writes
// them in.
#include <chrono>

#include "app/calendar.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace chr = std::chrono;

bool Valid(const app::CalendarFields& f) {
  chr::year_month_day ymd{chr::year{f.year}, chr::month{static_cast<unsigned>(f.month)},
                          chr::day{static_cast<unsigned>(f.day)}};
  return f.year >= 1753 && f.year <= 2078 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 &&
         ymd.ok() && f.hour >= 0 && f.hour < 24 && f.minute >= 0 && f.minute < 60 && f.second >= 0 &&
         f.second < 60;
}

std::int32_t Days(int year, int month, int day) {
  chr::sys_days d = chr::year{year} / month / day;
  chr::sys_days origin = chr::year{1899} / 12 / 30;
  return static_cast<std::int32_t>((d - origin).count());
}

bool SameFields(const app::CalendarFields& a, const app::CalendarFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

void CheckFields(fuzz::Input& in) {
  app::CalendarFields f{};
  f.year = static_cast<std::int16_t>(in.Bool() ? in.Range(1000, 9999) : in.Range(1740, 2090));
  f.month = static_cast<std::int16_t>(in.Range(0, 13));
  f.day = static_cast<std::int16_t>(in.Range(0, 32));
  f.hour = static_cast<std::int16_t>(in.Range(0, 23));
  f.minute = static_cast<std::int16_t>(in.Range(0, 59));
  f.second = static_cast<std::int16_t>(in.Range(0, 59));
  // The date and the time as texts, as the program writes them.
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", f.month, f.day, f.year);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", f.hour, f.minute, f.second);
  app::CalendarFields back{};
  const bool ok = app::ParseCalendarText(core::Literal(date), back);
  FUZZ_CHECK(ok == Valid(f), "%s %s", date, ok ? "accepted" : "refused");
  std::int32_t seconds = -1;
  FUZZ_CHECK(app::TryTimeOfDayText(core::Literal(time), seconds) &&
                 seconds == f.hour * 3600 + f.minute * 60 + f.second,
             "time text %s", time);
  if (!ok) return;
  FUZZ_CHECK(back.year == f.year && back.month == f.month && back.day == f.day, "date text %s", date);
  const std::int32_t days = app::DayNumber(f.year, f.month, f.day);
  FUZZ_CHECK(days == Days(f.year, f.month, f.day), "day count of %s", date);
  FUZZ_CHECK(days >= app::kFirstDayNumber && days <= app::kLastDayNumber, "%s outside the range", date);
  std::int32_t y = 0, m = 0, d = 0;
  app::DateOfDayNumber(days, y, m, d);
  FUZZ_CHECK(y == f.year && m == f.month && d == f.day, "day %d came back as %d-%d-%d", days, y, m, d);
}

// Any day number, in the range or far outside it, names the date the
// library's calendar gives it.
void CheckDayNumber(fuzz::Input& in) {
  const std::int32_t days = in.Bool() ? in.Range(-1000000, 1000000) : in.Range(-60000, 70000);
  std::int32_t y = 0, m = 0, d = 0;
  app::DateOfDayNumber(days, y, m, d);
  const chr::year_month_day want{chr::sys_days{chr::year{1899} / 12 / 30} + chr::days{days}};
  FUZZ_CHECK(chr::year{y} == want.year() && chr::month{static_cast<unsigned>(m)} == want.month() &&
                 chr::day{static_cast<unsigned>(d)} == want.day(),
             "day %d gave %d-%d-%d", days, y, m, d);
  FUZZ_CHECK(app::DayNumber(y, m, d) == days, "day %d does not come back", days);
}

void CheckText(fuzz::Input& in) {
  std::string text = in.Rest();
  if (text.size() > 64) text.resize(64);
  app::CalendarFields f{};
  if (!app::ParseCalendarText(fuzz::View(text), f)) {
    std::int32_t seconds = 0;
    FUZZ_CHECK(!app::TryTimeOfDayText(fuzz::View(text), seconds), "'%s' refused but converted",
               fuzz::Shown(text).c_str());
    return;
  }
  FUZZ_CHECK(Valid(f), "'%s' gave fields out of range", fuzz::Shown(text).c_str());
  // A time alone is on 30 December 1899; read back from the program's own
  // forms, the text gives the very same fields.
  char again[32];
  if (f.year == 1899 && f.month == 12 && f.day == 30 && f.hour + f.minute + f.second > 0) {
    std::snprintf(again, sizeof again, "%02d:%02d:%02d", f.hour, f.minute, f.second);
  } else if (f.hour + f.minute + f.second == 0) {
    std::snprintf(again, sizeof again, "%02d-%02d-%04d", f.month, f.day, f.year);
  } else {
    FUZZ_CHECK(false, "'%s' gave both a date and a time", fuzz::Shown(text).c_str());
  }
  app::CalendarFields back{};
  FUZZ_CHECK(app::ParseCalendarText(core::Literal(again), back) && SameFields(f, back), "'%s' and '%s' differ",
             fuzz::Shown(text).c_str(), again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: CheckFields(in); break;
    case 1: CheckDayNumber(in); break;
    default: CheckText(in); break;
  }
  return 0;
}
