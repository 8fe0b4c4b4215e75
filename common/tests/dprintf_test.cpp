// dprintf: formatting, the hook, long messages and the default sink.
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> seen;
void captureHook(const char* text)
{
    seen.emplace_back(text);
}
std::string debugSeen;
void captureDebug(const char* text)
{
    debugSeen += text;
}

struct HookScope
{
    DPrintOutputProc old = pDPrintOutputProc;
    explicit HookScope(DPrintOutputProc hook)
    {
        seen.clear();
        pDPrintOutputProc = hook;
    }
    ~HookScope() { pDPrintOutputProc = old; }
};
} // namespace

TEST(DPrintf, FormatsAndHandsTextToHook)
{
    HookScope scope(captureHook);
    dprintf("Load file %s\n", "a.scn");
    dprintf("%d objects loaded\n\n", 42);
    dprintf("100%%");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "Load file a.scn\n");
    EXPECT_EQ(seen[1], "42 objects loaded\n\n");
    EXPECT_EQ(seen[2], "100%");
}

// A message reaches the hook whole, however long: a long name keeps the reason and the line end
// after it, and the next message is not joined to it.
TEST(DPrintf, LongMessagesReachTheHookWhole)
{
    for (size_t length : {4094u, 4095u, 4096u, 5000u, 100000u})
    {
        SCOPED_TRACE(length);
        HookScope scope(captureHook);
        const std::string name(length, 'x');
        dprintf("Error: %s cannot be created: %s\n", name.c_str(), "No such file or directory");
        dprintf("press any key");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], "Error: " + name + " cannot be created: No such file or directory\n");
        EXPECT_EQ(seen[1], "press any key");
    }
}

TEST(DPrintf, NullHookIsSilent)
{
    HookScope scope(nullptr);
    dprintf("nothing %d\n", 1);
    EXPECT_TRUE(seen.empty());
}

TEST(DPrintf, DefaultSinkWritesUtf8ToAllThree)
{
    // The test runs without a Temp folder beside it: console and debugger still get the text.
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"ASCII with percent signs", "50% %d %s\n", "50% %d %s\n"},
        {"code page 1251", "\xD7\xF2\xE5\xED\xE8\xE5 \xB8\n", "\xD0\xA7\xD1\x82\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xD1\x91\n"},
        {"UTF-8 kept", "\xD0\xA7 ok\n", "\xD0\xA7 ok\n"},
        // a UTF-8 folder and a code page 1251 name in one line: "сцены\итог"
        {"both pages", "Save \xD1\x81\xD1\x86\xD0\xB5\xD0\xBD\xD1\x8B\\\xE8\xF2\xEE\xE3.bsf\n",
         "Save \xD1\x81\xD1\x86\xD0\xB5\xD0\xBD\xD1\x8B\\\xD0\xB8\xD1\x82\xD0\xBE\xD0\xB3.bsf\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HookScope scope(dprintfDefaultSink);
        debugSeen.clear();
        auto old = platform::setDebugOutputHook(captureDebug);
        testing::internal::CaptureStdout();
        dprintf("%s", c.in.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        platform::setDebugOutputHook(old);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(debugSeen, c.out);
    }
}
