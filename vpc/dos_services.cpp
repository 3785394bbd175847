// The DOS and BIOS services of the virtual PC other than the clocks: files
// (served by DosFiles), console, keyboard, command tail and the user event.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vpc/machine.h"

namespace vpc {

// ---- Files ---------------------------------------------------------------------

bool Machine::FindFile(const char* name) {
  BeginCall();
  return files_.Find(name);
}

std::uint16_t Machine::OpenFile(const char* name, std::uint16_t& handle) {
  BeginCall();
  return files_.Open(name, handle);
}

std::uint16_t Machine::ReadFile(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  BeginCall();
  return files_.Read(handle, buffer, count);
}

void Machine::CloseFile(std::uint16_t handle) {
  BeginCall();
  files_.Close(handle);
}

void Machine::QueueKeys(const std::string& keys) { keys_ += keys; }
void Machine::QueueKeysAt(Nanos at, const std::string& keys) {
  scheduler_.At(at, [this, keys] { keys_ += keys; });
}
void Machine::SetCommandTail(const std::string& raw) { command_tail_ = raw.substr(0, 126); }

// ---- Console and keyboard ------------------------------------------------------

void Machine::ConsoleWrite(const std::uint8_t* bytes, std::size_t length) {
  BeginCall();
  Activity();
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  trace_.Event(Now(), "console").Str("text", text);
  if (options_.console_byte_cost > 0 && options_.pacing == Pacing::kVirtual) {
    // DOS writes with interrupts on: the line keeps being served meanwhile.
    const Nanos until = Now() + static_cast<Nanos>(length) * options_.console_byte_cost;
    while (Now() < until) {
      scheduler_.AdvanceTo(std::min(until, scheduler_.NextEventTime().value_or(until)));
      board_.DeliverInterrupts();
    }
  }
  if (options_.console_to_stdout) {
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::write(1, bytes + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  } else {
    console_ += text;
  }
}

void Machine::ClearScreen() {
  BeginCall();
  if (IsStdoutRedirected()) return;
  ++screen_clears_;
  if (options_.console_to_stdout) {
    static const char kClear[] = "\x1b[H\x1b[2J";
    ssize_t ignored = ::write(1, kClear, sizeof kClear - 1);
    (void)ignored;
  }
}

bool Machine::IsStdinRedirected() { BeginCall(); return !options_.stdin_is_console; }
bool Machine::IsStdoutRedirected() { BeginCall(); return !options_.stdout_is_console; }

void Machine::FlushKeyboard() {
  BeginCall();
  if (options_.host_keyboard) ::tcflush(0, TCIFLUSH);
  else keys_.clear();
}

void Machine::WaitKey() {
  BeginCall();
  if (options_.host_keyboard) {
    // A signal ends the wait; the terminal and the signal mask get their
    // settings back however the wait ends, before the run stops. Signals
    // are held while the stop request is looked at and let in only inside
    // ppoll, atomically: one landing after the look and before a plain
    // read would leave the program blocked for a key with the request
    // unseen.
    struct Keyboard {
      termios saved{};
      bool tty = ::tcgetattr(0, &saved) == 0;
      sigset_t before{};
      Keyboard() {
        if (tty) {
          termios raw = saved;
          raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
          raw.c_cc[VMIN] = 1;
          raw.c_cc[VTIME] = 0;
          ::tcsetattr(0, TCSANOW, &raw);
        }
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before);
      }
      ~Keyboard() {
        if (tty) ::tcsetattr(0, TCSANOW, &saved);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      }
    } keyboard;
    for (;;) {
      CheckInterrupt();
      pollfd key{0, POLLIN, 0};
      const int ready = ::ppoll(&key, 1, nullptr, &keyboard.before);
      if (ready < 0 && errno == EINTR) continue;
      char c;
      if (ready > 0) {
        ssize_t got = ::read(0, &c, 1);
        (void)got;  // a key, the end of input or an error: the wait is over
      }
      return;
    }
  }
  // Keys scheduled to be pressed later arrive as machine time passes.
  while (keys_.empty()) {
    if (!scheduler_.NextEventTime()) {
      // Nobody will ever press a key on this machine.
      if (running_ && options_.time_limit) scheduler_.AdvanceTo(*options_.time_limit + 1);
      else std::fprintf(stderr, "modemclk: the program waits for a key and none will come\n");
      throw TimeLimitReached{};
    }
    polled_clock_ = false;
    Idle();
  }
  keys_.erase(0, 1);
}

void Machine::GetCommandTail(platform::CommandTail& tail) {
  BeginCall();
  tail.length = static_cast<std::uint8_t>(command_tail_.size());
  std::memcpy(tail.bytes, command_tail_.data(), command_tail_.size());
  tail.bytes[command_tail_.size()] = 13;
}

void Machine::SignalUserEvent() {
  BeginCall();
  ++user_events_;
}

}  // namespace vpc
