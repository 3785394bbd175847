// The settings of a call, read once from MODEMCLK.CFG.
//
// The settings file holds eight values in a fixed order and nothing else. A
// small sequential reader with three kinds of read (a number, a text, the rest
// of a line) fills `callSettings`; everything after the eighth value is never
// read. Errors end the program through FatalStop. Numbers are read
// by the program's numeric text reading (number.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/number.h"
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

// The settings file's name, as the DOS directory search finds it in the
// current directory.
constexpr const char* kSettingsFileName = "MODEMCLK.CFG";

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

}  // namespace app
