// The program driver: one pass through the main sequence, every way out of
// it, and the fatal stop.
#include "app/driver.h"

#include "app/calendar.h"
#include "app/clock.h"
#include "app/config.h"
#include "app/console.h"
#include "app/driver_state.h"
#include "app/modem.h"
#include "app/number.h"
#include "app/timecode.h"
#include "delay/delay.h"
#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "serial/com.h"

namespace app {

core::Text<2> lineEnd;

namespace {

constexpr const char* kTitle = "Automated Computer Time Service (ACTS) ModemClock, ver 1.0";
constexpr const char* kMakersNotice = "MODEMCLK (c) 2026 the MODEMCLK project developers";
constexpr const char* kModuleName = "MODEMCLK";
constexpr std::int16_t kTimeCodeReads = 10;
constexpr std::uint16_t kTicksAfterOk = 9;
// Locations of the settings checks made before the port is opened.
constexpr std::uint16_t kWhereOffsetSetting = 0x0101;
constexpr std::uint16_t kWhereRateSetting = 0x0102;

// Exit statuses, one per way out, so that a batch file can tell them apart.
namespace exit_status {
constexpr std::uint8_t kDone = 0;  // the clock was set, or today is not a call day
constexpr std::uint8_t kNoSettingsFile = 1;
constexpr std::uint8_t kNoModemResponse = 2;
constexpr std::uint8_t kNoConnection = 3;
constexpr std::uint8_t kNoTimeCode = 4;
constexpr std::uint8_t kFatal = 255;
}  // namespace exit_status

// The command tail as the program reads it: leading blanks removed, a-z
// made capitals, ended by the first CR or NUL.
using CommandTailText = core::Text<127>;

void ReadCommandTail(CommandTailText& out) {
  platform::CommandTail raw;
  platform::GetCommandTail(raw);
  out.Clear();
  std::uint16_t i = 0;
  const std::uint16_t n = raw.length < sizeof raw.bytes ? raw.length : sizeof raw.bytes;
  while (i < n && raw.bytes[i] == ' ') ++i;
  for (; i < n; ++i) {
    std::uint8_t c = raw.bytes[i];
    if (c == 13 || c == 0) break;
    out.Append(core::UpperByte(c));
  }
}

void ExitPause() {
  if (callSettings.exitPauseSeconds != 0)
    DelaySeconds(static_cast<std::uint16_t>(callSettings.exitPauseSeconds));
}

[[noreturn]] void EndAfterPause(std::uint8_t status) {
  ExitPause();
  platform::ProgramEnd(status);
}

// The settings a call needs that can be known wrong before it is paid for:
// an offset the clock setting could not use, and a rate the UART has no
// divisor for (the divisor is 115,200 / rate, 1 to 65,535). Gives the
// offset, read once here, in seconds.
std::int32_t CheckCallSettings() {
  std::int32_t offsetSeconds = 0;
  if (!TryTimeOfDayText(callSettings.utcOffset.View(), offsetSeconds))
    FatalStop(error_text::kIllegalFunctionCall, kWhereOffsetSetting);
  const std::int32_t rate = callSettings.baudRate;
  if (rate <= 0 || rate > static_cast<std::int32_t>(uart::kDivisorBase) ||
      uart::kDivisorBase / static_cast<std::uint32_t>(rate) > 0xFFFFu)
    FatalStop(error_text::kIllegalFunctionCall, kWhereRateSetting);
  return offsetSeconds;
}

void PrintHex4(std::uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::uint8_t text[4];
  for (int i = 3; i >= 0; --i) {
    text[i] = static_cast<std::uint8_t>(kDigits[value & 0xF]);
    value = static_cast<std::uint16_t>(value >> 4);
  }
  Print(core::TextView{text, 4});
}

void ShortPause() {
  // A fixed busy loop, as long as the processor makes it.
  volatile std::uint8_t sink = 0;
  for (std::uint16_t i = 0; i < 20000; ++i) {
    (void)sink;  // a volatile read the compiler must keep
  }
}

}  // namespace

bool IsCallDay(core::TextView tail, std::int16_t weekday) {
  for (std::uint16_t i = 0; i < tail.length; ++i) {
    core::TextView one{tail.bytes + i, 1};
    if (NumericTextValue(one) == static_cast<double>(weekday)) return true;
  }
  return false;
}

void FatalStop(const char* error_text, std::uint16_t where) {
  // The port may be open: hang up, so the modem does not hold a paid call,
  // then put the vector, the interrupt controller and the UART back so the
  // machine is not left with our handler installed.
  if (ComIsInstalled()) {
    ComSetDtr(0);
    ComClose();
  }
  PrintLineEnd();
  Print(error_text);
  Print(" in ");
  Print("module ");
  Print(kModuleName);
  Print(" at address ");
  PrintHex4(platform::kProgramCodeSegment);
  Print(":");
  PrintHex4(where);
  PrintLineEnd();
  if (!platform::IsStdinRedirected() && !platform::IsStdoutRedirected()) {
    PrintLineEnd();
    Print("Hit any key to return to system");
    ShortPause();
    platform::FlushKeyboard();
    platform::WaitKey();
    platform::FlushKeyboard();
    PrintLineEnd();
  }
  platform::ProgramEnd(exit_status::kFatal);
}

}  // namespace app

