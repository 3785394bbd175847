// How the world's parts write trace events: through one shared sink that
// knows the trace (which may be absent) and the clock to stamp events with.
#pragma once

#include <string_view>

#include "vpc/scheduler.h"
#include "vpc/trace.h"

namespace sim {

class TraceSink {
 public:
  TraceSink() = default;
  TraceSink(vpc::Trace* trace, const vpc::Scheduler* clock) : trace_(trace), clock_(clock) {}

  // Whether events are written: a trace that is on, and a clock.
  bool enabled() const { return trace_ && clock_ && trace_->enabled(); }
  // A record that writes nothing when there is no trace or no clock yet.
  vpc::Trace::Record Event(std::string_view name) const {
    if (!trace_ || !clock_) return vpc::Trace::Record(nullptr, 0, name);
    return trace_->Event(clock_->Now(), name);
  }

 private:
  vpc::Trace* trace_ = nullptr;
  const vpc::Scheduler* clock_ = nullptr;
};

}  // namespace sim
