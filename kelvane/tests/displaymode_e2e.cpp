// The tool's graphics start with display modes of any size, colour depth and frequency: it starts
// the renderer or says it could not; without it the demo's objects, which have models, are not
// built.
#include "kelvane/tests/ConfigEdit.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
// The registry of these runs lives in a folder of its own.
void useOwnRegistry()
{
    static TempDir dir;
    static bool set = (setenv("KELVANE_REGISTRY_DIR", dir.path().c_str(), 1), true);
    (void)set;
}
} // namespace

TEST(DisplayModes, EveryModeStartsTheRendererOrSaysItFailed)
{
    struct Case
    {
        const char* mode;
        bool starts;
    } cases[] = {
        {"resolution = {300, 300}; bpp = 16; frequency = 61;", true},
        {"resolution = {800, 600}; fullscreen = true; bpp = 16; frequency = 1023;", true},
        {"resolution = {640, 480}; fullscreen = true; bpp = 24; frequency = 60;", true},
        {"resolution = {32768, 32768};", false},
        {"resolution = {65536, 65536}; bpp = 16;", false},
        {"resolution = {46341, 46341}; frequency = 1024;", false},
        {"resolution = {4096, 4096};", false},
        {"resolution = {32768, 32768}; fullscreen = true;", false},
        {"resolution = {1000, 700}; fullscreen = true;", false},
    };
    useOwnRegistry();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
        std::string config = dir.read("Kelvane.cfg");
        ASSERT_TRUE(kelvanetest::replaceDisplayMode(
            config, std::string("DisplayMode\r\n{\r\n    ") + c.mode + "\r\n    showwindow = false;\r\n}\r\n" +
                        "sturtup_texture = \"FogMap\";\r\n"));
        dir.write("Kelvane.cfg", config);

        auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
        EXPECT_EQ(r.exitCode, c.starts ? 0 : 3) << r.out << r.err;
        EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("renderer->initialize failed\n") == std::string::npos, c.starts) << r.out;
        EXPECT_NE(r.out.find("InitLand...\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Ok!\n") != std::string::npos, c.starts) << r.out;
        EXPECT_EQ(r.out.find("need the renderer, which did not start; demo.bsf is not saved\n") == std::string::npos,
                  c.starts)
            << r.out;
    }
}