namespace core {

void AssertFailed(const char*, int line) {
  // A broken invariant ends like any error no step handles: the port is
  // closed and the line number shows where.
  app::FatalStop("Internal error", static_cast<std::uint16_t>(line));
}

}  // namespace core

namespace app {

void ResetProgramState() {
  ResetConfigState();
  ComResetState();
  lineEnd.Clear();
}

void ModemClockMain() {
  platform::ClearScreen();
  PrintLine(kTitle);
  PrintLine(kMakersNotice);
  PrintLine("");

  if (!platform::FindFile(kSettingsFileName)) {
    PrintLine("Can't find MODEMCLK.CFG");
    platform::ProgramEnd(exit_status::kNoSettingsFile);
  }
  LoadCallSettings();
  const std::int32_t offsetSeconds = CheckCallSettings();
  lineEnd.Clear();
  lineEnd.Append(13);
  lineEnd.Append(10);

  // Today's weekday is needed only with a list of call days, and is the
  // one DOS gives with the date: a date the calendar does not reach (a
  // clock whose battery died can hold any date DOS keeps, up to 2099)
  // must not stop the run that is to correct it.
  CommandTailText tail;
  ReadCommandTail(tail);
  if (tail.length != 0 && !IsCallDay(tail, static_cast<std::int16_t>(platform::GetDosDate().weekday + 1))) {
    PrintLine("Not specified day. Call not made.");
    EndAfterPause(exit_status::kDone);
  }

  ComOpen(callSettings.portNumber, callSettings.irqNumber, 8, 0, 1, callSettings.baudRate, 0, 0);
  ComSetCarrierMode(0);
  ComSetDtr(0);
  DelaySeconds(1);
  ComSetDtr(1);
  DelaySeconds(1);

  if (SendModemCommand(core::Literal("AT")) != 0) {
    PrintLine("No response from modem.");
    ComClose();
    EndAfterPause(exit_status::kNoModemResponse);
  }
  DelayTicks(kTicksAfterOk);

  core::Text<2 + kSettingTextCapacity> init;
  init.Append("AT");
  init.Append(callSettings.initString.View());
  if (SendModemCommand(init) != 0) {
    PrintLine("No response from modem.");
    ComClose();
    EndAfterPause(exit_status::kNoModemResponse);
  }
  DelayTicks(kTicksAfterOk);

  const bool connected = DialService(callSettings.dialString) != 0;
  bool clockSet = false;
  if (connected) {
    TimeCodeText text;
    // Noise can turn a line into another intact one that names a wrong
    // moment. A line is used only when an earlier intact line of this call
    // agrees with it: the two name moments as far apart as the PC's own
    // clock saw their markers arrive. Two lines garbled into such a pair do
    // not happen; a wrong line is passed over and true ones confirm each
    // other.
    TimeCode seen[kTimeCodeReads];
    float seenArrival[kTimeCodeReads];
    std::int16_t seenCount = 0;
    for (std::int16_t read = 1; read <= kTimeCodeReads; ++read) {
      ReadTimeCodeLine(text);
      const float arrival = SecondsSinceMidnight();
      TimeCode code{};
      // An overflowed text is longer than any time-code line: refused.
      if (text.overflowed || !ReadTimeCode(text.text, code)) continue;
      bool confirmed = false;
      for (std::int16_t i = 0; i < seenCount && !confirmed; ++i) {
        confirmed = AgreeInTime(seen[i], code, SecondsBetween(seenArrival[i], arrival));
      }
      if (confirmed) {
        ShowTimeCode(text.text);
        SetClockFromTimeCode(code, callSettings.useDstCode, offsetSeconds, callSettings.utcOffset.View());
        clockSet = true;
        break;
      }
      seen[seenCount] = code;
      seenArrival[seenCount] = arrival;
      ++seenCount;
    }
  }

  ComSetDtr(0);
  ComClose();
  if (!connected) {
    PrintLine("No connection made.");
    EndAfterPause(exit_status::kNoConnection);
  }
  if (!clockSet) {
    PrintLine("No valid time code received.");
    EndAfterPause(exit_status::kNoTimeCode);
  }
  EndAfterPause(exit_status::kDone);
}

}  // namespace app
