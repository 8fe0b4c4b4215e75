// The demo generator run as a process: its folder argument, its usage text and what it writes.
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using testing_support::runProcess;
using testing_support::TempDir;

TEST(MakeDemo, HelpPrintsTheUsageAndWritesNothing)
{
    // Each case gives the arguments, the expected exit code and whether the usage is expected on
    // stdout (help) or on stderr (misuse).
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        bool usageOnStdout;
    };
    for (const Case& c : {Case{{"--help"}, 0, true}, Case{{"-h"}, 0, true}, Case{{"tree", "--help"}, 0, true},
                          Case{{}, 2, false}, Case{{"a", "b"}, 2, false}, Case{{"-x"}, 2, false},
                          // An empty name (an unset variable) names no folder: the current one keeps its files.
                          Case{{""}, 2, false}})
    {
        SCOPED_TRACE(c.args.empty() ? "no argument" : "[" + c.args.front() + "]");
        // Each case runs in a fresh empty folder as its working directory, so the final emptiness
        // check catches any file that is written relative to it.
        TempDir dir;
        auto r = runProcess(MAKEDEMO_TOOL, c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        const std::string& usage = c.usageOnStdout ? r.out : r.err;
        // An rfind from position 0 only matches at the start, so the output must begin with the
        // usage line.
        EXPECT_EQ(usage.rfind("Usage: MakeDemo folder\n", 0), 0u) << usage;
        EXPECT_NE(usage.find("--help"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "something was written";
    }
}

TEST(MakeDemo, WritesTheTreeIntoTheNamedFolder)
{
    TempDir dir;
    // A folder name with a space checks that the argument reaches the tool as one folder name; the
    // folder does not exist yet, so the tool must create it.
    auto r = runProcess(MAKEDEMO_TOOL, {"demo tree"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* file : {"Kelvane.cfg", "Vudur/objects.sht", "Vudur/Terrain/demo.sqr", "Input/region.scn",
                             "Input/roads.rnf", "Config/Persistors.cfg", "Vudur/Models/house.cmd",
                             "Vudur/Models/tower.cmd", "Vudur/Models/bridge.cmd"})
        EXPECT_TRUE(std::filesystem::exists(dir / (std::string("demo tree/") + file))) << file;
}
