// The run-time's console key test and the "press any key" wait.
#pragma once

// Nonzero when a key is waiting on a terminal standard input; 0 at once when standard input is not
// a terminal. Not thread-safe.
int _kbhit();

namespace platform
{
// Waits for one key press on a terminal and consumes it; returns at once when standard input is
// not a terminal, so batch runs never hang.
void waitForKey();
} // namespace platform
