#include "host/session.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/driver.h"
#include "serial/com.h"
#include "sim/world.h"
#include "vpc/machine.h"

namespace host {
namespace {

// A --fast run that has not ended after this much virtual time is stuck (the
// longest legitimate run, ten failed dialings and the longest exit pause, is
// well under a day).
constexpr vpc::Nanos kFastTimeLimit = 48LL * 3600 * vpc::kSecond;


// A simulated world on a COM port that comes to life when the program first
// drives that line (raises DTR, say, or sends a character). Every port has
// its own modem and telephone line, but only the one the program uses shows
// up in the trace.
class WorldOnDemand : public vpc::LineBackend {
 public:
  WorldOnDemand(const sim::WorldConfig& config, std::int64_t utc_ns, vpc::Trace* trace)
      : config_(config), utc_ns_(utc_ns), trace_(trace) {}

  void Attach(vpc::LinePort& port) override { port_ = &port; }
  void FromComputer(std::uint8_t byte) override {
    Wake();
    world_->FromComputer(byte);
  }
  void ControlChanged() override {
    Wake();
    world_->ControlChanged();
  }

 private:
  void Wake() {
    if (world_) return;
    world_ = std::make_unique<sim::World>(config_, utc_ns_, trace_);
    world_->Attach(*port_);
  }

  sim::WorldConfig config_;
  std::int64_t utc_ns_;
  vpc::Trace* trace_;
  vpc::LinePort* port_ = nullptr;
  std::unique_ptr<sim::World> world_;
};

}  // namespace

std::int64_t HostUtcNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int RunSession(const Options& options) {
  sim::WorldConfig world = sim::DefaultWorld();
  if (!options.world_file.empty()) {
    std::string error;
    if (!sim::LoadWorldFile(options.world_file, world, error)) {
      std::fprintf(stderr, "modemclk: %s\n", error.c_str());
      return kExitBadUsage;
    }
  }

  // The world's UTC and the PC's clock agree through the world's PC clock
  // settings (zone, daylight saving, error): whichever is fixed, the other
  // follows from it.
  std::int64_t utc_ns;
  if (world.utc_start_ns) utc_ns = *world.utc_start_ns;
  else if (options.start) utc_ns = sim::UtcFromPcLocal(world, vpc::NanosFromDateTime(*options.start));
  else utc_ns = HostUtcNs();

  vpc::MachineOptions mo;
  mo.pacing = options.fast ? vpc::Pacing::kVirtual : vpc::Pacing::kReal;
  mo.dos_clock_start = options.start ? *options.start : vpc::DateTimeFromNanos(sim::PcLocalNanos(world, utc_ns));
  if (mo.dos_clock_start->year < 1980 || mo.dos_clock_start->year > 2099) {
    std::fprintf(stderr, "modemclk: the PC clock would start in %d; DOS holds only 1980-2099\n",
                 mo.dos_clock_start->year);
    return kExitBadUsage;
  }
  if (options.fast) mo.time_limit = kFastTimeLimit;
  mo.console_to_stdout = true;
  mo.stdin_is_console = isatty(0) == 1;
  mo.stdout_is_console = isatty(1) == 1;
  mo.host_files = true;
  mo.host_keyboard = true;

  vpc::Machine machine(mo);
  if (!options.trace_file.empty() && !machine.trace().OpenFile(options.trace_file)) {
    std::fprintf(stderr, "modemclk: cannot write the trace file '%s'\n", options.trace_file.c_str());
    return kExitBadUsage;
  }

  std::unique_ptr<WorldOnDemand> worlds[4];
  for (int i = 0; i < 4; ++i) {
    if (options.com[i] != LineKind::kSim) continue;
    worlds[i] = std::make_unique<WorldOnDemand>(world, utc_ns, &machine.trace());
    machine.AttachLine(i + 1, worlds[i].get());
  }

  machine.SetCommandTail(options.command_tail);
  machine.on_program_end = [](vpc::Trace::Record& record) {
    record.Int("rx_dropped", comState.rxDropped);
  };
  app::ResetProgramState();
  vpc::RunResult result = machine.Run([] { app::ModemClockMain(); });
  for (int i = 0; i < 4; ++i) machine.AttachLine(i + 1, nullptr);
  if (result.time_limit) {
    std::fprintf(stderr, "modemclk: the program was still running after %lld hours of virtual time; stopped\n",
                 static_cast<long long>(kFastTimeLimit / vpc::kSecond / 3600));
    return kExitTimeLimit;
  }
  return result.status;
}

}  // namespace host
