#include "host/settings_file.h"

#include "app/calendar.h"
#include "app/driver.h"
#include "app/number.h"
#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "vpc/machine.h"

namespace host {

std::optional<app::CallSettings> ReadSettingsFile(int& interrupted_by) {
  vpc::MachineOptions mo;
  mo.host_files = true;  // the current directory, found as DOS finds it
  vpc::Machine machine(mo);
  app::ResetProgramState();
  const vpc::RunResult r = machine.Run([] {
    if (!platform::FindFile("MODEMCLK.CFG")) platform::ProgramEnd(1);
    app::LoadCallSettings();
  });
  interrupted_by = r.interrupted_by;
  const app::CallSettings settings = app::callSettings;
  app::ResetProgramState();
  if (r.status != 0 || r.time_limit || r.interrupted_by) return std::nullopt;
  return settings;
}

int SettingsCom(const app::CallSettings& settings) {
  const int port = settings.portNumber;
  if (port >= 1 && port <= 4) return port;
  for (int i = 0; i < 4; ++i)
    if (static_cast<std::uint16_t>(port) == uart::kComBase[i]) return i + 1;
  return 0;
}

std::optional<std::int32_t> SettingsBehindUtcS(const app::CallSettings& settings) {
  app::CalendarValue offset = 0;
  if (!app::TryTimeTextToValue(settings.utcOffset.View(), offset)) return std::nullopt;
  return app::RoundHalfEven(offset * 86400);
}

}  // namespace host
