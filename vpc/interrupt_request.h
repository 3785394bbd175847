// The stop request a host signal makes (Machine::RequestInterrupt), for
// waits on the host outside a run (opening a line) that must end on it too.
#pragma once

namespace vpc {

// The signal asked for and not yet taken by a run, or 0.
int RequestedInterrupt();

}  // namespace vpc
