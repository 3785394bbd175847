// Opening a file the host writes (a trace, a run log) without letting a FIFO
// that nobody reads hold the run up at the open.
#pragma once

#include <string>

namespace util {

// Opens `path` for writing with `flags` added to O_WRONLY | O_CLOEXEC. A
// FIFO is opened without waiting for its reader: -1 with errno ENXIO when
// none is there. The descriptor returned blocks on writes as a file's does.
int OpenForWriting(const std::string& path, int flags, unsigned mode);
// What an errno from OpenForWriting means, in words.
std::string OpenFailure(int why);

}  // namespace util
