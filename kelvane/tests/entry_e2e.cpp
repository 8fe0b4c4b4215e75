// The built tool run as a process: banner, usage, command-line forms and exit codes.
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
const char* const kUsage =
    "KelvaneD.exe\n"
    "Usage: KelvaneD.exe cfgfile\n"
    "Usage: KelvaneD.exe cfgfile -sup scenefile supfilename\n"
    "Usage: KelvaneD.exe cfgfile -check outfilename height [-showpos]\n"
    "   Fill \"ToDo\" section in [cfgfile] file and run it\n\n";

// A data tree has the persistor lists; without them the library prints "Failed to parse " twice.
void writePersistorLists(const TempDir& dir)
{
    dir.write("Config/Persistors.cfg", "");
    dir.write("Config/Localizer.cfg", "");
}
}

TEST(ToolEntry, NoArgumentPrintsUsageAndFails)
{
    TempDir dir;
    dir.mkdir("Temp");
    dir.write("Kelvan.log", "old contents");
    writePersistorLists(dir);
    auto r = runProcess(KELVANE_TOOL, {}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, std::string(kUsage) + "Error argument!!!\n");
    EXPECT_EQ(dir.read("Temp/Error.log"), r.out);
    EXPECT_TRUE(std::filesystem::exists(dir / "Kelvan.log"));
    EXPECT_EQ(dir.read("Kelvan.log"), "");  // created empty
}

TEST(ToolEntry, WithoutTempFolderNothingIsLogged)
{
    TempDir dir;
    writePersistorLists(dir);
    auto r = runProcess(KELVANE_TOOL, {}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, std::string(kUsage) + "Error argument!!!\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "Temp"));
}

TEST(ToolEntry, LowerCaseTempFolderIsFound)
{
    TempDir dir;
    dir.mkdir("temp");
    auto r = runProcess(KELVANE_TOOL, {}, dir.path());
    EXPECT_EQ(dir.read("temp/Error.log"), r.out);
}

// A log in whose place stands a pipe without a reader is left out with a line, and the run goes
// on: nothing waits for a reader.
TEST(ToolEntry, ALogThatIsAPipeIsLeftOutWithALine)
{
    struct Case
    {
        const char* log;
        std::string line;
    } cases[] = {
        {"Temp/Error.log", "Temp\\Error.log is a pipe, not a file: messages are not written to it\n"},
        {"Kelvan.log", "Kelvan.log is a pipe, not a file: it is left out\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.log);
        TempDir dir;
        dir.mkdir("Temp");
        writePersistorLists(dir);
        ASSERT_EQ(::mkfifo((dir / c.log).c_str(), 0600), 0);
        auto r = runProcess(KELVANE_TOOL, {}, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, c.line + kUsage + "Error argument!!!\n");
    }
}
