// The normal build run as a process on generated trees: messages in order, exit codes, inputs
// that cannot be read, and the configuration found beside the executable.
#include "platform/win32/registry.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"
#include "image/include/MappedFile.h"
#include "math/Position.h"
#include "world/Source/Storages/SceneImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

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
const char* const kStart = "Init TypeObjectManager...\nInit RegisterManager...\nInit viObjectManager...\n";


// The registry of every run of these tests lives in a folder of its own.
const TempDir& registryFolder()
{
    static TempDir dir;
    static bool set = (setenv("KELVANE_REGISTRY_DIR", dir.path().c_str(), 1), true);
    (void)set;
    return dir;
}

struct ToolRun
{
    int exitCode;
    std::string out;
};

// The shape tables' own load messages are left out, and so are the shape-check lines unless
// asked for.
std::string tidy(std::string out, bool keepShapeChecks)
{
    size_t from = out.find("Init TypeObjectManager...\n");
    size_t to = out.find("Init RegisterManager...\n");
    if (from != std::string::npos && to != std::string::npos && to > from)
        out.erase(from + 26, to - from - 26);
    std::string kept;
    size_t at = 0;
    while (at < out.size())
    {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(at, end - at);
        // The land storage's own lines while it cannot read or write scene images yet.
        bool drop = line.rfind("LandObjectStorage: ", 0) == 0;
        if (!keepShapeChecks && line.rfind("can't find shape ", 0) == 0) drop = true;
        if (!drop) kept += line;
        at = end;
    }
    return kept;
}

ToolRun kelvane(const TempDir& dir, const std::vector<std::string>& args, const std::string& cwd = {},
                bool keepShapeChecks = false)
{
    registryFolder();
    auto r = runProcess(KELVANE_TOOL, args, cwd.empty() ? dir.path() : cwd);
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    return {r.exitCode, tidy(r.out, keepShapeChecks)};
}

// The output from the banner up to and including "InitLand...".
std::string startOf(const std::string& config)
{
    return std::string(kUsage) + kStart + "LoadConfig...\n\nProcess file " + config + ":\nInitGraphics...\nInitLand...\n";
}

// The import lines of one "ToDo" file.
std::string sceneLoaded(const std::string& file, int count)
{
    return "Load file " + file + "\n\n" + std::to_string(count) + " objects loaded\n\n";
}
std::string roadLoaded(const std::string& file, int count)
{
    return "Load file " + file + "\n" + std::to_string(count) + " objects loaded\n\n";
}

// What a build prints after its imports, by what this build has.
} // namespace

TEST(NormalBuild, ImportsEveryToDoFileInOrder)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    std::string expected = startOf("Kelvane.cfg") + "Process ToDo...\n" +
                           "Error: scene file demo.bsf not found\n" +
                           sceneLoaded("Input\\region.scn", 5) + roadLoaded("Input\\roads.rnf", 3);
    expected += "Reload storage...\nCreate objects...\nFixed objects: 0\nSave scene demo.bsf...\n";
    expected += "\n8 objects in scene\n\n0 objects not created\nOk!\npress any key";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "demo.bsf"));
    EXPECT_EQ(tidy(dir.read("Temp/Error.log"), false), r.out);
}

