/*
 * Joins a modem, an exchange, a time service and line faults into one line backend. Bytes from the
 * computer go to the modem, which calls back through PhoneLine to dial, connect, pass bytes on and
 * hang up; the service's bytes return through the line faults to the modem. PlaceCall stores the
 * call whose lateness and drop time CallConnected reads, so it must run first, and Attach before
 * both, since connecting uses the port.
 */
#include "sim/world.h"

#include <string>

#include "sim/calendar.h"
#include "util/json.h"

namespace sim {

World::Seeds World::DeriveSeeds(std::uint64_t world_seed) {
  return Seeds{world_seed, DeriveSeed(world_seed, "modem"), DeriveSeed(world_seed, "exchange"),
               DeriveSeed(world_seed, "service"), DeriveSeed(world_seed, "line")};
}

// Members are initialised in the order world.h declares them, so seeds_ must stay declared ahead
// of the parts built from it.
World::World(const WorldConfig& config, std::int64_t utc_unix_ns_at_time_zero, vpc::Trace* trace)
    : config_(config),
      utc_at_zero_ns_(utc_unix_ns_at_time_zero),
      trace_(trace),
      seeds_(DeriveSeeds(config.faults.seed)),
      modem_(config.modem, config.faults, seeds_.modem, *this, trace),
      exchange_(config.exchange, config.faults, seeds_.exchange, config.service.call_length_s),
      service_(config.service, config.faults, seeds_.service, utc_unix_ns_at_time_zero),
      faults_(config.faults, seeds_.line) {}

void World::Attach(vpc::LinePort& port) {
  port_ = &port;
  sink_ = TraceSink(trace_, &port.scheduler());
  faults_.set_trace(sink_);
  // The settings as JSON cost more than the rest of starting the world.
  if (sink_.enabled()) {
    sink_.Event("world")
        .Str("seed", std::to_string(seeds_.world))
        .Raw("seeds", util::JsonObject()
                          .Str("modem", std::to_string(seeds_.modem))
                          .Str("exchange", std::to_string(seeds_.exchange))
                          .Str("service", std::to_string(seeds_.service))
                          .Str("line", std::to_string(seeds_.line))
                          .Close())
        .Str("utc_at_time_zero", FormatUtcTimestamp(utc_at_zero_ns_))
        .Int("utc_at_time_zero_ns", utc_at_zero_ns_)
        .Raw("config", WorldConfigJson(config_));
  }
  // The modem comes last, so that port_, sink_ and the faults' trace are set before it can call
  // back.
  modem_.Attach(port);
}

void World::FromComputer(std::uint8_t byte) { modem_.FromComputer(byte); }

void World::ControlChanged() { modem_.ControlChanged(); }

CallPlan World::PlaceCall(const std::string& number) {
  call_ = exchange_.Place();
  auto event = sink_.Event("dial");
  event.Int("attempt", call_.attempt).Str("number", number).Str("outcome", OutcomeName(call_.outcome));
  if (call_.late_by > 0) event.Int("late_carrier_ns", call_.late_by);
  if (call_.drop_after) event.Int("drop_after_ns", *call_.drop_after);
  return CallPlan{call_.outcome, call_.delay};
}

void World::CallConnected() {
  call_up_ = true;
  service_.Start(
      *port_, sink_, [this](std::uint8_t byte) { faults_.Pass(byte, [this](std::uint8_t b) { modem_.FromFarEnd(b); }); },
      [this] { FarEndGone("service hung up"); });
  if (call_.late_by > 0) sink_.Event("fault").Str("kind", "late_carrier").Int("late_ns", call_.late_by);
  if (call_.drop_after) {
    drop_event_ = port_->scheduler().After(*call_.drop_after, guard_.Wrap([this] {
      // This event has fired: its id is cleared so that CallEnded, reached through FarEndGone,
      // does not cancel a spent one.
      drop_event_ = 0;
      sink_.Event("fault").Str("kind", "dropped_carrier");
      FarEndGone("carrier dropped");
    }));
  }
}

void World::ToFarEnd(std::uint8_t byte) {
  // This service does not measure the round trip from echoed markers; it
  // only answers "?" with its help.
  if (call_up_) service_.FromCaller(byte);
}

void World::CallEnded() {
  // FarEndGone always finishes here, even if the modem has already ended the call; the flag makes
  // a second run do nothing.
  if (!call_up_) return;
  call_up_ = false;
  service_.Stop();
  port_->scheduler().Cancel(drop_event_);
  drop_event_ = 0;
}

void World::FarEndGone(std::string_view why) {
  service_.Stop();
  modem_.CarrierLost(why);
  CallEnded();
}

}  // namespace sim
