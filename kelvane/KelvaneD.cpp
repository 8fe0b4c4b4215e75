// The console scene tool.
#include "kelvane/Source/Kelvane.h"

#include "common/include/dprintf.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstdio>

namespace
{
// The tool's log, created empty before main and kept open to the end of the process. A pipe in
// its place is not waited on: it is left out, with a line.
std::FILE* openKelvanLog()
{
    std::FILE* log = platform::openLogFile("Kelvan.log");
    if (!log && errno == ESPIPE) dprintf("Kelvan.log is a pipe, not a file: it is left out\n");
    return log;
}

[[maybe_unused]] std::FILE* const kelvanLog = openKelvanLog();
} // namespace

int main(int argc, char** argv)
{
    return kelvane::guardedRun(argc, argv);
}
