// The network serial port's Telnet decoder under any bytes a server may send.
// Two readings are compared: the decoder, fed one byte at a time, against a
// reading of the whole stream at once written apart from it; and frames
// built from the input, written with the client's own encoders, must come
// back out of the decoder as they went in.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/rfc2217.h"

namespace {

using namespace host::rfc2217;

struct Frame {
  int kind = 0;  // Decoder::Event::Kind
  std::uint8_t a = 0, b = 0;
  std::string payload;
  bool operator==(const Frame& o) const { return kind == o.kind && a == o.a && b == o.b && payload == o.payload; }
};

std::string Describe(const std::vector<Frame>& frames) {
  std::string out;
  for (const Frame& f : frames) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%d %02X %02X ", f.kind, f.a, f.b);
    out += buf + fuzz::Shown(f.payload) + "]";
  }
  return out;
}

std::vector<Frame> Decoded(const std::string& wire) {
  Decoder decoder;
  std::vector<Frame> out;
  out.reserve(wire.size());  // no more frames than bytes
  for (unsigned char c : wire) {
    const Decoder::Event e = decoder.Feed(c);
    FUZZ_CHECK(e.length <= kPayloadMax, "payload of %zu bytes", e.length);
    switch (e.kind) {
      case Decoder::Event::kNone:
        break;
      case Decoder::Event::kData:
        out.push_back({e.kind, e.byte, 0, {}});
        break;
      case Decoder::Event::kNegotiation:
        out.push_back({e.kind, e.verb, e.option, {}});
        break;
      case Decoder::Event::kSubnegotiation:
        out.push_back({e.kind, e.option, 0, std::string(reinterpret_cast<const char*>(e.payload), e.length)});
        break;
    }
  }
  return out;
}

bool IsVerb(std::uint8_t b) { return b == kDo || b == kDont || b == kWill || b == kWont; }

// The whole stream read at once. Outside a subnegotiation: a byte other than
// IAC is data; IAC IAC is a data 255; IAC and a verb take the next byte as
// the option; IAC SB opens a subnegotiation; IAC and anything else is a
// command a line has no use for. Inside: IAC IAC is a payload 255, IAC SE
// closes it (reported only if the payload fitted), and IAC with anything
// else abandons it and is read again as a command.
std::vector<Frame> Reference(const std::string& wire) {
  std::vector<Frame> out;
  out.reserve(wire.size());
  const std::size_t n = wire.size();
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(wire[i]); };
  std::size_t i = 0;
  while (i < n) {
    if (at(i) != kIac) {
      out.push_back({Decoder::Event::kData, at(i), 0, {}});
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    const std::uint8_t c = at(i + 1);
    if (c == kIac) {
      out.push_back({Decoder::Event::kData, kIac, 0, {}});
      i += 2;
    } else if (IsVerb(c)) {
      if (i + 2 >= n) break;
      out.push_back({Decoder::Event::kNegotiation, c, at(i + 2), {}});
      i += 3;
    } else if (c == kSb) {
      if (i + 2 >= n) break;
      const std::uint8_t option = at(i + 2);
      std::string payload;
      std::size_t j = i + 3;
      bool closed = false, abandoned = false;
      while (j < n) {
        if (at(j) != kIac) {
          payload.push_back(static_cast<char>(at(j)));
          ++j;
        } else if (j + 1 >= n) {
          j = n;
        } else if (at(j + 1) == kIac) {
          payload.push_back(static_cast<char>(kIac));
          j += 2;
        } else if (at(j + 1) == kSe) {
          closed = true;
          j += 2;
          break;
        } else {
          abandoned = true;  // the IAC at j starts a command
          break;
        }
      }
      if (closed && payload.size() <= kPayloadMax) out.push_back({Decoder::Event::kSubnegotiation, option, 0, payload});
      i = j;
      (void)abandoned;
    } else {
      i += 2;
    }
  }
  return out;
}

// Frames chosen by the input, written as the client writes them; a
// subnegotiation is written the way ComPortCommand writes one.
std::string Encoded(fuzz::Input& in, std::vector<Frame>& frames) {
  std::string wire;
  frames.reserve(64);
  while (!in.empty() && frames.size() < 64) {
    switch (in.Below(3)) {
      case 0: {
        const std::uint8_t b = in.Byte();
        AppendData(wire, b);
        frames.push_back({Decoder::Event::kData, b, 0, {}});
        break;
      }
      case 1: {
        static const std::uint8_t kVerbs[] = {kDo, kDont, kWill, kWont};
        const std::uint8_t verb = kVerbs[in.Below(4)];
        const std::uint8_t option = in.Byte();
        wire += Negotiation(verb, option);
        frames.push_back({Decoder::Event::kNegotiation, verb, option, {}});
        break;
      }
      default: {
        const std::uint8_t command = in.Byte();
        const std::string p = in.Bytes(kPayloadMax - 1);
        wire += ComPortCommand(command, reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
        frames.push_back({Decoder::Event::kSubnegotiation, kOptComPort, 0, std::string(1, static_cast<char>(command)) + p});
        break;
      }
    }
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::Input in(data + 1, size - 1);
  std::string wire;
  std::vector<Frame> expected;
  if (data[0] & 1) {
    wire = Encoded(in, expected);
  } else {
    wire = in.Rest();
    expected = Reference(wire);
  }
  const std::vector<Frame> got = Decoded(wire);
  FUZZ_CHECK(got == expected, "wire %s\n  decoded  %s\n  expected %s", fuzz::Shown(wire).c_str(),
             Describe(got).c_str(), Describe(expected).c_str());
  return 0;
}
