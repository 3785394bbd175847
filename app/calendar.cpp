// The calendar (see calendar.h).
#include "app/calendar.h"

namespace app {

namespace {

// 30 December 1899 lies this many days before 1 January 1970.
constexpr std::int32_t kOriginBefore1970 = 25569;
static_assert(core::DaysFromCivil(1899, 12, 30) == -kOriginBefore1970);

bool FieldsInRange(const CalendarFields& f) {
  return f.year >= kFirstYear && f.year <= kLastYear && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= core::DaysInMonth(f.year, f.month) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 &&
         f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

// ---- Calendar texts -----------------------------------------------------------

enum class Separator : std::uint8_t { kNone, kBlank, kDate, kTime };
enum class Marker : std::uint8_t { kNone, kAm, kPm };

struct Token {
  Marker marker;          // kNone: a number
  std::int16_t number;
  Separator after;
};

// The longest accepted form is hour, minute, second and a marker.
constexpr int kMaxTokens = 4;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(std::uint8_t c) {
  std::uint8_t u = core::UpperByte(c);
  return u >= 'A' && u <= 'Z';
}

// Splits the text into tokens, each with the separator after it. False on
// anything that is neither a token nor a separator where one is due.
bool Tokenize(core::TextView text, Token (&tokens)[kMaxTokens], int& count) {
  count = 0;
  std::uint16_t i = 0;
  if (text.length == 0) return false;
  while (i < text.length) {
    if (count == kMaxTokens) return false;
    Token& t = tokens[count++];
    t = Token{};
    std::uint8_t c = text.bytes[i];
    if (IsDigit(c)) {
      std::uint16_t start = i;
      std::int16_t value = 0;
      while (i < text.length && IsDigit(text.bytes[i])) {
        if (i - start == 4) return false;
        value = static_cast<std::int16_t>(value * 10 + (text.bytes[i] - '0'));
        ++i;
      }
      // Leading zeros that make a short number look like a year or a long
      // field ("094") are not a way to write it.
      if (i - start >= 3 && value < 100) return false;
      t.number = value;
    } else if (IsLetter(c)) {
      std::uint16_t start = i;
      while (i < text.length && IsLetter(text.bytes[i])) ++i;
      std::uint16_t n = i - start;
      std::uint8_t first = core::UpperByte(text.bytes[start]);
      if (n > 2 || (first != 'A' && first != 'P')) return false;
      if (n == 2 && core::UpperByte(text.bytes[start + 1]) != 'M') return false;
      t.marker = first == 'A' ? Marker::kAm : Marker::kPm;
    } else {
      return false;
    }

    bool blanks = false;
    while (i < text.length && text.bytes[i] == ' ') {
      blanks = true;
      ++i;
    }
    if (i == text.length || IsDigit(text.bytes[i]) || IsLetter(text.bytes[i])) {
      t.after = blanks ? Separator::kBlank : Separator::kNone;
      continue;
    }
    std::uint8_t s = text.bytes[i];
    // No blank may stand before a separator: "5 :00" is not a time.
    if (blanks) return false;
    if (s == '-' || s == '/') {
      t.after = Separator::kDate;
    } else if (s == ':') {
      t.after = Separator::kTime;
    } else {
      return false;
    }
    ++i;
  }
  return true;
}

bool IsEnd(Separator s) { return s == Separator::kNone || s == Separator::kBlank; }

bool ReadDate(const Token (&t)[kMaxTokens], int count, CalendarFields& f) {
  if (count != 3) return false;
  for (int k = 0; k < 3; ++k)
    if (t[k].marker != Marker::kNone) return false;
  if (t[0].after != Separator::kDate || t[1].after != Separator::kDate || !IsEnd(t[2].after))
    return false;
  f.month = t[0].number;
  f.day = t[1].number;
  f.year = t[2].number;
  // A two-digit year always means 1900 to 1999.
  if (f.year < 100) f.year = static_cast<std::int16_t>(f.year + 1900);
  f.hour = f.minute = f.second = 0;
  return true;
}

bool ReadTime(const Token (&t)[kMaxTokens], int count, CalendarFields& f) {
  Marker marker = Marker::kNone;
  int numbers = count;
  if (count >= 2 && t[count - 1].marker != Marker::kNone) {
    // The marker stands last, after at least one blank.
    marker = t[count - 1].marker;
    numbers = count - 1;
    if (t[numbers - 1].after != Separator::kBlank || !IsEnd(t[count - 1].after)) return false;
  } else if (!IsEnd(t[count - 1].after)) {
    return false;
  }
  // Without a marker a time needs at least hour and minute.
  if (numbers < (marker == Marker::kNone ? 2 : 1) || numbers > 3) return false;
  for (int k = 0; k < numbers; ++k) {
    if (t[k].marker != Marker::kNone) return false;
    if (k + 1 < numbers && t[k].after != Separator::kTime) return false;
  }
  f.hour = t[0].number;
  f.minute = numbers >= 2 ? t[1].number : 0;
  f.second = numbers >= 3 ? t[2].number : 0;
  if (marker != Marker::kNone) {
    if (f.hour > 12) return false;
    if (marker == Marker::kPm && f.hour < 12) f.hour = static_cast<std::int16_t>(f.hour + 12);
    if (marker == Marker::kAm && f.hour == 12) f.hour = 0;
  }
  f.year = 1899;
  f.month = 12;
  f.day = 30;
  return true;
}

}  // namespace

std::int32_t DayNumber(std::int32_t year, std::int32_t month, std::int32_t day) {
  return core::DaysFromCivil(year, month, day) + kOriginBefore1970;
}

void DateOfDayNumber(std::int32_t dayNumber, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
  core::CivilFromDays(dayNumber - kOriginBefore1970, year, month, day);
}

bool ParseCalendarText(core::TextView text, CalendarFields& fields) {
  Token tokens[kMaxTokens];
  int count = 0;
  if (!Tokenize(text, tokens, count)) return false;
  fields = CalendarFields{};
  bool isDate = count == 3 && tokens[0].after == Separator::kDate;
  if (!(isDate ? ReadDate(tokens, count, fields) : ReadTime(tokens, count, fields))) return false;
  return FieldsInRange(fields);
}

bool TryTimeOfDayText(core::TextView text, std::int32_t& seconds) {
  CalendarFields f{};
  if (!ParseCalendarText(text, f)) return false;
  seconds = f.hour * core::kSecondsPerHour + f.minute * 60 + f.second;
  return true;
}

}  // namespace app
