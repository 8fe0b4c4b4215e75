// The console scene tool.
#include "kelvane/Source/Kelvane.h"

#include "platform/win32/paths.h"

#include <fstream>

namespace
{
// The tool's log, created empty before main and kept open to the end of the process.
std::ofstream kelvanLog(platform::resolvePath("Kelvan.log"), std::ios::out | std::ios::trunc);
} // namespace

int main(int argc, char** argv)
{
    return kelvane::guardedRun(argc, argv);
}
