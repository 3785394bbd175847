#include "host/zone.h"

#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

// Seconds behind UTC at a moment, as localtime reads TZ.
std::int32_t BehindAt(time_t t) {
  struct tm local {};
  localtime_r(&t, &local);
  return static_cast<std::int32_t>(-local.tm_gmtoff);
}

// The zone's standard offset as the settings mean it: the time the clock
// keeps when no daylight hour is added, the furthest behind UTC over the
// year from now (the zone's current rules). Which part of the year the C
// library calls daylight time is not asked: some zones call their winter
// time that (an hour less, not more).
std::int32_t StandardBehindS(time_t now) {
  constexpr time_t kMonth = 30 * 86400;
  std::int32_t behind = BehindAt(now);
  for (int k = 1; k <= 12; ++k) {
    const std::int32_t then = BehindAt(now + k * kMonth);
    if (then > behind) behind = then;
  }
  return behind;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether TZ's value names a zone the C library can use: a zone file, or a
// rule such as "EST5EDT" or "<+0330>-3:30". Anything else the C library
// takes as UTC.
bool NamesAZone(std::string tz) {
  if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
  if (tz.empty()) return false;
  if (tz[0] == '/') return IsRegularFile(tz);
  if (tz.find("..") == std::string::npos) {
    const char* dir = std::getenv("TZDIR");
    if (IsRegularFile(std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + tz)) return true;
  }
  // A rule: a name of three letters or more (or <...>), then an offset.
  std::size_t i = 0;
  if (tz[0] == '<') {
    i = tz.find('>');
    if (i == std::string::npos) return false;
    ++i;
  } else {
    while (i < tz.size() && std::isalpha(static_cast<unsigned char>(tz[i]))) ++i;
    if (i < 3) return false;
  }
  if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) ++i;
  return i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i]));
}

// TZ as the lines name it.
std::string ZoneName(std::int32_t standard_behind_s) {
  const char* tz = std::getenv("TZ");
  if (!tz) return standard_behind_s == 0 ? "TZ (not set, so UTC)" : "TZ (not set, so the system's zone)";
  if (!*tz) return "TZ (empty, so UTC)";
  if (!NamesAZone(tz)) return std::string("TZ ") + tz + " (names no zone, so UTC)";
  return std::string("TZ ") + tz;
}

std::string UtcText(std::int64_t utc_ns) {
  time_t t = static_cast<time_t>(utc_ns / 1000000000LL);
  struct tm f {};
  gmtime_r(&t, &f);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                f.tm_hour, f.tm_min, f.tm_sec);
  return text;
}

}  // namespace

std::string OffsetText(std::int32_t behind_utc_s) {
  const bool ahead = behind_utc_s < 0;
  const std::int64_t s = ahead ? -static_cast<std::int64_t>(behind_utc_s) : behind_utc_s;
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld %s", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60), ahead ? "ahead" : "behind");
  return text;
}

bool SettingsZoneAgrees(std::int32_t behind_utc_s, std::string& message) {
  tzset();
  const std::int32_t standard = StandardBehindS(::time(nullptr));
  if (standard == behind_utc_s) return true;
  message = "MODEMCLK.CFG says " + OffsetText(behind_utc_s) + " UTC, " + ZoneName(standard) + " is " +
            OffsetText(standard);
  return false;
}

bool AppliedOffsetAgrees(std::int32_t behind_utc_s, std::int32_t applied_behind_utc_s, std::int64_t utc_ns,
                         std::string& message) {
  tzset();
  const time_t t = static_cast<time_t>(utc_ns / 1000000000LL);
  const std::int32_t there = BehindAt(t);
  if (there == applied_behind_utc_s) return true;
  const std::string how = applied_behind_utc_s == behind_utc_s
                              ? "without a daylight hour"
                              : "MODEMCLK.CFG's " + OffsetText(behind_utc_s) + " less the daylight hour";
  message = "the program set the PC's clock " + OffsetText(applied_behind_utc_s) + " UTC (" + how + "), " +
            ZoneName(StandardBehindS(t)) + " is " + OffsetText(there) + " at " + UtcText(utc_ns);
  return false;
}

}  // namespace host
