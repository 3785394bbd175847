/*
 * Takes apart the Telnet byte stream of a network serial port and builds the sequences sent the
 * other way. Feed keeps its place in member state between calls, so a sequence may be split
 * anywhere across reads. The encoders share no state with it; they return finished strings, and
 * com-port payloads go through AppendData so that a 255 inside them is not read as a command.
 */
#include "host/rfc2217.h"

namespace host::rfc2217 {

Decoder::Event Decoder::Feed(std::uint8_t b) {
  Event e;
  switch (state_) {
    case State::kData:
      if (b == kIac) {
        state_ = State::kIac;
      } else {
        e.kind = Event::kData;
        e.byte = b;
      }
      break;
    case State::kIac:
      if (b == kIac) {
        state_ = State::kData;
        e.kind = Event::kData;
        e.byte = b;
      } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
        verb_ = b;
        state_ = State::kVerb;
      } else if (b == kSb) {
        state_ = State::kSbOption;
      } else {
        // NOP, go-ahead, a stray SE and the like carry nothing for a line.
        state_ = State::kData;
      }
      break;
    case State::kVerb:
      state_ = State::kData;
      e.kind = Event::kNegotiation;
      e.verb = verb_;
      e.option = b;
      break;
    case State::kSbOption:
      option_ = b;
      length_ = 0;
      overlong_ = false;
      state_ = State::kSbData;
      break;
    case State::kSbData:
      if (b == kIac) {
        state_ = State::kSbIac;
      } else if (length_ < kPayloadMax) {
        payload_[length_++] = b;
      } else {
        // The excess bytes are still consumed up to the closing SE, so they are not mistaken for
        // line data.
        overlong_ = true;
      }
      break;
    case State::kSbIac:
      if (b == kIac) {
        // A doubled 255 takes one place of the payload limit, not two.
        if (length_ < kPayloadMax) payload_[length_++] = b;
        else overlong_ = true;
        state_ = State::kSbData;
      } else if (b == kSe) {
        state_ = State::kData;
        if (!overlong_) {
          e.kind = Event::kSubnegotiation;
          e.option = option_;
          e.payload = payload_;
          e.length = length_;
        }
      } else {
        // A command inside a subnegotiation ends it unfinished; the byte is
        // taken as the command it is.
        state_ = State::kIac;
        // Recurses once at most, since the kIac state never calls Feed: after an unfinished
        // subnegotiation, 255 253 3 still yields kDo for option 3.
        return Feed(b);
      }
      break;
  }
  return e;
}

void AppendData(std::string& out, std::uint8_t byte) {
  out.push_back(static_cast<char>(byte));
  if (byte == kIac) out.push_back(static_cast<char>(kIac));
}

std::string Negotiation(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string ComPortCommand(std::uint8_t command, const std::uint8_t* payload, std::size_t length) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptComPort)};
  AppendData(out, command);
  for (std::size_t i = 0; i < length; ++i) AppendData(out, payload[i]);
  // The closing pair is framing and must stay undoubled.
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

std::string ComPortCommand(std::uint8_t command, std::uint8_t value) { return ComPortCommand(command, &value, 1); }

std::string SetBaudRate(std::uint32_t rate) {
  // Most significant byte first: 9600 becomes 0, 0, 37, 128.
  const std::uint8_t be[4] = {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                              static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
  return ComPortCommand(cmd::kSetBaudRate, be, 4);
}

}  // namespace host::rfc2217
