#include "host/line_tap.h"

#include <cctype>

namespace host {
namespace {
constexpr std::size_t kTimeCodeLength = 50;
constexpr std::size_t kKeptMax = 256;  // longer lines are noise, not commands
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
        last_time_code_ = incoming_;
        // On the wire it takes one character time, starting after what is
        // already queued when that queue is the wire itself.
        const std::size_t ahead = port_->PendingToComputer();
        last_marker_ahead_ = reading_host_ ? ahead : 0;
        if (reading_host_) {
          // Read from a line that keeps pace with the UART, the marker is
          // taken to start on the wire as it is read; from one that runs
          // faster (characters still wait ahead of it), its own character
          // took less than a character time of ours, and the moment it was
          // read is the nearer guess.
          last_marker_at_ = port_->Now() + (ahead > kMismatchAhead ? 0 : port_->CharacterTime());
        } else {
          last_marker_at_ = port_->Now() + static_cast<vpc::Nanos>(ahead + 1) * port_->CharacterTime();
        }
      }
      incoming_.clear();
    }
  }
  port_->SendToComputer(byte);
}

}  // namespace host
