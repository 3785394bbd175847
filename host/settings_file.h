// MODEMCLK.CFG in the current directory read before the run, by the
// program's own reader on a machine of its own, for what the host must know
// before it opens a line: the port the program will use and the zone it
// keeps the PC's clock in. Whatever the reader refuses is left to the run,
// which stops on it as the program does.
#pragma once

#include <cstdint>
#include <optional>

#include "app/config.h"

namespace host {

// The settings as the program will read them; none when there is no
// settings file or the program would stop reading it. `interrupted_by` is
// the stop signal that ended the reading, or 0.
std::optional<app::CallSettings> ReadSettingsFile(int& interrupted_by);

// The COM port (1-4) the settings use, by number or by its base address;
// 0 for another address.
int SettingsCom(const app::CallSettings& settings);

// The settings' offset behind UTC in whole seconds, as the program reads
// it; none when the program cannot read it (it then stops).
std::optional<std::int32_t> SettingsBehindUtcS(const app::CallSettings& settings);

}  // namespace host
