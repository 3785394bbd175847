#include "world/server.h"

#include <poll.h>
#include <sys/socket.h>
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

void ServeCaller(int fd, Role role, std::uint32_t rate, const sim::WorldConfig& world, vpc::Trace& trace, int caller) {
  vpc::Scheduler scheduler;
  StreamPort port(fd, scheduler, rate);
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
  for (;;) {
    scheduler.AdvanceTo(MonotonicNs() - start_ns);
    if (!port.Flush()) {
      why = "caller gone";
      break;
    }
    if (ended && port.PendingToComputer() == 0) {
      why = "service hung up";
      break;
    }
    vpc::Nanos sleep = kLongestSleep;
    if (auto next = scheduler.NextEventTime())
      sleep = std::clamp<vpc::Nanos>(*next - (MonotonicNs() - start_ns), 0, kLongestSleep);
    pollfd p{fd, static_cast<short>(POLLIN | (port.PendingToComputer() ? POLLOUT : 0)), 0};
    const int ready = poll(&p, 1, static_cast<int>((sleep + vpc::kMillisecond - 1) / vpc::kMillisecond));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      scheduler.AdvanceTo(MonotonicNs() - start_ns);
      // The service alone does not listen to its caller; the modem does.
      if (modem_world)
        for (ssize_t i = 0; i < n; ++i) modem_world->FromComputer(buffer[i]);
    }
  }
  if (service) service->Stop();
  sink.Event("caller_end").Int("caller", caller).Str("why", why);
  close(fd);
}

}  // namespace world_server
