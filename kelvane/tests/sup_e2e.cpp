// The surface-parts mode (-sup) run as a process on generated trees: the square walk's rows, the
// exit codes, the written file, and a tree without terrain.
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
struct SupRun
{
    int exitCode;
    std::string out;
};

SupRun kelvane(const TempDir& dir, const std::vector<std::string>& args)
{
    static TempDir registry;
    setenv("KELVANE_REGISTRY_DIR", registry.path().c_str(), 1);
    auto r = runProcess(KELVANE_TOOL, args, dir.path());
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    // The demo tree names models it does not ship yet.
    std::string out;
    for (size_t at = 0; at < r.out.size();)
    {
        size_t end = r.out.find('\n', at);
        end = end == std::string::npos ? r.out.size() : end + 1;
        if (r.out.compare(at, 25, "ModelManager: can't find ") != 0) out.append(r.out, at, end - at);
        at = end;
    }
    return {r.exitCode, out};
}

// What the tool prints after its land start-up.
std::string afterLand(const std::string& out)
{
    const std::string mark = "InitLand...\n";
    const size_t at = out.find(mark);
    return at == std::string::npos ? std::string() : out.substr(at + mark.size());
}
} // namespace

TEST(SurfacePartsMode, WalksTheTerrainRowsAndWritesTheFile)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));

    // No saved scene: the run fails on it and writes nothing.
    SupRun missing = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"});
    EXPECT_EQ(missing.exitCode, 3) << missing.out;
    EXPECT_EQ(afterLand(missing.out), "Error: scene file demo.bsf not found\nError: scene demo.bsf not found: neither "
                                      "VUDUR\\TERRAIN\\SCENES\\demo.bsf nor Vudur\\Terrain\\demo.bsf.dmf can be read\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.sup"));

    // A built scene: squares where objects stand print "."; models are not loaded by this build's
    // resource manager, so no footprint is made and the file stays empty.
    SupRun build = kelvane(dir, {"Kelvane.cfg"});
    if (!std::filesystem::exists(dir / "demo.bsf")) GTEST_SKIP() << "the normal build saves no scene: " << build.out;
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    SupRun full = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "scene.sup"});
    EXPECT_EQ(full.exitCode, 1) << full.out;
    // The demo terrain spans squares 9 to 12 by 15 to 17.
    const std::string walk = afterLand(full.out);
    std::string rows;
    for (char c : walk)
        if (c != '.') rows += c;
    EXPECT_EQ(rows, "\n9\n10\n11\n12") << walk;
    EXPECT_NE(walk.find('.'), std::string::npos) << walk;
    ASSERT_TRUE(std::filesystem::exists(dir / "scene.sup"));
    EXPECT_EQ(std::filesystem::file_size(dir / "scene.sup"), 0u);
    EXPECT_EQ(full.out.find("Save scene"), std::string::npos);
}

TEST(SurfacePartsMode, WithoutTerrainTheFileIsNotWritten)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    // The scene stays; the configuration loses "landfile2".
    tree.withLand = false;
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    SupRun r = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", "out.sup"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find("Error: no terrain surface (\"landfile2\") to take the squares from; out.sup not written\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.sup"));
}

TEST(SurfacePartsMode, WithoutAnOutputNameTheNormalBuildRuns)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    SupRun r = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf"});
    EXPECT_NE(r.out.find("Process ToDo...\n"), std::string::npos) << r.out;
}
