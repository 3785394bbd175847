// Readers of modem replies and time-code lines, and the modem dialogue.
//
// The readers poll the serial driver's input queue and the DOS time of day
// without pause; each pass takes at most one character, then tests the time
// limit, then the end marker. Testing the limit first means a marker that
// completes in the pass where the limit runs out does not count.
#include "app/modem.h"

#include "app/clock.h"
#include "app/console.h"
#include "app/driver_state.h"
#include "delay/delay.h"
#include "platform/platform.h"
#include "serial/com.h"

namespace app {
namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::int16_t kCommandTransmissions = 5;
constexpr std::int16_t kDialAttempts = 10;
constexpr std::uint16_t kRetryPauseSeconds = 2;

// A command or dial line as sent: the text and the line end, in one piece.
constexpr std::uint16_t kOutgoingCapacity = 2 + 255 + 2;
using OutgoingLine = core::Text<kOutgoingCapacity>;

// Seconds since `start`, counted across midnight.
float ElapsedSince(float start) { return SecondsBetween(start, SecondsSinceMidnight()); }

bool TakeChar(std::uint8_t& c) {
  if (ComCharReady() == 0) return false;
  c = static_cast<std::uint8_t>(ComReadChar());
  return true;
}

// A reader's pass that took nothing: until its time limit runs out, only a
// character (brought by the serial interrupt) or the carrier can change
// what it sees. The limit cannot run out within this many ticks: 18.2 a
// second, less the tick already under way.
void IdleBeforeLimit(float limit, float elapsed) {
  const float ticks = (limit - elapsed) * 18.2f - 1.0f;
  platform::IdleHint(ticks >= 1.0f ? static_cast<std::uint32_t>(ticks) : 0);
}

void SendLine(core::TextView text) {
  OutgoingLine out;
  // The settings reader caps every text well below this capacity.
  const bool fits = out.Append(text) && out.Append(lineEnd.View());
  CORE_ASSERT(fits);
  ComWriteString(out.bytes, out.length);
}

void Upper(ReplyLine& line) {
  for (std::uint16_t i = 0; i < line.length; ++i) line.bytes[i] = core::UpperByte(line.bytes[i]);
}

}  // namespace

core::TextView ReadOkReply() {
  const float start = SecondsSinceMidnight();
  // Only the last byte taken matters for spotting "OK"; the other bytes never
  // reach the result.
  bool have_previous = false;
  std::uint8_t previous = 0;
  bool found = false;
  for (;;) {
    std::uint8_t c;
    const bool took = TakeChar(c);
    if (took) {
      found = have_previous && previous == 'O' && c == 'K';
      previous = c;
      have_previous = true;
    }
    const float elapsed = ElapsedSince(start);
    if (elapsed > kOkReplyLimitSeconds) return core::Literal("TIMEOUT");
    if (found) return core::Literal("OK");
    if (!took) IdleBeforeLimit(kOkReplyLimitSeconds, elapsed);
  }
}

void ReadModemLine(ReplyLine& line) {
  const float start = SecondsSinceMidnight();
  line.Clear();
  // Set once a line has outgrown the text: its bytes are passed over up to
  // its carriage return, and the read goes on for the next line.
  bool overlong = false;
  for (;;) {
    std::uint8_t c;
    bool ended = false;
    const bool took = TakeChar(c);
    if (took) {
      if (overlong) {
        if (c == kCr) {
          overlong = false;
          line.Clear();
        }
      } else if (!(line.length == 0 && (c == kCr || c == kLf))) {
        if (!line.Append(c)) {
          // Its carriage return may be the very byte that did not fit.
          if (c == kCr) {
            line.Clear();
          } else {
            overlong = true;
          }
        } else {
          ended = c == kCr;
        }
      }
    }
    // The limit runs for the whole read, whatever was passed over.
    const float elapsed = ElapsedSince(start);
    if (elapsed > kModemLineLimitSeconds) {
      line.Clear();
      return;
    }
    if (ended) return;
    if (!took) IdleBeforeLimit(kModemLineLimitSeconds, elapsed);
  }
}

void ReadTimeCodeLine(TimeCodeText& result) {
  ComFlushInput();
  const float start = SecondsSinceMidnight();
  result.text.Clear();
  result.overflowed = false;
  for (;;) {
    std::uint8_t c;
    bool marker = false;
    const bool took = TakeChar(c);
    if (took) {
      if (!(result.text.length == 0 && !result.overflowed && (c == kCr || c == kLf))) {
        if (!result.text.Append(c)) result.overflowed = true;
        marker = c == '*';
      }
    }
    const float elapsed = ElapsedSince(start);
    if (elapsed > kTimeCodeLimitSeconds) {
      result.text.Clear();
      result.overflowed = false;
      return;
    }
    if (marker) return;
    if (!took) IdleBeforeLimit(kTimeCodeLimitSeconds, elapsed);
  }
}

std::int16_t SendModemCommand(core::TextView command) {
  for (std::int16_t attempt = 1; attempt <= kCommandTransmissions; ++attempt) {
    ComFlushInput();
    SendLine(command);
    Print("Transmitting: ");
    PrintLine(command);
    core::TextView reply = ReadOkReply();
    PrintLine(reply);
    if (core::Equal(reply, core::Literal("OK"))) return 0;
  }
  return -1;
}

std::int16_t DialService(core::TextView dial_line) {
  ComFlushInput();
  ReplyLine line;
  for (std::int16_t attempt = 1;; ++attempt) {
    SendLine(dial_line);
    PrintLine("Dialing ACTS");
    PrintLine("");
    for (;;) {
      ReadModemLine(line);
      Upper(line);
      PrintReceivedLine(line);
      bool failed = line.length == 0 || core::Contains(line, core::Literal("BUSY")) ||
                    core::Contains(line, core::Literal("NO CARRIER")) ||
                    core::Contains(line, core::Literal("NO DIAL TONE"));
      if (failed) {
        Print(" No Connection - retry");
        PrintNumber(attempt);
        PrintLineEnd();
        PrintLine("");
        ComSetDtr(0);
        DelaySeconds(kRetryPauseSeconds);
        ComSetDtr(1);
        DelaySeconds(kRetryPauseSeconds);
        break;
      }
      if (core::Contains(line, core::Literal("CONNECT"))) break;
    }
    // A failed line can still hold "CONNECT" (a garbled reply); the dialer
    // goes by the word, as the modem's own report of the call.
    if (core::Contains(line, core::Literal("CONNECT"))) return -1;
    if (attempt == kDialAttempts) return 0;
  }
}

}  // namespace app
