// Fuzz target: arbitrary bytes as the world timer's settings script, read by the timer's start-up;
// a few events then run under whatever settings it left. Nothing may crash or hang.
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "tools/testing/TempDir.h"
#include "world/Source/wTime/wTime.h"

#include <cstdint>
#include <memory>
#include <string>

namespace
{
void quiet(const char*) {}
void quietCheck(const char*, int, const char*) {}

struct Folder
{
    Folder()
    {
        pDPrintOutputProc = quiet;
        platform::setAssertReportHook(quietCheck);
        dir.mkdir("Temp");
        cwd = std::make_unique<testing_support::ScopedCwd>(dir.path());
    }
    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ScopedCwd> cwd;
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
    wTime::Init();
    Repeater a(1.0), b(1.5);
    a.PutToSleep();
    b.PutToSleep();
    wTime::Step(10.0);
    wTime::Shutdown();
    return 0;
}
