// The files a run writes (--trace, --log) against the files it reads (the
// settings file, --world) and each other: the same file by device and
// inode, whatever name it is given by, is refused before anything is
// opened, so that a run never overwrites its own input.
#pragma once

#include <string>

#include "host/options.h"

namespace host {

// Refuses a world, trace or log path that names the settings file
// (MODEMCLK.CFG in the current directory, as the DOS search finds it, in any
// case, or any other name of it), a trace or log that names the world file,
// a trace and a log that name one file, and a trace at a file holding a run
// log. False with the reason.
bool CheckPaths(const Options& options, std::string& error);

}  // namespace host
