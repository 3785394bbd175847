// Calendar values against the C++ library's civil calendar: which fields make
// a value, the day count of each date and its weekday, the round trip from
// fields to value and back, and date and time texts read back from the form
// the program writes them in.
#include <chrono>
#include <cmath>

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
  bool wide = in.Bool();
  f.year = static_cast<std::int16_t>(wide ? in.Range(-32768, 32767) : in.Range(1740, 2090));
  f.month = static_cast<std::int16_t>(wide ? in.Range(-20, 20) : in.Range(0, 13));
  f.day = static_cast<std::int16_t>(wide ? in.Range(-40, 40) : in.Range(0, 32));
  f.hour = static_cast<std::int16_t>(in.Range(-2, 25));
  f.minute = static_cast<std::int16_t>(in.Range(-2, 61));
  f.second = static_cast<std::int16_t>(in.Range(-2, 61));
  app::CalendarValue value = 0;
  bool ok = app::TryValueFromFields(f, value);
  FUZZ_CHECK(ok == Valid(f), "%d-%d-%d %d:%d:%d %s", f.year, f.month, f.day, f.hour, f.minute, f.second,
             ok ? "accepted" : "refused");
  if (!ok) return;
  const std::int32_t days = Days(f.year, f.month, f.day);
  FUZZ_CHECK(app::DayNumber(f.year, f.month, f.day) == days, "day count of %d-%d-%d", f.year, f.month, f.day);
  // The whole part counts the days; before day 0 the time of day counts
  // away from zero with them (29 December 1899, 06:00 is -1.25).
  FUZZ_CHECK(std::trunc(value) == days,
             "value %.17g for day %d", value, days);
  double fraction = (f.hour * 3600 + f.minute * 60 + f.second) / 86400.0;
  FUZZ_CHECK(std::fabs(value - (days < 0 ? days - fraction : days + fraction)) < 1e-9, "time part of %.17g", value);

  app::CalendarFields back{};
  FUZZ_CHECK(app::TryFieldsFromValue(value, back), "%.17g not taken apart", value);
  FUZZ_CHECK(SameFields(f, back), "%.17g came back as %d-%d-%d %d:%d:%d", value, back.year, back.month, back.day,
             back.hour, back.minute, back.second);
  chr::weekday wd{chr::sys_days{chr::year{f.year} / f.month / f.day}};
  FUZZ_CHECK(back.weekday == static_cast<int>(wd.c_encoding()) + 1, "weekday of %d-%d-%d", f.year, f.month, f.day);

  // The same date and time as texts, as the program writes them.
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", f.month, f.day, f.year);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", f.hour, f.minute, f.second);
  app::CalendarValue d = 0, t = 0;
  FUZZ_CHECK(app::TryDateTextToValue(core::Literal(date), d) && d == days, "date text %s", date);
  FUZZ_CHECK(app::TryTimeTextToValue(core::Literal(time), t) && std::fabs(t - fraction) < 1e-9, "time text %s",
             time);
}

void CheckValue(fuzz::Input& in) {
  double value = in.Bool() ? in.Double() : (in.Range(-60000, 70000) + in.Below(1u << 30) / double(1u << 30));
  app::CalendarFields f{};
  bool ok = app::TryFieldsFromValue(value, f);
  if (!std::isfinite(value)) {
    FUZZ_CHECK(!ok, "%g taken apart", value);
    return;
  }
  // Rounded to the nearest second first; a negative value keeps the time
  // of day of its magnitude.
  double magnitude = std::fabs(value) + 0.5 / 86400;
  double whole = std::floor(magnitude);
  double day = value < 0 ? -whole : whole;
  bool inRange = day >= app::kFirstDayNumber && day <= app::kLastDayNumber;
  FUZZ_CHECK(ok == inRange, "%.17g %s", value, ok ? "taken apart" : "refused");
  if (!ok) return;
  FUZZ_CHECK(Valid(f), "%.17g gave fields out of range", value);
  FUZZ_CHECK(Days(f.year, f.month, f.day) == day, "%.17g gave the wrong date", value);
  double seconds = (magnitude - whole) * 86400;
  double got = f.hour * 3600 + f.minute * 60 + f.second;
  // Within a second of the truncated second (the products can land a hair
  // either side of a whole second).
  FUZZ_CHECK(std::fabs(got - std::floor(seconds)) <= 1, "%.17g gave %02d:%02d:%02d", value, f.hour, f.minute,
             f.second);
}

void CheckText(fuzz::Input& in) {
  std::string text = in.Rest();
  if (text.size() > 64) text.resize(64);
  app::CalendarFields f{};
  if (!app::ParseCalendarText(fuzz::View(text), f)) {
    app::CalendarValue v = 0;
    FUZZ_CHECK(!app::TryDateTextToValue(fuzz::View(text), v) && !app::TryTimeTextToValue(fuzz::View(text), v),
               "'%s' refused but converted", fuzz::Shown(text).c_str());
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
    case 1: CheckValue(in); break;
    default: CheckText(in); break;
  }
  return 0;
}
