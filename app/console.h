// Console output of the application: whole lines (text, then CR LF), texts
// without a line end, and the console number form.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

void Print(core::TextView text);
void Print(const char* literal);
void PrintLine(core::TextView text);
void PrintLine(const char* literal);
void PrintLineEnd();
// A line of bytes that came from the serial line, shown with every control
// byte below 32 other than CR and LF as "." so that the far end cannot send
// screen or keyboard sequences (ANSI.SYS, a terminal) through the console.
void PrintReceivedLine(core::TextView text);
// A whole number as the console shows numbers: a sign place (blank, or "-"
// below zero), the decimal digits, and one trailing blank: 3 prints " 3 ".
void PrintNumber(std::int32_t value);

}  // namespace app
