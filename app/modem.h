// The dialogue with the modem: the three readers that collect what the modem
// and the time service send, the command sender and the dialer.
//
// Reader texts have fixed capacities chosen to hold every real modem reply
// and time-code line with room to spare. What happens to input that outgrows
// them is decided per reader:
//  - ReadOkReply keeps only what it needs to spot "OK", so it has no limit.
//  - ReadModemLine passes over a line that outgrows kReplyLineCapacity bytes
//    (no modem reply is that long: it is line noise) up to its carriage
//    return and reads on for the next line, within the same time limit, so
//    an endless stream without a carriage return ends as a time-out.
//  - ReadTimeCodeLine keeps reading to the marker as usual but stores only
//    the first kTimeCodeCapacity bytes and says the text overflowed; such a
//    text is far longer than a time-code line and is refused like any other
//    wrong-length text.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace app {

constexpr std::uint16_t kReplyLineCapacity = 255;
constexpr std::uint16_t kTimeCodeCapacity = 128;
constexpr float kOkReplyLimitSeconds = 4.0f;
constexpr float kModemLineLimitSeconds = 45.0f;
constexpr float kTimeCodeLimitSeconds = 15.0f;

using ReplyLine = core::Text<kReplyLineCapacity>;

struct TimeCodeText {
  core::Text<kTimeCodeCapacity> text;
  bool overflowed = false;  // more bytes arrived before the marker than fit
};

// "OK" as soon as "OK" has arrived, "TIMEOUT" after 4 seconds.
core::TextView ReadOkReply();
// One reply line ending with its carriage return, or empty on time-out
// (45 seconds for the whole read, over-long lines passed over included).
void ReadModemLine(ReplyLine& line);
// One time-code text ending with its first "*", or empty on time-out.
void ReadTimeCodeLine(TimeCodeText& result);

// Sends `command` and waits for "OK", up to five transmissions.
// 0 when answered, -1 when five transmissions went unanswered.
std::int16_t SendModemCommand(core::TextView command);
// Dials with `dial_line`, up to 10 attempts. -1 when connected, else 0.
std::int16_t DialService(core::TextView dial_line);

}  // namespace app
