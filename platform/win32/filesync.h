// Flushing and truncating open files (the file handles of platform/win32/files.h).
#pragma once

#include "platform/win32/types.h"

// Writes the file's data through to the disk (a device that cannot be synchronised has nothing to
// flush; a file that cannot be fails); FALSE and the last error on failure.
BOOL FlushFileBuffers(HANDLE file);
// Cuts the file at its current position; FALSE and the last error on failure.
BOOL SetEndOfFile(HANDLE file);
