// Pieces of the DOS platform that its start-up uses.
#pragma once

namespace dos {

// Copies the command tail out of the program segment prefix. Called first
// thing, before any DOS call could overwrite it.
void SaveCommandTail();

}  // namespace dos
