// The Telnet framing of a network serial port (RFC 2217 over Telnet,
// RFC 854/855): constants, a decoder for what the server sends and the
// encoders for what the client sends. Pure: bytes in, events or bytes out,
// no descriptors, clocks or heap, so it can be driven byte by byte by tests
// and fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::rfc2217 {

// Telnet commands.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
// Telnet options this client uses.
constexpr std::uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptComPort = 44;

// Com-port option commands, client to server. The server answers each with
// the same command plus kServerOffset.
namespace cmd {
constexpr std::uint8_t kSetBaudRate = 1;    // 4 bytes, network order
constexpr std::uint8_t kSetDataSize = 2;    // 5-8
constexpr std::uint8_t kSetParity = 3;      // see parity
constexpr std::uint8_t kSetStopSize = 4;    // 1, 2, or 3 for 1.5
constexpr std::uint8_t kSetControl = 5;     // see control
constexpr std::uint8_t kNotifyLineState = 6;
constexpr std::uint8_t kNotifyModemState = 7;  // 1 byte, see modem
constexpr std::uint8_t kSetLineStateMask = 10;
constexpr std::uint8_t kSetModemStateMask = 11;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;
}  // namespace cmd

namespace parity {
constexpr std::uint8_t kNone = 1, kOdd = 2, kEven = 3, kMark = 4, kSpace = 5;
}
namespace control {
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kBreakOn = 5, kBreakOff = 6;
constexpr std::uint8_t kDtrOn = 8, kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11, kRtsOff = 12;
}  // namespace control
// Modem-state bits of NOTIFY-MODEMSTATE and SET-MODEMSTATE-MASK.
namespace modem {
constexpr std::uint8_t kDcd = 0x80, kRi = 0x40, kDsr = 0x20, kCts = 0x10;
constexpr std::uint8_t kDeltaDcd = 0x08, kRiTrailingEdge = 0x04, kDeltaDsr = 0x02, kDeltaCts = 0x01;
}  // namespace modem

// The longest subnegotiation payload kept (option byte excluded); longer
// ones are dropped whole.
constexpr std::size_t kPayloadMax = 32;

class Decoder {
 public:
  struct Event {
    enum Kind { kNone, kData, kNegotiation, kSubnegotiation };
    Kind kind = kNone;
    std::uint8_t byte = 0;    // kData: the data byte
    std::uint8_t verb = 0;    // kNegotiation: kDo, kDont, kWill or kWont
    std::uint8_t option = 0;  // kNegotiation, kSubnegotiation
    // kSubnegotiation: the bytes after the option, IAC doubling undone.
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
  };

  // Takes one byte from the server; the event it completes, if any. A
  // returned payload stays valid until the next call.
  Event Feed(std::uint8_t byte);

 private:
  enum class State { kData, kIac, kVerb, kSbOption, kSbData, kSbIac };
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t option_ = 0;
  std::uint8_t payload_[kPayloadMax] = {};
  std::size_t length_ = 0;
  bool overlong_ = false;
};

// A data byte as it goes on the wire (IAC doubled).
void AppendData(std::string& out, std::uint8_t byte);
// IAC <verb> <option>.
std::string Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION <command> <payload, IAC doubled> IAC SE.
std::string ComPortCommand(std::uint8_t command, const std::uint8_t* payload, std::size_t length);
std::string ComPortCommand(std::uint8_t command, std::uint8_t value);
std::string SetBaudRate(std::uint32_t rate);

}  // namespace host::rfc2217
