// The demo script run on a copy of its folder layout: it passes with the tool and fails when a run
// does not give what it expects.
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
// A root holding the script and a build folder "b" whose tool is `tool`; the demo is made in it.
testing_support::ProcessResult runDemo(const TempDir& root, const std::string& tool)
{
    namespace fs = std::filesystem;
    fs::create_directories(root / "tools");
    fs::create_directories(root / "b/bin");
    fs::copy_file(DEMO_SCRIPT, root / "tools/demo.sh");
    fs::create_symlink(MAKEDEMO_TOOL, root / "b/bin/MakeDemo");
    fs::create_symlink(tool, root / "b/bin/KelvaneD");
    return runProcess("/bin/bash", {root / "tools/demo.sh", "b"}, root.path());
}
} // namespace

TEST(DemoScript, PassesWithTheTool)
{
    TempDir root;
    auto r = runDemo(root, KELVANE_TOOL);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("== every run gave what the demo expects\n"), std::string::npos) << r.out;
}

TEST(DemoScript, FailsWhenARunGivesSomethingElse)
{
    struct Case
    {
        const char* name;
        std::string tool;
        std::string line;
    };
    const Case cases[] = {
        {"every run fails", "#!/bin/sh\nexit 3\n", "== FAILED: KelvaneD Kelvane.cfg ended with exit code 3, not 0\n"},
        // Exit code 0 for every run, and nothing written.
        {"nothing is done", "#!/bin/sh\nexit 0\n", "== FAILED: demo.bsf was not written\n"},
        // A normal build that writes its scene but the modes that do nothing.
        {"modes do nothing",
         "#!/bin/sh\nif [ $# = 1 ]; then printf 'Fixed objects: 8\\n8 objects in scene\\nOk!\\n'; "
         "printf 'bsf demo' > demo.bsf; exit 0; fi\nexit 1\n",
         "== FAILED: KelvaneD -dump demo.bsf ended with exit code 1, not 0\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir root;
        root.write("stub", c.tool);
        std::filesystem::permissions(root / "stub", std::filesystem::perms::owner_all);
        auto r = runDemo(root, root / "stub");
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("== the demo FAILED: "), std::string::npos) << r.out;
    }
}
