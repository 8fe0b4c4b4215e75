// Assertion reports and debugger output hooks.
#include "platform/win32/console.h"
#include "platform/win32/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Holds one "file:line:expression" string per assertion report, and each test clears it before
// installing the hook.
std::vector<std::string> reports;
void capture(const char* file, int line, const char* expr)
{
    reports.push_back(std::string(file).substr(std::string(file).rfind('/') + 1) + ":" + std::to_string(line) + ":" + expr);
}

std::string debugText;
void captureDebug(const char* text)
{
    debugText += text;
}

int checked(const int* p)
{
    // A failed check reports through the hook and then lets execution continue, so a null pointer
    // yields 0 instead of a dereference.
    if (!DEBUG_CHECK(p != nullptr)) return 0;
    return *p;
}
} // namespace

TEST(DebugCheck, ReportsFileAndLineThenGoesOn)
{
    reports.clear();
    // The previous hook is returned and put back at the end of the test.
    auto old = platform::setAssertReportHook(capture);
    int v = 7;
    EXPECT_EQ(checked(&v), 7);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(checked(nullptr), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("debug_test.cpp:"), std::string::npos);
    EXPECT_NE(reports[0].find("p != nullptr"), std::string::npos);
    platform::setAssertReportHook(old);
}

TEST(DebugOutput, GoesThroughTheHook)
{
    auto old = platform::setDebugOutputHook(captureDebug);
    OutputDebugStringA("one ");
    // A null string adds nothing, and "100%s" arrives unformatted.
    OutputDebugStringA(nullptr);
    OutputDebugStringA("100%s");
    EXPECT_EQ(debugText, "one 100%s");
    platform::setDebugOutputHook(old);
}

TEST(Console, KeyTestNeverBlocksWithoutTerminal)
{
    // Under CTest standard input is not a terminal: both return at once.
    if (isatty(0)) GTEST_SKIP() << "standard input is a terminal";
    EXPECT_EQ(_kbhit(), 0);
    platform::waitForKey();
}
