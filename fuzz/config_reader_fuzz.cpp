// The settings file read through the DOS file calls (in 128-byte pieces)
// must give exactly what the same reads give over the same bytes held in
// memory: the same eight values, or the same stop with the same message.
#include <cstring>

#include "app/config.h"
#include "app/driver.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Outcome {
  int status;
  std::string console;
  app::CallSettings settings;
  bool restored;
};

// One machine for each way of reading, kept from input to input (building
// one costs more than most runs).
fuzz::KeptMachines<2> machines;

Outcome FromFile(const std::string& bytes) {
  vpc::Machine& machine = machines[0];
  machine.AddFile("MODEMCLK.CFG", vpc::MemoryFile{bytes});
  const std::size_t printed = machine.console().size();
  app::ResetProgramState();
  vpc::RunResult r = machine.Run([] { app::LoadCallSettings(); });
  return Outcome{r.status, machine.console().substr(printed), app::callSettings, r.restored};
}

Outcome FromMemory(const std::string& bytes) {
  vpc::Machine& machine = machines[1];
  const std::size_t printed = machine.console().size();
  app::ResetProgramState();
  vpc::RunResult r = machine.Run([&] {
    app::ConfigReader reader;
    app::StartTextReader(reader, fuzz::View(bytes));
    app::CallSettings& s = app::callSettings;
    s.portNumber = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16));
    s.irqNumber = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16));
    s.baudRate = app::ReadNumberValue(reader, 32);
    app::ReadTextValue(reader, s.initString);
    app::ReadWholeLine(reader, s.dialString);
    app::ReadTextValue(reader, s.utcOffset);
    s.useDstCode = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16));
    s.exitPauseSeconds = static_cast<std::int16_t>(app::ReadNumberValue(reader, 16));
  });
  return Outcome{r.status, machine.console().substr(printed), app::callSettings, r.restored};
}

bool SameText(const app::SettingText& a, const app::SettingText& b) {
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three full-length texts and their line ends fit well within this; longer
  // files only repeat what the reads have already been through.
  if (size > 2048) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Outcome file = FromFile(bytes);
  Outcome memory = FromMemory(bytes);
  // Made only for a failure message.
  auto shown = [&] { return fuzz::Shown(bytes); };
  FUZZ_CHECK(file.status == 0 || file.status == 255, "status %d for %s", file.status, shown().c_str());
  FUZZ_CHECK(file.restored, "machine not restored for %s", shown().c_str());
  FUZZ_CHECK(file.status == memory.status, "file %d, memory %d for %s", file.status, memory.status,
             shown().c_str());
  FUZZ_CHECK(file.console == memory.console, "file said '%s', memory '%s' for %s",
             fuzz::Shown(file.console).c_str(), fuzz::Shown(memory.console).c_str(), shown().c_str());
  if (file.status != 0) return 0;
  FUZZ_CHECK(file.console.empty(), "a good file printed '%s'", fuzz::Shown(file.console).c_str());
  const app::CallSettings& a = file.settings;
  const app::CallSettings& b = memory.settings;
  FUZZ_CHECK(a.portNumber == b.portNumber && a.irqNumber == b.irqNumber && a.baudRate == b.baudRate &&
                 a.useDstCode == b.useDstCode && a.exitPauseSeconds == b.exitPauseSeconds,
             "numbers differ for %s", shown().c_str());
  FUZZ_CHECK(SameText(a.initString, b.initString) && SameText(a.dialString, b.dialString) &&
                 SameText(a.utcOffset, b.utcOffset),
             "texts differ for %s", shown().c_str());
  return 0;
}
