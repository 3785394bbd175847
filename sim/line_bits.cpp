#include "sim/line_bits.h"

#include <algorithm>

#include "platform/pc_ports.h"

namespace sim {

namespace {

using uart::lcr::DataBits;
using uart::lcr::kEvenParity;
using uart::lcr::kParityEnable;
using uart::lcr::kStickParity;
using uart::lcr::StopHalfBits;

bool HasParity(std::uint8_t frame) { return (frame & kParityEnable) != 0; }

int ParityBit(std::uint8_t frame, unsigned data) {
  if (frame & kStickParity) return (frame & kEvenParity) ? 0 : 1;
  const int ones = __builtin_popcount(data) & 1;
  return (frame & kEvenParity) ? ones : ones ^ 1;
}

struct Edge {
  std::int64_t time;
  int level;
};

}  // namespace

std::string FrameName(std::uint8_t frame) {
  std::string name = std::to_string(DataBits(frame));
  if (!HasParity(frame))
    name += 'N';
  else if (frame & kStickParity)
    name += (frame & kEvenParity) ? 'S' : 'M';
  else
    name += (frame & kEvenParity) ? 'E' : 'O';
  const int stop = StopHalfBits(frame);
  name += stop == 2 ? "1" : stop == 3 ? "1.5" : "2";
  return name;
}

std::vector<ReceivedChar> Reframe(std::string_view bytes, LineFormat tx, LineFormat rx) {
  // Time in units of 1 / (4 * tx.rate * rx.rate) s, so that half a bit is
  // a whole number of units on both sides.
  const std::int64_t tx_half = 2 * std::int64_t{rx.rate};
  const std::int64_t rx_half = 2 * std::int64_t{tx.rate};

  // The sender's waveform as the times at which the level changes.
  std::vector<Edge> edges;
  int level = 1;
  std::int64_t t = 0;
  auto put = [&](int bit, int half_bits) {
    if (bit != level) edges.push_back({t, bit});
    level = bit;
    t += half_bits * tx_half;
  };
  const int tx_data = DataBits(tx.frame);
  for (const char c : bytes) {
    const unsigned data = static_cast<unsigned char>(c) & ((1u << tx_data) - 1);
    put(0, 2);
    for (int k = 0; k < tx_data; ++k) put((data >> k) & 1, 2);
    if (HasParity(tx.frame)) put(ParityBit(tx.frame, data), 2);
    put(1, StopHalfBits(tx.frame));
  }

  auto level_at = [&](std::int64_t when) {
    auto it = std::upper_bound(edges.begin(), edges.end(), when,
                               [](std::int64_t w, const Edge& e) { return w < e.time; });
    return it == edges.begin() ? 1 : std::prev(it)->level;
  };
  // The first edge at or after `from` that takes the line to `to`.
  auto next_edge = [&](std::int64_t from, int to) -> const Edge* {
    auto it = std::lower_bound(edges.begin(), edges.end(), from,
                               [](const Edge& e, std::int64_t w) { return e.time < w; });
    for (; it != edges.end(); ++it)
      if (it->level == to) return &*it;
    return nullptr;
  };

  const int rx_data = DataBits(rx.frame);
  const int rx_parity = HasParity(rx.frame) ? 1 : 0;
  std::vector<ReceivedChar> out;
  std::int64_t hunt = 0;
  bool start_taken = false;  // after a framing error: the start bit is already seen
  std::int64_t start = 0;
  for (;;) {
    if (!start_taken) {
      const Edge* fall = next_edge(hunt, 0);
      if (!fall) break;
      start = fall->time;
      if (level_at(start + rx_half) != 0) {
        hunt = start + rx_half;  // a false start
        continue;
      }
    }
    start_taken = false;
    auto sample = [&](int bit) { return level_at(start + (2 * bit + 1) * rx_half); };
    unsigned data = 0;
    for (int k = 0; k < rx_data; ++k) data |= static_cast<unsigned>(sample(1 + k)) << k;
    const int parity = rx_parity ? sample(1 + rx_data) : 0;
    const int stop_bit = 1 + rx_data + rx_parity;
    const int stop = sample(stop_bit);
    out.push_back({static_cast<std::uint8_t>(data), stop == 0});
    const std::int64_t stop_time = start + (2 * stop_bit + 1) * rx_half;
    if (stop == 0 && data == 0 && parity == 0) {
      // A break: one character, then nothing until the line is back at mark.
      const Edge* rise = next_edge(stop_time, 1);
      if (!rise) break;
      hunt = rise->time;
    } else if (stop == 0) {
      start_taken = true;
      start = stop_time - rx_half;
    } else {
      hunt = stop_time;
    }
  }
  return out;
}

}  // namespace sim
