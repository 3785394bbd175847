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
#include "platform/platform.h"
#include "serial/com.h"

namespace app {

core::Text<2> lineEnd;

namespace {

constexpr const char* kTitle = "Automated Computer Time Service (ACTS) ModemClock, ver 1.0";
constexpr const char* kMakersNotice = "MODEMCLK (c) 2026 the MODEMCLK project developers";
constexpr const char* kSettingsFile = "MODEMCLK.CFG";
constexpr const char* kModuleName = "MODEMCLK";
constexpr std::int16_t kTimeCodeReads = 10;
constexpr std::uint16_t kTicksAfterOk = 9;
constexpr std::uint8_t kExitFatal = 255;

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

[[noreturn]] void EndAfterPause() {
  ExitPause();
  platform::ProgramEnd(0);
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
  // The port may be open: put the vector, the interrupt controller and the
  // UART back so the machine is not left with our handler installed.
  if (ComIsInstalled()) ComClose();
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
  platform::ProgramEnd(kExitFatal);
}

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

  if (!platform::FindFile(kSettingsFile)) {
    PrintLine("Can't find MODEMCLK.CFG");
    platform::ProgramEnd(0);
  }
  LoadCallSettings();
  lineEnd.Clear();
  lineEnd.Append(13);
  lineEnd.Append(10);

  // Today's weekday is worked out on every run, so a system date outside the
  // calendar stops every run here.
  DateText today;
  CurrentDateText(today);
  const std::int16_t weekday = static_cast<std::int16_t>(WeekdayOf(DateTextToValue(today)));

  CommandTailText tail;
  ReadCommandTail(tail);
  if (tail.length != 0 && !IsCallDay(tail, weekday)) {
    PrintLine("Not specified day. Call not made.");
    EndAfterPause();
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
    EndAfterPause();
  }
  DelayTicks(kTicksAfterOk);

  core::Text<2 + kSettingTextCapacity> init;
  init.Append("AT");
  init.Append(callSettings.initString.View());
  if (SendModemCommand(init) != 0) {
    PrintLine("No response from modem.");
    ComClose();
    EndAfterPause();
  }
  DelayTicks(kTicksAfterOk);

  if (DialService(callSettings.dialString) != 0) {
    TimeCodeText text;
    TimeCode code;
    for (std::int16_t read = 1; read <= kTimeCodeReads; ++read) {
      ReadTimeCodeLine(text);
      // An overflowed text is longer than any time-code line: refused.
      if (!text.overflowed && AcceptTimeCode(text.text, callSettings.useDstCode, code)) {
        SetClockFromTimeCode(code.utcTime, code.utcDate, callSettings.utcOffset, code.dstCode);
        break;
      }
    }
  }

  ComSetDtr(0);
  ComClose();
  EndAfterPause();
}

}  // namespace app
