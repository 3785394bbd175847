// State the program driver sets up for the modules it calls.
#pragma once

#include "platform/text.h"

namespace app {

// CR LF, appended to every line sent to the modem. Set once the settings
// have been read.
extern core::Text<2> lineEnd;

}  // namespace app
