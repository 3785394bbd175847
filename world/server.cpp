#include "world/server.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "sim/acts_service.h"
#include "sim/line_faults.h"
#include "sim/trace_sink.h"
#include "sim/world.h"

namespace world_server {

namespace {

const char* RoleName(Role role) { return role == Role::kService ? "service" : "modem"; }

// The longest the loop sleeps without looking at the clock: events are
// normally what wakes it, this only bounds a missed one.
constexpr vpc::Nanos kLongestSleep = 100 * vpc::kMillisecond;

}  // namespace

std::uint32_t RateOfSpeed(unsigned speed) {
  struct Entry {
    speed_t speed;
    std::uint32_t rate;
  };
  static constexpr Entry kSpeeds[] = {
      {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},     {B200, 200},
      {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},
      {B9600, 9600},   {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
  };
  for (const Entry& e : kSpeeds)
    if (e.speed == speed) return e.rate;
  return 0;
}

TtyWatch::TtyWatch(const std::string& path) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

TtyWatch::~TtyWatch() {
  if (fd_ >= 0) close(fd_);
}

bool TtyWatch::Drain() {
  bool fell_to_none = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = fd_ < 0 ? -1 : read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->mask & IN_OPEN) ++open_count_;
      if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && open_count_ > 0 && --open_count_ == 0)
        fell_to_none = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return fell_to_none;
}

std::int64_t HostUtcNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool StreamPort::Flush() {
  while (!out_.empty()) {
    const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) {
      // Not a socket (a terminal or pipe): plain writes.
      const ssize_t w = write(fd_, out_.data(), out_.size());
      if (w < 0) return errno == EAGAIN || errno == EINTR;
      out_.erase(0, static_cast<std::size_t>(w));
      continue;
    }
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    out_.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

void ServeCaller(int fd, Role role, std::uint32_t rate, const sim::WorldConfig& world, vpc::Trace& trace, int caller,
                 const CallerLimits& limits) {
  vpc::Scheduler scheduler;
  StreamPort port(fd, scheduler, rate);
  // The pseudo-terminal's speed as its caller set it (the master reads the
  // caller's side's settings).
  auto follow_tty = [&] {
    termios t{};
    if (limits.follow_tty_speed && tcgetattr(fd, &t) == 0) port.SetRate(RateOfSpeed(cfgetospeed(&t)));
  };
  follow_tty();
  const std::int64_t start_ns = MonotonicNs();
  // Every caller meets the world afresh: the same seeds, and the world's
  // fixed UTC start if it has one, else the host's UTC now.
  const std::int64_t utc0 = world.utc_start_ns.value_or(HostUtcNs());
  sim::TraceSink sink(&trace, &scheduler);
  sink.Event("caller").Int("caller", caller).Str("role", RoleName(role));

  bool ended = false;
  std::unique_ptr<sim::World> modem_world;
  std::unique_ptr<sim::ActsService> service;
  std::unique_ptr<sim::LineFaults> faults;
  if (role == Role::kModem) {
    // The stream carries characters the caller's own UART has already
    // read, not bits: the modem understands whatever rate and frame.
    sim::WorldConfig any_line = world;
    any_line.modem.rates.clear();
    any_line.modem.frames.clear();
    modem_world = std::make_unique<sim::World>(any_line, utc0, &trace);
    modem_world->Attach(port);
  } else {
    // The caller's modem has already connected: the call is on line now.
    const sim::World::Seeds seeds = sim::World::DeriveSeeds(world.faults.seed);
    service = std::make_unique<sim::ActsService>(world.service, world.faults, seeds.service, utc0);
    faults = std::make_unique<sim::LineFaults>(world.faults, seeds.line);
    faults->set_trace(sink);
    service->Start(
        port, sink,
        [&](std::uint8_t byte) { faults->Pass(byte, [&](std::uint8_t b) { port.SendToComputer(b); }); },
        [&] { ended = true; });
  }

  const char* why = "caller gone";
  vpc::Nanos last_heard = 0;
  for (;;) {
    follow_tty();
    const vpc::Nanos now = MonotonicNs() - start_ns;
    scheduler.AdvanceTo(now);
    if (!port.Flush()) {
      why = "caller gone";
      break;
    }
    if (ended && port.PendingToComputer() == 0) {
      why = "service hung up";
      break;
    }
    // A modem caller with no call in progress that says nothing holds the
    // line from the callers waiting behind it: let go after the limit.
    if (modem_world && modem_world->modem().off_hook()) last_heard = now;
    if (modem_world && limits.idle_limit > 0 && now - last_heard >= limits.idle_limit) {
      why = "caller idle";
      break;
    }
    vpc::Nanos sleep = kLongestSleep;
    if (auto next = scheduler.NextEventTime())
      sleep = std::clamp<vpc::Nanos>(*next - (MonotonicNs() - start_ns), 0, kLongestSleep);
    // A caller that does not read its bytes is not read from either (its
    // echo would pile up); its end of file or hang-up still counts.
    const short want_in = port.Full() ? 0 : POLLIN;
    pollfd fds[2] = {{fd, static_cast<short>(want_in | (port.PendingToComputer() ? POLLOUT : 0)), 0},
                     {limits.watch ? limits.watch->fd() : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>((sleep + vpc::kMillisecond - 1) / vpc::kMillisecond));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if ((fds[1].revents & POLLIN) && limits.watch->Drain()) break;  // the caller closed its side
    const pollfd& p = fds[0];
    if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) break;
    if (p.revents & POLLIN) {
      std::uint8_t buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      last_heard = MonotonicNs() - start_ns;
      scheduler.AdvanceTo(last_heard);
      // The modem hears every byte; the service alone only a "?".
      for (ssize_t i = 0; i < n; ++i) {
        if (modem_world) modem_world->FromComputer(buffer[i]);
        else if (service) service->FromCaller(buffer[i]);
      }
    }
  }
  if (service) service->Stop();
  auto end = sink.Event("caller_end");
  end.Int("caller", caller).Str("why", why);
  if (port.lost()) end.Int("lost", static_cast<std::int64_t>(port.lost()));
  close(fd);
}

}  // namespace world_server