TEST(NormalBuild, UnreadableAndDamagedInputsAreSkipped)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    tree.todo = {{"scene", "Input\\absent.scn"},
                 {"road", "Input\\damaged.rnf"},
                 {"Scene", "Input\\region.scn"},  // names are compared exactly
                 {"other", "Input\\region.scn"},
                 {"road", "Input\\roads.rnf"}};
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    std::string road = dir.read("Input/roads.rnf");
    dir.write("Input/damaged.rnf", road.substr(0, 200));
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    std::string expected = startOf("Kelvane.cfg") + "Process ToDo...\n" +
                           "Error: scene file demo.bsf not found\n" +
                           "Cant open file Input\\absent.scn\n\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    // The damaged file is named with what was outside it, and skipped like an unreadable one.
    std::string damaged = r.out.substr(std::min(expected.size(), r.out.size()));
    EXPECT_EQ(damaged.rfind("Error: try outside file access on reading ", 0), 0u) << damaged;
    EXPECT_NE(damaged.find("damaged.rnf)\nCant open file Input\\damaged.rnf\n\n" + roadLoaded("Input\\roads.rnf", 3)),
              std::string::npos)
        << damaged;
    EXPECT_EQ(r.out.find("region.scn"), std::string::npos);
    EXPECT_NE(r.out.find("\n3 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

TEST(NormalBuild, ShapeMissingFromTheTablesIsReportedOncePerEntry)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    tree.shapes = {"house", "bridge", "sign"};  // "tower" is not in the tables
    tree.scene = {{0, 0, {{"tower", {demo::placeAt(5, 0, 5)}}, {"house", {demo::placeAt(9, 0, 9)}}}}};
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ToolRun r = kelvane(dir, {"Kelvane.cfg"}, {}, true);
    // Each entry is checked right after its file; a shape the tables lack is reported by name.
    EXPECT_NE(r.out.find(sceneLoaded("Input\\region.scn", 2) + "can't find shape tower in shapetable\n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.out.find("can't find shape tower"), r.out.find("Load file Input\\roads.rnf"));
    EXPECT_NE(r.out.find("\n4 objects in scene\n\n1 objects not created\nOk!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

TEST(NormalBuild, ConfigurationFailuresEndWithCodeThree)
{
    struct Case
    {
        const char* name;
        std::string config;  // LF text; empty: no file
        std::string message;
        std::vector<std::string> args = {"Kelvane.cfg"};
    };
    const std::vector<Case> cases = {
        {"no file", "", "LoadConfig...\nError: file Kelvane.cfg not load!!!\n"},
        {"bad syntax", "result = ;;\n", "LoadConfig...\nError: file Kelvane.cfg not load!!!\n"},
        {"no result", "ToDo\n{\n}\n", "InitLand...\nError: no scene name \"result\" in Kelvane.cfg\n"},
        {"result not a text", "result = 5;\n", "InitLand...\nError: no scene name \"result\" in Kelvane.cfg\n"},
        {"no ToDo", "result = \"a.bsf\";\n", "Error: no \"ToDo\" section in Kelvane.cfg\n"},
        {"no result, -sup", "ToDo\n{\n}\n", "InitLand...\nError: no scene name \"result\" in Kelvane.cfg\n",
         {"Kelvane.cfg", "-sup", "a.bsf", "out.sup"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.mkdir("Temp");
        if (!c.config.empty()) dir.write("Kelvane.cfg", demo::crlf(c.config));
        ToolRun r = kelvane(dir, c.args);
        EXPECT_EQ(r.exitCode, 3);
        ASSERT_GE(r.out.size(), c.message.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << r.out;
    }
}

TEST(NormalBuild, DumpWordAloneIsAConfigurationName)
{
    TempDir dir;
    dir.write("Config/Persistors.cfg", "");
    dir.write("Config/Localizer.cfg", "");
    ToolRun r = kelvane(dir, {"-dump"});
    EXPECT_EQ(r.out, std::string(kUsage) + kStart + "LoadConfig...\nError: file -dump not load!!!\n");
    EXPECT_EQ(r.exitCode, 3);
}

TEST(NormalBuild, ConfigurationFoundOnlyBesideTheExecutable)
{
    TempDir dir;
    // The tool is copied into a folder of its own, with the whole tree beside it.
    ASSERT_TRUE(demo::writeTree(dir.path() + "/tool", demo::defaultTree()));
    std::filesystem::copy_file(KELVANE_TOOL, dir / "tool/KelvaneD");
    dir.mkdir("elsewhere");
    auto r = runProcess(dir / "tool/KelvaneD", {"Kelvane.cfg"}, dir / "elsewhere");
    EXPECT_NE(r.out.find("LoadConfig...\n\nProcess file Kelvane.cfg:\n"), std::string::npos) << r.out;
    // The relative "ToDo" files are found after the change of folder.
    EXPECT_NE(r.out.find(sceneLoaded("Input\\region.scn", 5)), std::string::npos) << r.out;

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARVEX", 0, KEY_READ, &key), ERROR_SUCCESS);
    char value[300] = {};
    DWORD size = sizeof value;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Dir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(value), std::filesystem::canonical(dir / "tool").string() + "/");
    EXPECT_EQ(size, std::string(value).size() + 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "tool/demo.bsf"));
}

TEST(NormalBuild, ObjectsWithoutTerrainSurfaceStop)
{
    struct Case
    {
        const char* name;
        bool withKey;  // the key names a missing file
        std::string before;
    };
    for (const Case& c : {Case{"no landfile2", false, "InitLand...\nProcess ToDo...\n"},
                          Case{"landfile2 not opened", true, "InitLand...\nError: can't open SURFACE file "}})
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        demo::TreeOptions tree = demo::defaultTree();
        tree.withLand = c.withKey;
        demo::writeTree(dir.path(), tree);
        std::filesystem::remove(dir / "Vudur/Terrain/demo.sqr");
        dir.write("demo.bsf", "earlier scene");
        ToolRun r = kelvane(dir, {"Kelvane.cfg"});
        EXPECT_NE(r.out.find(c.before), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(roadLoaded("Input\\roads.rnf", 3) +
                             "Error: no terrain surface (\"landfile2\") to seat 8 objects on\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Reload storage"), std::string::npos);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(dir.read("demo.bsf"), "earlier scene");
    }
}

TEST(NormalBuild, FailedSaveKeepsTheEarlierSceneAndFails)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    // A non-empty folder in place of the scene file: the finished image cannot be renamed over it,
    // so the save fails, also for the super-user.
    dir.write("demo.bsf/earlier", "earlier scene");
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_NE(r.out.find("Create objects...\nFixed objects: 0\nSave scene demo.bsf...\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Ok!"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), 13u);
    EXPECT_EQ(r.out.substr(r.out.size() - 13), "press any key");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(dir.read("demo.bsf/earlier"), "earlier scene");
}

TEST(NormalBuild, IdsKeptFromAnEarlierSceneAndTheImageReadBack)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    ToolRun first = kelvane(dir, {"Kelvane.cfg"});
    ASSERT_EQ(first.exitCode, 0) << first.out;
    const std::string saved = dir.read("demo.bsf");
    // The second build finds every object of the first at its place and keeps its id, so the
    // same input writes the same bytes.
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    ToolRun second = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_NE(second.out.find("Fixed objects: 8\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("\n8 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos);
    EXPECT_EQ(dir.read("demo.bsf"), saved);
}

namespace
{
// The ids of a saved scene image by the x of their placements.
std::map<float, int32_t> idsByX(const std::string& path)
{
    std::map<float, int32_t> ids;
    misc::MappedFile file;
    const SceneImageHeader* header = openSceneImage(path.c_str(), file);
    if (!header) return ids;
    SceneImageView view(file, header);
    for (int32_t id = view.firstId(); id < view.endId(); ++id)
    {
        std::string shape;
        Position at;
        if (view.objectById(static_cast<uint32_t>(id), shape, at)) ids[at.origin.x] = id;
    }
    return ids;
}
} // namespace

TEST(NormalBuild, TwoPlacementsAtOneSavedObjectKeepBothAndTheFirstKeepsItsId)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    const std::map<float, int32_t> before = idsByX(dir / "demo.bsf");
    ASSERT_EQ(before.size(), 8u);
    ASSERT_EQ(before.count(120.0f), 1u);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");

    // A new placement half a unit from the saved house at x 120, listed before it: both find
    // that house, the first in the list keeps its id and the other gets a fresh one.
    auto& houses = tree.scene[0].groups[0].placements;
    houses.insert(houses.begin(), demo::placeAt(120.5f, 0, 150));
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Fixed objects: 8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n9 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos) << r.out;
    const std::map<float, int32_t> after = idsByX(dir / "demo.bsf");
    ASSERT_EQ(after.size(), 9u);
    EXPECT_EQ(after.at(120.5f), before.at(120.0f));
    EXPECT_EQ(after.at(120.0f), 9);
    for (const auto& [x, id] : before)
    {
        if (x == 120.0f) continue;
        EXPECT_EQ(after.at(x), id) << x;
    }
}

TEST(Modes, DumpLoadsTheSceneAndOtherModesSayTheyAreMissing)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    // The dump mode runs before any configuration is read and prints nothing of its own.
    ToolRun dump = kelvane(dir, {"-dump", "demo.bsf"});
    EXPECT_EQ(dump.out, std::string(kUsage) + kStart + "Error: scene file demo.bsf not found\n");
    EXPECT_EQ(dump.exitCode, 0);

    struct Case
    {
        std::vector<std::string> args;
        std::string tail;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"Kelvane.cfg", "-check", "out.pl2", "2.5"}, "The height-check (-check) mode is not available in this build\n", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[1]);
        ToolRun r = kelvane(dir, c.args);
        ASSERT_GE(r.out.size(), c.tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out.find("Save scene"), std::string::npos);
    }
}
