// Settings file reader (see config.h).
#include "app/config.h"

#include <limits>

#include "app/driver.h"
#include "platform/platform.h"

namespace app {

CallSettings callSettings;

namespace {

constexpr std::uint8_t kNul = 0;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kCtrlZ = 26;
constexpr std::uint8_t kBlank = 32;
constexpr std::uint8_t kQuote = '"';
constexpr std::uint8_t kComma = ',';

// Locations reported by FatalStop for this module.
constexpr std::uint16_t kWhereOpen = 0x0201;
constexpr std::uint16_t kWherePastEnd = 0x0202;
constexpr std::uint16_t kWhereFieldRange = 0x0203;
constexpr std::uint16_t kWhereTextTooLong = 0x0205;

// ---- Character source -------------------------------------------------------

// The next byte of the file before NUL and Ctrl-Z are looked at.
bool NextRawByte(ConfigReader& reader, std::uint8_t& byte) {
  if (!reader.fromFile) {
    if (reader.memoryPosition >= reader.memory.length) return false;
    byte = reader.memory.bytes[reader.memoryPosition++];
    return true;
  }
  if (reader.bufferPosition >= reader.bufferLength) {
    reader.bufferLength = platform::ReadFile(reader.handle, reader.buffer, sizeof reader.buffer);
    reader.bufferPosition = 0;
    if (reader.bufferLength == 0) return false;
  }
  byte = reader.buffer[reader.bufferPosition++];
  return true;
}

// The next character of the file; false at its end. Once the end or a
// Ctrl-Z has been met, nothing more is read, whatever the file still holds.
bool NextChar(ConfigReader& reader, std::uint8_t& c) {
  if (reader.hasGivenBack) {
    reader.hasGivenBack = false;
    c = reader.givenBack;
    return true;
  }
  while (!reader.ended) {
    std::uint8_t byte = 0;
    if (!NextRawByte(reader, byte) || byte == kCtrlZ) {
      reader.ended = true;
      break;
    }
    if (byte == kNul) continue;
    c = byte;
    return true;
  }
  return false;
}

void GiveBack(ConfigReader& reader, std::uint8_t c) {
  CORE_ASSERT(!reader.hasGivenBack);
  reader.hasGivenBack = true;
  reader.givenBack = c;
}

// Skips blanks and gives the first other character. A value must have a
// first character: the end of the file here ends the program.
std::uint8_t FirstCharAfterBlanks(ConfigReader& reader) {
  std::uint8_t c = 0;
  do {
    if (!NextChar(reader, c)) FatalStop(error_text::kInputPastEnd, kWherePastEnd);
  } while (c == kBlank);
  return c;
}

// After a carriage return that ended a value, a line feed belongs to the
// same line end; anything else begins the next read.
void TakeLineFeedAfterReturn(ConfigReader& reader) {
  std::uint8_t c = 0;
  if (NextChar(reader, c) && c != kLineFeed) GiveBack(reader, c);
}

// What a value ended by a blank or a closing quote is followed by: blanks,
// then at most one comma or one line end.
void FinishAfterBlankOrQuote(ConfigReader& reader) {
  std::uint8_t c = 0;
  do {
    if (!NextChar(reader, c)) return;
  } while (c == kBlank);
  if (c == kComma) return;
  if (c == kCarriageReturn) {
    TakeLineFeedAfterReturn(reader);
    return;
  }
  GiveBack(reader, c);
}

void AppendOrStop(SettingText& text, std::uint8_t c) {
  if (!text.Append(c)) FatalStop(error_text::kOutOfStringSpace, kWhereTextTooLong);
}

}  // namespace

// ---- The reads -----------------------------------------------------------------

void StartFileReader(ConfigReader& reader, std::uint16_t handle) {
  reader = ConfigReader{};
  reader.fromFile = true;
  reader.handle = handle;
}

void StartTextReader(ConfigReader& reader, core::TextView bytes) {
  reader = ConfigReader{};
  reader.fromFile = false;
  reader.memory = bytes;
}

std::int32_t ReadNumberValue(ConfigReader& reader, int widthBits) {
  CORE_ASSERT(widthBits == 16 || widthBits == 32);
  NumberScanner scanner;
  StartNumber(scanner);
  std::uint8_t c = FirstCharAfterBlanks(reader);
  bool afterLineFeed = false;
  bool more = true;
  // A line feed is part of the number's text (the scanner passes over it),
  // and a carriage return straight after one is dropped instead of ending
  // the value: that is how these files have always been read.
  while (more && c != kBlank && c != kComma && !(c == kCarriageReturn && !afterLineFeed)) {
    if (c == kCarriageReturn) {
      afterLineFeed = false;
    } else {
      FeedNumber(scanner, c);
      afterLineFeed = (c == kLineFeed);
    }
    more = NextChar(reader, c);
  }
  if (more) {
    if (c == kBlank) FinishAfterBlankOrQuote(reader);
    else if (c == kCarriageReturn) TakeLineFeedAfterReturn(reader);
  }

  double value = 0;
  if (!NumberResult(scanner, value)) FatalStop(error_text::kOverflow, kWhereNumberTooLarge);
  double whole = RoundHalfEven(value);
  double low = widthBits == 16 ? std::numeric_limits<std::int16_t>::min()
                               : std::numeric_limits<std::int32_t>::min();
  double high = widthBits == 16 ? std::numeric_limits<std::int16_t>::max()
                                : std::numeric_limits<std::int32_t>::max();
  if (!(whole >= low && whole <= high)) FatalStop(error_text::kOverflow, kWhereFieldRange);
  return static_cast<std::int32_t>(whole);
}

void ReadTextValue(ConfigReader& reader, SettingText& out) {
  out.Clear();
  std::uint8_t c = FirstCharAfterBlanks(reader);

  if (c == kQuote) {
    while (NextChar(reader, c)) {
      if (c == kQuote) {
        FinishAfterBlankOrQuote(reader);
        return;
      }
      AppendOrStop(out, c);
    }
    return;
  }

  // Blanks and tabs before the first other character are dropped and
  // trailing blanks removed. Blanks are held back until something follows
  // them, so only the finished value has to fit the setting.
  std::uint16_t heldBlanks = 0;
  bool afterLineFeed = false;
  bool more = true;
  while (more && c != kComma && !(c == kCarriageReturn && !afterLineFeed)) {
    if (c == kLineFeed) {
      afterLineFeed = true;
    } else if (c == kCarriageReturn) {
      afterLineFeed = false;
    } else {
      afterLineFeed = false;
      if (c == kBlank) {
        // More held blanks than the setting holds cannot fit anyway;
        // stopping the count there keeps it from wrapping.
        if (out.length > 0 && heldBlanks <= kSettingTextCapacity) ++heldBlanks;
      } else if (!(c == kTab && out.length == 0)) {
        for (; heldBlanks > 0; --heldBlanks) AppendOrStop(out, kBlank);
        AppendOrStop(out, c);
      }
    }
    more = NextChar(reader, c);
  }
  if (more && c == kCarriageReturn) TakeLineFeedAfterReturn(reader);
}

void ReadWholeLine(ConfigReader& reader, SettingText& out) {
  out.Clear();
  std::uint8_t c = 0;
  if (!NextChar(reader, c)) FatalStop(error_text::kInputPastEnd, kWherePastEnd);
  bool afterLineFeed = false;
  while (true) {
    if (c == kCarriageReturn && !afterLineFeed) {
      TakeLineFeedAfterReturn(reader);
      return;
    }
    AppendOrStop(out, c);
    afterLineFeed = (c == kLineFeed);
    if (!NextChar(reader, c)) return;
  }
}

// ---- The settings file ---------------------------------------------------------

namespace {

// The reader is large for a 16-bit stack frame, and there is only ever one
// settings file being read. It lives at file scope so that no guarded
// initialisation (a runtime service DOS does not have) is needed.
ConfigReader settingsReader;

const char* OpenErrorText(std::uint16_t dosError) {
  switch (dosError) {
    case platform::dos_error::kSharingViolation:
    case platform::dos_error::kLockViolation:
      return error_text::kPermissionDenied;
    case platform::dos_error::kAccessDenied:
    case platform::dos_error::kPathNotFound:
      return error_text::kPathFileAccess;
    case platform::dos_error::kTooManyOpenFiles:
      return error_text::kTooManyFiles;
    default:
      return error_text::kFileNotFound;
  }
}

}  // namespace

void LoadCallSettings() {
  std::uint16_t handle = 0;
  std::uint16_t dosError = platform::OpenFile(kSettingsFileName, handle);
  if (dosError != platform::dos_error::kNone) FatalStop(OpenErrorText(dosError), kWhereOpen);

  ConfigReader& reader = settingsReader;
  StartFileReader(reader, handle);
  CallSettings& s = callSettings;
  s.portNumber = static_cast<std::int16_t>(ReadNumberValue(reader, 16));
  s.irqNumber = static_cast<std::int16_t>(ReadNumberValue(reader, 16));
  s.baudRate = ReadNumberValue(reader, 32);
  ReadTextValue(reader, s.initString);
  ReadWholeLine(reader, s.dialString);
  ReadTextValue(reader, s.utcOffset);
  s.useDstCode = static_cast<std::int16_t>(ReadNumberValue(reader, 16));
  s.exitPauseSeconds = static_cast<std::int16_t>(ReadNumberValue(reader, 16));
  platform::CloseFile(handle);
}

void ResetConfigState() { callSettings = CallSettings{}; }

}  // namespace app
