/*
 * Turns two settings into values the host can use; what cannot be used comes back as 0 or nullopt
 * rather than an error.
 */
#include "host/settings_file.h"

#include "app/calendar.h"
#include "platform/pc_ports.h"

namespace host {

int SettingsCom(const app::CallSettings& settings) {
  const int port = settings.portNumber;
  // Other values fall through to the base-address search.
  if (port >= 1 && port <= 4) return port;
  for (int i = 0; i < 4; ++i)
    if (static_cast<std::uint16_t>(port) == uart::kComBase[i]) return i + 1;
  return 0;
}

std::optional<std::int32_t> SettingsBehindUtcS(const app::CallSettings& settings) {
  std::int32_t offset_s = 0;
  if (!app::TryTimeOfDayText(settings.utcOffset.View(), offset_s)) return std::nullopt;
  return offset_s;
}

}  // namespace host
