// The simulated world on the far end of a serial line: a Hayes modem, the
// telephone exchange behind it, the ACTS time service it can reach and the
// faults of the line in between, all driven by one world description and
// one seed.
//
// The world seed gives each component (modem, exchange, service, line) a
// seed of its own; the "world" trace event at the start records all of them
// with every setting, so a run can be replayed from its trace.
//
//   sim::World world(sim::DefaultWorld(), utc_now_ns, &trace);
//   machine.ConnectLine(1, world);   // or whatever plugs a backend in
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "sim/acts_service.h"
#include "sim/exchange.h"
#include "sim/line_faults.h"
#include "sim/modem.h"
#include "sim/world_config.h"
#include "util/life_guard.h"
#include "vpc/line.h"

namespace sim {

class World : public vpc::LineBackend, private PhoneLine {
 public:
  // `utc_unix_ns_at_time_zero`: UTC at virtual time zero, ns since the Unix
  // epoch. `trace` may be null.
  World(const WorldConfig& config, std::int64_t utc_unix_ns_at_time_zero, vpc::Trace* trace);

  void Attach(vpc::LinePort& port) override;
  void FromComputer(std::uint8_t byte) override;
  void ControlChanged() override;

  const WorldConfig& config() const { return config_; }
  const Modem& modem() const { return modem_; }
  int attempts() const { return exchange_.attempts(); }
  // UTC (ns since the Unix epoch) at a virtual time.
  std::int64_t UtcAt(vpc::Nanos t) const { return utc_at_zero_ns_ + t; }

  struct Seeds {
    std::uint64_t world, modem, exchange, service, line;
  };
  static Seeds DeriveSeeds(std::uint64_t world_seed);

 private:
  // PhoneLine.
  CallPlan PlaceCall(const std::string& number) override;
  void CallConnected() override;
  void ToFarEnd(std::uint8_t byte) override;
  void CallEnded() override;

  void FarEndGone(std::string_view why);

  WorldConfig config_;
  std::int64_t utc_at_zero_ns_;
  vpc::Trace* trace_;
  Seeds seeds_;
  Modem modem_;
  Exchange exchange_;
  ActsService service_;
  LineFaults faults_;
  vpc::LinePort* port_ = nullptr;
  TraceSink sink_;
  Exchange::Call call_;
  bool call_up_ = false;
  vpc::Scheduler::EventId drop_event_ = 0;
  util::LifeGuard guard_;
};

}  // namespace sim
