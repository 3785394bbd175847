// A fresh virtual PC for a whole run of the program: settings file, command
// tail, a line backend on COM2 or COM1, and what the run left behind.
#pragma once

#include <memory>
#include <string>

#include "vpc/machine.h"

namespace testing_support {

// The example settings: COM2 at 2400 bit/s, init E1V1, a dial line, five
// hours behind UTC with daylight saving honoured, no exit pause.
std::string SampleSettings(const std::string& port = "2", int exit_pause = 0,
                           const std::string& init = "E1V1");

struct RunOutcome {
  vpc::RunResult result;
  std::string console;
  vpc::DateTime clock;  // the DOS clock when the program ended, to the second
  bool dtr = false;     // DTR of the port the program used, at the end
  vpc::Nanos ended_at = 0;
  std::string device_faults;  // the chips' fault counters (Board::DeviceFaults)
};

class RunFixture {
 public:
  explicit RunFixture(vpc::DateTime start = vpc::DateTime{2026, 12, 16, 10, 0, 0, 0});
  // A machine with other options; the clock start and time limit are filled
  // in when not given.
  explicit RunFixture(vpc::MachineOptions options);
  vpc::Machine& machine() { return *machine_; }
  void Settings(const std::string& content) { machine_->AddFile("MODEMCLK.CFG", vpc::MemoryFile{content}); }
  // Runs the program with `tail` as typed after its name; `com` is the port
  // whose DTR is reported. Every run is checked for the chips' own fault
  // counters: a driver error there fails the calling test.
  RunOutcome Run(const std::string& tail = "", int com = 2);

 private:
  std::unique_ptr<vpc::Machine> machine_;
};

}  // namespace testing_support
