#include "tests/support/run_fixture.h"

#include <gtest/gtest.h>

#include "app/driver.h"

namespace testing_support {

std::string SampleSettings(const std::string& port, int exit_pause, const std::string& init) {
  return port + "\r\n0\r\n2400\r\n" + init + "\r\nATDT1,3034944774\r\n05:00:00\r\n1\r\n" +
         std::to_string(exit_pause) + "\r\n";
}

RunFixture::RunFixture(vpc::DateTime start) {
  vpc::MachineOptions o;
  o.dos_clock_start = start;
  *this = RunFixture(o);
}

RunFixture::RunFixture(vpc::MachineOptions o) {
  if (!o.dos_clock_start) o.dos_clock_start = vpc::DateTime{2026, 12, 16, 10, 0, 0, 0};
  if (!o.time_limit) o.time_limit = 30LL * 3600 * vpc::kSecond;
  machine_ = std::make_unique<vpc::Machine>(o);
}

RunOutcome RunFixture::Run(const std::string& tail, int com) {
  machine_->SetCommandTail(tail.empty() ? "" : " " + tail);
  app::ResetProgramState();
  RunOutcome out;
  out.result = machine_->Run([] { app::ModemClockMain(); });
  out.console = machine_->console();
  // To the nearest second: DOS keeps the time as a timer tick count, so a
  // clock set to a whole second runs within a tick (55 ms) of it.
  out.clock = vpc::DateTimeFromNanos(machine_->DosClockWallNanos() + vpc::kSecond / 2);
  out.clock.hundredths = 0;
  out.dtr = machine_->uart(com).Dtr();
  out.ended_at = machine_->Now();
  out.device_faults = machine_->board().DeviceFaults();
  EXPECT_EQ(out.device_faults, "") << "the serial driver left a fault on the chips";
  return out;
}

}  // namespace testing_support
