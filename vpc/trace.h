// The machine's event trace: one JSON object per line, written as events
// happen, so that a run can be inspected and checked from outside. The format
// is documented in docs/trace.md; keep the two in step.
//
// Usage:  trace.Event(now, "dtr").Int("com", 1).Bool("on", true);
// The line is written when the returned record goes out of scope.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/json.h"
#include "vpc/scheduler.h"

namespace vpc {

class Trace {
 public:
  class Record {
   public:
    // A record of a trace that is off does nothing, and costs next to
    // nothing: every step is tested inline.
    Record(Trace* trace, Nanos t, std::string_view event) : trace_(trace) {
      if (trace_) Begin(t, event);
    }
    Record(Record&& other) noexcept : trace_(other.trace_), object_(std::move(other.object_)) {
      other.trace_ = nullptr;
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
      if (trace_) Finish();
    }

    Record& Int(std::string_view key, std::int64_t value) {
      if (trace_) object_.Int(key, value);
      return *this;
    }
    Record& Bool(std::string_view key, bool value) {
      if (trace_) object_.Bool(key, value);
      return *this;
    }
    Record& Str(std::string_view key, std::string_view value) {  // any bytes, escaped
      if (trace_) object_.Str(key, value);
      return *this;
    }
    Record& Real(std::string_view key, double value) {
      if (trace_) object_.Real(key, value);
      return *this;
    }
    // A value already written as JSON (an object or array).
    Record& Raw(std::string_view key, std::string_view json) {
      if (trace_) object_.Raw(key, json);
      return *this;
    }

   private:
    void Begin(Nanos t, std::string_view event);
    void Finish();
    Trace* trace_;
    util::JsonObject object_;
  };

  Trace() = default;
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Writes to a file (false if it cannot be created), or collects the lines
  // in memory (for tests). Without either the trace is off and costs nothing.
  // A FIFO is opened without waiting for its reader (false when none is
  // there yet).
  bool OpenFile(const std::string& path);
  // Closes the file, flushing it; false when that write failed.
  bool Close();
  // The first write error (an errno value), 0 while every write has gone
  // through. After an error nothing more is written.
  int write_error() const { return write_error_; }
  void CollectInMemory();
  bool enabled() const { return file_ != nullptr || collect_; }
  const std::string& collected() const { return collected_; }

  Record Event(Nanos t, std::string_view event) { return Record(enabled() ? this : nullptr, t, event); }

 private:
  void Write(const std::string& line);
  std::FILE* file_ = nullptr;
  int write_error_ = 0;
  bool collect_ = false;
  std::string collected_;
};

}  // namespace vpc
