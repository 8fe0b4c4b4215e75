// The console scene tool.
#include "kelvane/Source/Kelvane.h"

#include "common/include/dprintf.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

#include <cerrno>
#include <cstdio>

namespace
{
// The tool's log, created empty at start and kept open to the end of the process. A pipe in its
// place is not waited on: it is left out, with a line.
std::FILE* openKelvanLog()
{
    std::FILE* log = platform::openLogFile("Kelvan.log");
    if (!log && errno == ESPIPE) dprintf("Kelvan.log is a pipe, not a file: it is left out\n");
    return log;
}
} // namespace

int main(int argc, char** argv)
{
    // Nothing is written before the process's set-up; then the two logs are emptied.
    platform::setUpProcess();
    errorLogFile();
    [[maybe_unused]] std::FILE* const kelvanLog = openKelvanLog();
    return kelvane::guardedRun(argc, argv);
}
