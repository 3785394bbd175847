#include "host/line_tap.h"

#include <cctype>

namespace host {
namespace {
constexpr std::size_t kTimeCodeLength = 50;
constexpr std::size_t kKeptMax = 256;  // longer lines are noise, not commands
// Markers remembered while their lines wait for the UART: as many lines as
// the longest queue toward it holds (four seconds at 115200 bit/s).
constexpr std::size_t kMarkersKept = 1024;
}  // namespace

void LineTap::HostFdReady() {
  reading_host_ = true;
  inner_.HostFdReady();
  reading_host_ = false;
}

void LineTap::FromComputer(std::uint8_t byte) {
  used_ = true;
  if (byte == '\r' || byte == '\n') {
    if (outgoing_.size() >= 3 && outgoing_.compare(0, 3, "ATD") == 0) ++dial_attempts_;
    outgoing_.clear();
  } else if (outgoing_.size() < kKeptMax) {
    outgoing_.push_back(static_cast<char>(std::toupper(byte)));
  }
  inner_.FromComputer(byte);
}

void LineTap::SendToComputer(std::uint8_t byte) {
  if (byte == '\r' || byte == '\n') {
    incoming_.clear();
  } else {
    if (incoming_.size() < kKeptMax) incoming_.push_back(static_cast<char>(byte));
    if (byte == '*') {
      // Only a printable line can be one: noise never reaches the summary
      // or the log.
      bool printable = true;
      for (char c : incoming_) printable = printable && c >= 0x20 && c < 0x7F && c != '"';
      if (incoming_.size() == kTimeCodeLength && printable) {
        Marker m;
        m.index = handed_on_;
        m.time_code = incoming_;
        // On the wire it takes one character time, starting after what is
        // already queued when that queue is the wire itself.
        std::size_t ahead = port_->PendingToComputer();
        if (reading_host_) {
          // Read from a line that keeps pace with the UART, the marker is
          // taken to start on the wire as it is read; from one that runs
          // faster (characters still wait ahead of it), its own character
          // took less than a character time of ours, and the moment it was
          // read is the nearer guess. Machine time may run behind the
          // host's clock (events taken together): what waits ahead is
          // counted as of the host's clock, less the characters that
          // reach the UART, back to back, by then.
          const vpc::Nanos now = host_now ? host_now() : port_->Now();
          const vpc::Nanos behind = now - port_->Now();
          const vpc::Nanos ct = port_->CharacterTime();
          const std::size_t through = behind > 0 && ct > 0 ? static_cast<std::size_t>(behind / ct) : 0;
          ahead = ahead > through ? ahead - through : 0;
          m.ahead = ahead;
          m.at = now + (ahead > kMismatchAhead ? 0 : ct);
        } else {
          m.at = port_->Now() + static_cast<vpc::Nanos>(ahead + 1) * port_->CharacterTime();
        }
        markers_.push_back(std::move(m));
        if (markers_.size() > kMarkersKept) markers_.pop_front();
      }
      incoming_.clear();
    }
  }
  ++handed_on_;
  port_->SendToComputer(byte);
}

const LineTap::Marker* LineTap::Reached() const {
  // What has left the queue toward the UART has reached it.
  const std::size_t pending = port_ ? port_->PendingToComputer() : 0;
  const std::uint64_t reached = handed_on_ > pending ? handed_on_ - pending : 0;
  for (auto it = markers_.rbegin(); it != markers_.rend(); ++it)
    if (it->index < reached) return &*it;
  return nullptr;
}

const std::string& LineTap::last_time_code() const {
  static const std::string kNone;
  const Marker* m = Reached();
  return m ? m->time_code : kNone;
}

vpc::Nanos LineTap::last_marker_at() const {
  const Marker* m = Reached();
  return m ? m->at : 0;
}

std::size_t LineTap::last_marker_ahead() const {
  const Marker* m = Reached();
  return m ? m->ahead : 0;
}

}  // namespace host
