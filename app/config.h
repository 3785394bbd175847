// The settings of a call, read once from MODEMCLK.CFG, and the program's
// numeric text reading.
//
// The settings file holds eight values in a fixed order and nothing else. A
// small sequential reader with three kinds of read (a number, a text, the rest
// of a line) fills `callSettings`; everything after the eighth value is never
// read. Errors end the program through FatalStop. The numeric text reading
// (a text to a double) lives here too because the weekday gate and the time
// code's daylight-saving field use the very same rules as the file's numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

namespace app {

// Room for each text setting. A longer value is never cut: reading it stops
// the program with "Out of string space".
constexpr std::uint16_t kSettingTextCapacity = 255;
using SettingText = core::Text<kSettingTextCapacity>;

// The eight settings, in the order of the file.
struct CallSettings {
  std::int16_t portNumber;      // 1-4 = COM1-COM4, else a UART base address
  std::int16_t irqNumber;       // 0 = the port's default line
  std::int32_t baudRate;        // bits per second; 0 = leave the UART as found
  SettingText initString;       // sent as "AT" followed by this text
  SettingText dialString;       // the whole dial command, sent unchanged
  SettingText utcOffset;        // how far local standard time is behind UTC, hh:mm:ss
  std::int16_t useDstCode;      // non-zero: honour the time code's daylight-saving code
  std::int16_t exitPauseSeconds;  // taken as unsigned 16 bits by the delay
};

// Filled once by LoadCallSettings; only read afterwards.
extern CallSettings callSettings;

// Opens MODEMCLK.CFG in the current directory, reads the eight values into
// `callSettings` and closes the file. Does not return on an error.
void LoadCallSettings();

// Zeroes `callSettings`, as a freshly loaded program image has it.
void ResetConfigState();

// ---- The sequential reader --------------------------------------------------

// The bytes of the settings file as the reads see them: Ctrl-Z ends the
// file, NUL bytes are dropped, and one character can be given back so that
// the next read begins with it.
struct ConfigReader {
  bool fromFile;              // the open file, or `memory` (used by tests)
  std::uint16_t handle;
  core::TextView memory;
  std::uint16_t memoryPosition;
  std::uint8_t buffer[128];
  std::uint16_t bufferLength;
  std::uint16_t bufferPosition;
  bool ended;                 // the end of the file or a Ctrl-Z has been met
  bool hasGivenBack;
  std::uint8_t givenBack;
};

// Readers over the open file or over bytes in memory.
void StartFileReader(ConfigReader& reader, std::uint16_t handle);
void StartTextReader(ConfigReader& reader, core::TextView bytes);

// A number for a field of `widthBits` (16 or 32) bits: rounded to the nearest
// whole number, a half going to the even neighbour; "Overflow" when it does
// not fit the field.
std::int32_t ReadNumberValue(ConfigReader& reader, int widthBits);
// A text: quoted, or up to a comma or a line end with the outer blanks gone.
void ReadTextValue(ConfigReader& reader, SettingText& out);
// The rest of the line, unchanged.
void ReadWholeLine(ConfigReader& reader, SettingText& out);

// ---- Numeric text reading ---------------------------------------------------

// Streaming form of the numeric text reading: bytes are fed one at a time,
// so a number that runs on over many lines needs no buffer of its own.
struct NumberScanner {
  std::uint8_t state;
  bool negative;
  bool exponentNegative;
  bool overflow;
  bool pattern;               // &H or &O form: a whole number bit pattern
  double mantissa;            // the significant digits as a whole number
  std::int32_t scale;         // power of ten the mantissa is to be taken by
  std::int32_t exponent;      // the written exponent, clamped
};

void StartNumber(NumberScanner& scanner);
void FeedNumber(NumberScanner& scanner, std::uint8_t byte);
// The number read so far; false when it is too large for a double.
bool NumberResult(const NumberScanner& scanner, double& value);

// A text to a number: &H hexadecimal, &O or & octal, or a decimal number
// with sign, point and exponent (E or D); 0 when the text does not begin
// with a number. False when the number is too large for a double.
bool TryNumericTextValue(core::TextView text, double& value);
// The same, stopping the program with "Overflow" on a number too large.
double NumericTextValue(core::TextView text);

// The whole number nearest to `value`, a half going to the even neighbour.
double RoundedHalfEven(double value);
// The same as a 32-bit integer; `value` must round into that range.
std::int32_t RoundHalfEven(double value);

}  // namespace app
