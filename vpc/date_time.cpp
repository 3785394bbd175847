// Calendar arithmetic of the virtual PC (see date_time.h).
#include "vpc/date_time.h"

#include <cctype>
#include <cstdio>

#include "platform/platform.h"

namespace vpc {
namespace {
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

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
  if (t.year < platform::kDosFirstYear || t.year > platform::kDosLastYear || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59)
    return false;
  out = t;
  return true;
}

}  // namespace vpc
