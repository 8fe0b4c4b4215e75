// Fuzz target: arbitrary bytes as the world timer's settings script, read by the timer's start-up;
// a few events then run under whatever settings it left. Nothing may crash or hang.
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "tools/testing/TempDir.h"
#include "world/Source/wTime/wTime.h"

#include <cstdint>
#include <string>

namespace
{
void quiet(const char*) {}
void quietCheck(const char*, int, const char*) {}

// The script and the trace log are in a folder of its own, the working directory only while a run
// uses it: libFuzzer reads and writes a corpus named relative to the directory it was started in.
struct Folder
{
    Folder()
    {
        pDPrintOutputProc = quiet;
        platform::setAssertReportHook(quietCheck);
        dir.mkdir("Temp");
    }
    testing_support::TempDir dir;
};

// Plans itself again a few times.
class Repeater : public wTime
{
public:
    explicit Repeater(double t) : wTime(t) {}
    void NextEvent() override
    {
        if (++runs < 3) wakeUpTime += 1.0;
    }
    int runs = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folder folder;
    folder.dir.write("Config/ModelTimer/ModelTimer.lua", std::string(reinterpret_cast<const char*>(data), size));
    testing_support::ScopedCwd cwd(folder.dir.path());
    wTime::Init();
    Repeater a(1.0), b(1.5);
    a.PutToSleep();
    b.PutToSleep();
    wTime::Step(10.0);
    wTime::Shutdown();
    return 0;
}
