// Whole-file views: the mapping object and the view of a file opened with CreateFileA.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>

// Error code of a mapping over an empty file, and of a view of a file that changed while it was
// read.
constexpr DWORD ERROR_FILE_INVALID = 1006;

namespace platform
{
struct FileMapping;

// A mapping of the first `size` bytes of an open file (a handle from CreateFileA), readable, or
// readable and writable when `writable`; it keeps its own reference to the file, so the handle may
// be closed first. Null and SetLastError on failure: ERROR_FILE_INVALID for size 0, the file's
// error when it is shorter than `size` or not a file. Thread-safe.
FileMapping* createFileMapping(HANDLE file, uint64_t size, bool writable);
// The whole mapping at an address of the system's choice; null and SetLastError on failure. A
// writable view is shared with the file. A read-only view is a copy of the file read whole when
// it is made (readFileSnapshot), so that nothing another process does to the file later reaches it
// (a file mapped in place faults where it is cut short); a file that no longer holds the mapping's
// bytes, or shrinks, grows or is written while it is read, fails with ERROR_FILE_INVALID. A
// kernel's file (isMadeUpFile) is read to its end instead, and fails with ERROR_HANDLE_EOF when it
// holds fewer bytes than the mapping's, as a sysfs attribute that shows a page does. Every view reads
// the file from its start, whatever reads of the handle or earlier views did. A view
// outlives its mapping object. Thread-safe.
void* mapFileView(FileMapping* mapping);
// Size in bytes of a mapping; 0 for null.
uint64_t fileMappingSize(const FileMapping* mapping);
// Unmaps a view returned by mapFileView; FALSE and SetLastError for an address that is not one.
BOOL unmapFileView(void* view);
// Closes a mapping object (null is ignored).
void closeFileMapping(FileMapping* mapping);
} // namespace platform
