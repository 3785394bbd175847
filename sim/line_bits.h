// Characters on an asynchronous serial wire, bit by bit: what a receiver set
// to one rate and frame makes of characters sent at another. Used where the
// simulated modem and the computer's UART disagree about the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A rate in bit/s and a character frame as a UART's line-control register
// holds it (bits 0-5: word length 5-8, two stop bits, parity enable, even
// parity, stick parity).
struct LineFormat {
  std::uint32_t rate = 2400;
  std::uint8_t frame = 0x03;  // 8 data bits, no parity, one stop bit
  bool operator==(const LineFormat&) const = default;
};

// Frames by name: data bits, parity (N, O, E, M, S), stop bits: "8N1",
// "7E1", "5N1.5".
std::string FrameName(std::uint8_t frame);

struct ReceivedChar {
  std::uint8_t byte;
  bool framing_error;  // the stop bit was read as 0
};

// The characters a receiver at `rx` takes from `bytes` sent back to back at
// `tx`, with the line idle (mark) before and after. The receiver acts as an
// 8250 does: it starts a character at a falling edge, checks the start bit
// in its middle (a false start is passed over), reads every bit in its
// middle and checks the first stop bit; after a framing error it takes the
// low stop bit for the next start bit; a character of all zeros including
// the stop bit is a break, after which it waits for the line to return to
// mark. Both rates must be above 0.
std::vector<ReceivedChar> Reframe(std::string_view bytes, LineFormat tx, LineFormat rx);

}  // namespace sim
