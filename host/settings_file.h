// What the host reads from the settings the way the program reads them: the
// COM port they name and the offset behind UTC they keep the PC's clock at.
#pragma once

#include <cstdint>
#include <optional>

#include "app/config.h"

namespace host {

// The COM port (1-4) the settings use, by number or by its base address;
// 0 for another address.
int SettingsCom(const app::CallSettings& settings);

// The settings' offset behind UTC in whole seconds, as the program reads
// it; none when the program cannot read it (it then stops).
std::optional<std::int32_t> SettingsBehindUtcS(const app::CallSettings& settings);

}  // namespace host
