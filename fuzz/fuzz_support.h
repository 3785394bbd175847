// Shared pieces of the fuzz targets: reading typed choices from the fuzzer's
// input, byte views, a quiet virtual PC, and a check that stops the fuzzer
// with a message (libFuzzer then keeps the input that broke it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/text.h"
#include "vpc/machine.h"

#define FUZZ_CHECK(cond, ...)                                        \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::fprintf(stderr, "fuzz check failed: %s\n  ", #cond);     \
      std::fprintf(stderr, __VA_ARGS__);                             \
      std::fputc('\n', stderr);                                      \
      std::abort();                                                  \
    }                                                                \
  } while (0)

namespace fuzz {

// Typed choices taken from the front of the input; zeros once it runs out,
// so every input, however short, is a complete case.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Bool() { return (Byte() & 1) != 0; }
  // 0 to max, evenly enough for choices.
  std::uint32_t Below(std::uint32_t bound) {
    if (bound <= 1) return 0;
    std::uint32_t v = 0;
    for (std::uint32_t span = bound - 1; span != 0; span >>= 8) v = (v << 8) | Byte();
    return v % bound;
  }
  std::int32_t Range(std::int32_t low, std::int32_t high) {
    return low + static_cast<std::int32_t>(Below(static_cast<std::uint32_t>(high - low + 1)));
  }
  double Double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | Byte();
    double d;
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Up to `max` bytes, the length given by the first byte.
  std::string Bytes(std::size_t max) {
    std::size_t n = Byte() % (max + 1);
    std::string out;
    while (n-- > 0 && !empty()) out.push_back(static_cast<char>(Byte()));
    return out;
  }
  std::string Rest() {
    std::string out(reinterpret_cast<const char*>(data_ + pos_), pos_ < size_ ? size_ - pos_ : 0);
    pos_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

inline core::TextView View(const std::string& s) {
  return core::TextView{reinterpret_cast<const std::uint8_t*>(s.data()),
                        static_cast<std::uint16_t>(s.size() > 65535 ? 65535 : s.size())};
}

template <std::uint16_t N>
std::string Str(const core::Text<N>& t) {
  return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
}

// Printable form of bytes for failure messages.
inline std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// A machine for running pieces of the program: console collected, output
// redirected (no key prompts), a virtual time limit so nothing can hang.
inline vpc::MachineOptions QuietMachine(vpc::DateTime start = vpc::DateTime{2026, 12, 16, 10, 0, 0, 0}) {
  vpc::MachineOptions o;
  o.dos_clock_start = start;
  o.time_limit = 48LL * 3600 * vpc::kSecond;
  return o;
}

// Machines kept from input to input (building one costs more than most
// runs), built afresh now and then so that their console output does not
// grow without end. Built and dropped together, newest first, as the
// machines' own "current machine" chain expects.
template <int Count>
class KeptMachines {
 public:
  vpc::Machine& operator[](int i) {
    if (uses_++ % 20000 == 0) {
      for (int k = Count - 1; k >= 0; --k) machines_[k].reset();
      for (int k = 0; k < Count; ++k) machines_[k] = std::make_unique<vpc::Machine>(QuietMachine());
    }
    return *machines_[i];
  }

 private:
  std::unique_ptr<vpc::Machine> machines_[Count];
  std::uint64_t uses_ = 0;
};

}  // namespace fuzz
