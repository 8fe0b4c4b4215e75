// The normal build run as a process on generated trees: messages in order, exit codes, inputs
// that cannot be read, and the configuration found beside the executable.
#include "kelvane/tests/ConfigEdit.h"
#include "platform/win32/registry.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "kelvane/tests/RegistryFolder.h"
#include "tools/testing/TempDir.h"
#include "image/include/MappedFile.h"
#include "math/Position.h"
#include "world/Source/Storages/SceneImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <functional>
#include <limits>

using testing_support::runProcess;
using kelvanetest::registryFolder;
using testing_support::TempDir;

namespace
{
// Every run prints this banner and usage text first, before any start-up line. The tests compare
// output prefixes and whole outputs against it, so any change to the tool's banner must be copied
// here exactly.
const char* const kUsage =
    "KelvaneD.exe\n"
    "Usage: KelvaneD.exe cfgfile\n"
    "Usage: KelvaneD.exe cfgfile -sup scenefile supfilename\n"
    "Usage: KelvaneD.exe cfgfile -check outfilename height [-showpos]\n"
    "   Fill \"ToDo\" section in [cfgfile] file and run it\n\n";
// The three start-up lines in the order the managers start. tidy removes whatever the shape tables
// print between the first of these lines and the second.
const char* const kStart = "Init TypeObjectManager...\nInit RegisterManager...\nInit viObjectManager...\n";


// One run's exit code and its standard output after tidy. Standard error is only checked inside
// kelvane and is not kept.
struct ToolRun
{
    int exitCode;
    std::string out;
};

// The shape tables' own load messages are left out, and so are the shape-check lines unless
// asked for.
std::string tidy(std::string out, bool keepShapeChecks)
{
    // "Init TypeObjectManager...\n" is 26 characters long. The erase keeps that whole line and
    // cuts everything after it up to "Init RegisterManager...". If either marker is missing, or
    // they come in the other order, the text is left unchanged.
    size_t from = out.find("Init TypeObjectManager...\n");
    size_t to = out.find("Init RegisterManager...\n");
    if (from != std::string::npos && to != std::string::npos && to > from)
        out.erase(from + 26, to - from - 26);
    std::string kept;
    size_t at = 0;
    // Splits the text into lines that each keep their '\n'. A last piece without one still counts
    // as a line, so a closing "press any key" with no line end survives.
    while (at < out.size())
    {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(at, end - at);
        // The land storage's own lines while it cannot read or write scene images yet.
        bool drop = line.rfind("LandObjectStorage: ", 0) == 0;
        // A shape-check line is dropped only when it starts the line. Tests that count these lines
        // pass keepShapeChecks so they can see them.
        if (!keepShapeChecks && line.rfind("can't find shape ", 0) == 0) drop = true;
        if (!drop) kept += line;
        at = end;
    }
    return kept;
}

ToolRun kelvane(const TempDir& dir, const std::vector<std::string>& args, const std::string& cwd = {},
                bool keepShapeChecks = false)
{
    // The registry variable must be in the environment before the child starts, so that the child
    // inherits it.
    registryFolder();
    // An empty cwd runs the tool in the tree's own folder.
    auto r = runProcess(KELVANE_TOOL, args, cwd.empty() ? dir.path() : cwd);
    // Any run through this helper fails the test if standard error holds "ERROR:". The messages
    // that tests compare all come from standard output.
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    return {r.exitCode, tidy(r.out, keepShapeChecks)};
}

// The output from the banner up to and including "InitLand...".
std::string startOf(const std::string& config)
{
    // Fits a run whose configuration loads: a blank line follows "LoadConfig..." and comes before
    // "Process file". For example, startOf("Kelvane.cfg") ends with "Process file
    // Kelvane.cfg:\nInitGraphics...\nInitLand...\n".
    return std::string(kUsage) + kStart + "LoadConfig...\n\nProcess file " + config + ":\nInitGraphics...\nInitLand...\n";
}

// The import lines of one "ToDo" file.
std::string sceneLoaded(const std::string& file, int count)
{
    // A scene import puts a blank line right after its "Load file" line and a road import does
    // not. So sceneLoaded("Input\\region.scn", 5) gives "Load file Input\\region.scn\n\n5 objects
    // loaded\n\n".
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
    // The log under Temp holds the same text as the console once both go through the same tidy.
    EXPECT_EQ(tidy(dir.read("Temp/Error.log"), false), r.out);
}

TEST(NormalBuild, ToDoItemsOfOtherNamesAreNamedAndSkipped)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    // Both "scne" and "Scene" are skipped, so the name match is exact, case included. One sits
    // first and the other last, yet the warning names both before the first import, so every item
    // is read before any file is.
    tree.todo.insert(tree.todo.begin(), {"scne", "Input\\region.scn"});
    tree.todo.push_back({"Scene", "Input\\region.scn"});
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    const std::string expected =
        "Process ToDo...\nError: scene file demo.bsf not found\nWarning: \"ToDo\" items not named \"scene\" or "
        "\"road\" are skipped: scne = Input\\region.scn, Scene = Input\\region.scn\n" +
        sceneLoaded("Input\\region.scn", 5) + roadLoaded("Input\\roads.rnf", 3) + "Reload storage...\n";
    // Only this slice is compared; the text around it is checked by other tests.
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n8 objects in scene\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0);

    // More than one message holds: every item is named, and the line still ends before the imports.
    tree = demo::defaultTree();
    std::string names;
    // 300 items of about 25 characters each make a warning of some 7,500 characters. Each is
    // inserted before the last item, the road, so the real scene import stays first and the roads
    // stay last.
    for (int i = 0; i < 300; ++i)
    {
        const std::string name = "scne" + std::to_string(i);
        tree.todo.insert(tree.todo.end() - 1, {name, "Input\\region.scn"});
        names += (i ? ", " : "") + name + " = Input\\region.scn";
    }
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ToolRun many = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_NE(many.out.find("\nWarning: \"ToDo\" items not named \"scene\" or \"road\" are skipped: " + names + "\n" +
                            sceneLoaded("Input\\region.scn", 5)),
              std::string::npos)
        << many.out;
    EXPECT_EQ(many.exitCode, 0);
}

TEST(NormalBuild, DamagedOrUnreadableInputFailsAndKeepsTheEarlierResult)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case writes the default tree, changes it before or after writing, puts an earlier
    // result in place and expects exit code 3 with its lines printed in order.
    struct Case
    {
        const char* name;
        std::function<void(demo::TreeOptions&)> before;  // changes the tree before it is written
        std::function<void(const TempDir&)> after;       // changes the written files
        std::vector<std::string> lines;                  // printed, in this order
    };
    auto none = [](demo::TreeOptions&) {};
    auto untouched = [](const TempDir&) {};
    // Writes a replacement text table and deletes the Shapes.bin cache. The run must then parse
    // this text instead of reading shapes cached from the original table.
    auto shapeTable = [](std::string text) {
        return [text](const TempDir& dir) {
            dir.write("Vudur/objects.sht", text);
            std::filesystem::remove(dir / "Vudur/Shapes.bin");
        };
    };
    // The closing line that every shape-table case expects after the parser's own message.
    const std::string tablesFailed = "Error: the shape tables of Vudur\\ did not load\n";
    // A damaged input named by more than a message buffer holds: the line names it whole.
    std::string longFolder = "Input";
    // 5 + 9 × 251 = 2,264 characters of folder, or 2,275 with "\region.scn". The expected line
    // holds that whole name inside its parentheses.
    for (int i = 0; i < 9; ++i) longFolder += "\\" + std::string(250, 'a' + i);
    const std::string longInput = longFolder + "\\region.scn";
    // Where an expected fragment starts partway through a file name, as "region.scn)\n" does, only
    // the end of the printed name is fixed.
    const std::vector<Case> cases = {
        {"short scene header", none, [](const TempDir& dir) { dir.write("Input/region.scn", "abcd"); },
         {"Error: try outside file access on reading SceneFileHeader", "region.scn)\n",
          "Error: Input\\region.scn is damaged; demo.bsf is not saved\n"}},
        {"short scene header under a long name",
         [=](demo::TreeOptions& t) { t.todo[0].second = longInput; },
         [=](const TempDir& dir) {
             // The configuration names the path with backslashes; creating the nested folders here
             // needs forward slashes.
             std::string folder = longFolder;
             std::replace(folder.begin(), folder.end(), '\\', '/');
             std::filesystem::create_directories(dir / folder);
             dir.write(folder + "/region.scn", "abcd");
         },
         {"Error: try outside file access on reading SceneFileHeader (" + longInput + ")\n",
          "Error: " + longInput + " is damaged; demo.bsf is not saved\n"}},
        {"scene square listed twice", none,
         [](const TempDir& dir) {
             // Copies the four bytes at offset 8 over the four at offset 12. Two header entries
             // then name one square, and the reader meets that square twice.
             std::string bytes = dir.read("Input/region.scn");
             bytes.replace(12, 4, bytes.substr(8, 4));
             dir.write("Input/region.scn", bytes);
         },
         {"Error: SceneFileSquare at 16 reached twice (", "region.scn)\n",
          "Error: Input\\region.scn is damaged; demo.bsf is not saved\n"}},
        {"road record outside the file", none,
         [](const TempDir& dir) { dir.write("Input/roads.rnf", dir.read("Input/roads.rnf").substr(0, 200)); },
         {sceneLoaded("Input\\region.scn", 5), "Error: try outside file access on reading ", "roads.rnf)\n",
          "Error: Input\\roads.rnf is damaged; demo.bsf is not saved\n"}},
        {"NaN scene placement",
         [=](demo::TreeOptions& t) { t.scene[0].groups[1].placements.push_back(demo::placeAt(nan, 0, 5)); }, untouched,
         {"Error: placement 1 of tower in square 0 (10, 16) is not finite (Input\\region.scn)\n",
          "Error: Input\\region.scn is damaged; demo.bsf is not saved\n"}},
        {"infinite road item", [=](demo::TreeOptions& t) { t.roads.items[1].placement[10] = -inf; }, untouched,
         {"Error: scene item 1 (sign) is not finite (Input\\roads.rnf)\n",
          "Error: Input\\roads.rnf is damaged; demo.bsf is not saved\n"}},
        // The world box spans -1,000,000 to 1,000,000 on every axis.
        {"scene placement far outside the world box",
         [](demo::TreeOptions& t) { t.scene[0].groups[1].placements.push_back(demo::placeAt(1e20f, 0, 5)); }, untouched,
         {"Error: placement 1 of tower in square 0 (10, 16) lies outside the world box, at (1e+20, 0, 5) "
          "(Input\\region.scn)\n",
          "Error: Input\\region.scn is damaged; demo.bsf is not saved\n"}},
        {"scene placement just below the world box",
         [](demo::TreeOptions& t) { t.scene[1].groups[0].placements[0] = demo::placeAt(10120, -1000001, 150); },
         untouched,
         {"Error: placement 0 of house in square 1 (11, 16) lies outside the world box, at (10120, -1e+06, 150) "
          "(Input\\region.scn)\n"}},
        {"road item outside the world box", [](demo::TreeOptions& t) { t.roads.items[2].placement[11] = 2e6f; },
         untouched,
         {sceneLoaded("Input\\region.scn", 5),
          "Error: scene item 2 (sign) lies outside the world box, at (100, 0, 2e+06) (Input\\roads.rnf)\n",
          "Error: Input\\roads.rnf is damaged; demo.bsf is not saved\n"}},
        {"scene file listing one placement sixteen million times", none,
         [](const TempDir& dir) {
             // 4,080 header entries list one square whose 4,080 group offsets all lead to one group.
             std::string f;
             // Appends the raw four bytes of v.
             auto i32 = [&f](int32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
             // If every offset were followed, 4,080 × 4,080 = 16,646,400 placements would be
             // reached through one stored placement.
             const int32_t n = 4080;
             // The file header: a zero, then the square count, then 4,080 offsets that are all 8 +
             // 4 × 4,080 = 16,328, the first byte after the header, where the single square
             // begins.
             i32(0);
             i32(n);
             for (int32_t i = 0; i < n; ++i) i32(8 + 4 * n);
             // The square copies the same layout: a zero, its group count and 4,080 equal group
             // offsets. Since all are equal, they all lead to the one group written next.
             i32(0);
             i32(n);
             for (int32_t j = 0; j < n; ++j) i32(8 + 4 * n);
             // The group's shape name fills 32 bytes: the 5 letters of "house" and 27 zeros.
             f += std::string("house").append(27, '\0');
             i32(1);
             // A 3×3 identity rotation and then the origin (10, 0, 10), the twelve floats of one
             // placement. Index 9 to 11 hold x, y and z, which is why the road cases set
             // placement[10] and placement[11].
             for (float v : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 10.f, 0.f, 10.f})
                 f.append(reinterpret_cast<const char*>(&v), 4);
             // The run has to stop at the second visit to the square with " reached twice (" and
             // not count its way through every repeat.
             dir.write("Input/region.scn", f);
         },
         {" reached twice (", "region.scn)\n",
          "Error: Input\\region.scn is damaged; demo.bsf is not saved\n"}},
        {"scene file missing",
         [](demo::TreeOptions& t) { t.todo.insert(t.todo.begin(), {"scene", "Input\\absent.scn"}); }, untouched,
         {"Error: Input\\absent.scn cannot be opened: CreateFile() 2: The system cannot find the file specified.\n"
          "Cant open file Input\\absent.scn\n\n",
          roadLoaded("Input\\roads.rnf", 3),
          "Error: 1 \"ToDo\" file(s) cannot be opened; demo.bsf is not saved\n"}},
        {"scene file empty", none, [](const TempDir& dir) { dir.write("Input/region.scn", ""); },
         {"Error: Input\\region.scn cannot be opened: the file is empty\nCant open file Input\\region.scn\n\n",
          "Error: 1 \"ToDo\" file(s) cannot be opened; demo.bsf is not saved\n"}},
        {"road-network file empty", none, [](const TempDir& dir) { dir.write("Input/roads.rnf", ""); },
         {sceneLoaded("Input\\region.scn", 5),
          "Error: Input\\roads.rnf cannot be opened: the file is empty\nCant open file Input\\roads.rnf\n\n"}},
        {"ToDo value not a text", none,
         [](const TempDir& dir) {
             // The text `road = "Input\\roads.rnf"`, with its backslash doubled in the file, is 25
             // characters long. Replacing it gives road a number where a file name must be.
             std::string cfg = dir.read("Kelvane.cfg");
             cfg.replace(cfg.find("road = \"Input\\\\roads.rnf\""), 25, "road = 7");
             dir.write("Kelvane.cfg", cfg);
         },
         {sceneLoaded("Input\\region.scn", 5),
          "Error: \"ToDo\" item road has no file name (a text value); demo.bsf is not saved\n"}},
        {"shape table with LF line ends", none,
         shapeTable("StructureTable\n{\n    house { file = \"house.cmd\"; }\n}\n"),
         {"Parse error File \"Vudur\\objects.sht\"\n",
          "Unknown symbol byte 0x0A (a line end that is not CR LF), row 1, column 15 (byte offset 14)\n",
          tablesFailed}},
        {"shape table value of the wrong type", none,
         shapeTable(demo::crlf("StructureTable\n{\n    house { file = \"house.cmd\"; life = \"long\"; }\n}\n")),
         {"parse error\n", tablesFailed}},
        {"shape table duplicate name", none,
         shapeTable(demo::crlf("StructureTable\n{\n    a { file = \"a.cmd\"; name = \"house\"; }\n    b { file = \"b.cmd\"; "
                                "name = \"House\"; }\n}\n")),
         {"HOUSE already declared in shapes.txt\n", tablesFailed}},
        {"scene file is a folder", none,
         [](const TempDir& dir) {
             // A folder under the scene file's name, so opening it fails with "Is a directory".
             std::filesystem::remove(dir / "Input/region.scn");
             dir.mkdir("Input/region.scn");
         },
         {"Error: Input\\region.scn cannot be opened: Is a directory\nCant open file Input\\region.scn\n\n",
          roadLoaded("Input\\roads.rnf", 3), "Error: 1 \"ToDo\" file(s) cannot be opened; demo.bsf is not saved\n"}},
        {"terrain missing", none,
         [](const TempDir& dir) { std::filesystem::remove(dir / "Vudur/Terrain/demo.sqr"); },
         {"InitLand...\nError: can't open SURFACE file Vudur\\Terrain\\demo.sqr, cause: CreateFile() 2: The system "
          "cannot find the file specified.\n"}},
        {"terrain is a folder", none,
         [](const TempDir& dir) {
             // The same as for the scene: a folder where the terrain file should be.
             std::filesystem::remove(dir / "Vudur/Terrain/demo.sqr");
             dir.mkdir("Vudur/Terrain/demo.sqr");
         },
         {"InitLand...\nError: can't open SURFACE file Vudur\\Terrain\\demo.sqr, cause: Is a directory\n"}},
        {"terrain empty", none, [](const TempDir& dir) { dir.write("Vudur/Terrain/demo.sqr", ""); },
         {"InitLand...\nError: can't open SURFACE file Vudur\\Terrain\\demo.sqr, cause: the file is empty\n"}},
        {"terrain of another version", none,
         [](const TempDir& dir) {
             // Changes only byte 0. The expected message reads it as version 7, while this build
             // reads version 1.
             std::string bytes = dir.read("Vudur/Terrain/demo.sqr");
             bytes[0] = 7;
             dir.write("Vudur/Terrain/demo.sqr", bytes);
         },
         {"InitLand...\nError: can't open SURFACE file Vudur\\Terrain\\demo.sqr, cause: version 7, where this build "
          "reads version 1\n"}},
        {"terrain name not a text", none,
         [](const TempDir& dir) {
             // The 12 characters "landfile2 = " become "landfile2 = 3; x = ". landfile2 gets the
             // number 3 and the old file name moves to a new item x, so the syntax stays valid.
             std::string cfg = dir.read("Kelvane.cfg");
             cfg.replace(cfg.find("landfile2 = "), 12, "landfile2 = 3; x = ");
             dir.write("Kelvane.cfg", cfg);
         },
         {"InitLand...\nError: \"landfile2\" is not a file name\n"}},
    };
    // These runs call runProcess directly and not kelvane, so the registry variable is set here,
    // once, before the loop.
    registryFolder();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        demo::TreeOptions tree = demo::defaultTree();
        c.before(tree);
        ASSERT_TRUE(demo::writeTree(dir.path(), tree));
        c.after(dir);
        // Written after the tree so the last assertion can show that the failed run left the
        // result's bytes untouched.
        dir.write("demo.bsf", "earlier scene");
        auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        // Each fragment is searched for from where the last one ended, which checks their order. A
        // missing fragment does not move the position, so the fragments after it are still
        // checked.
        size_t at = 0;
        for (const std::string& line : c.lines)
        {
            size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << r.out;
            if (found != std::string::npos) at = found + line.size();
        }
        // Every failure here must stop before objects are created, which would start with the
        // storage reload.
        EXPECT_EQ(r.out.find("Reload storage"), std::string::npos) << r.out;
        EXPECT_TRUE(dir.read("demo.bsf") == "earlier scene");
    }
}

TEST(NormalBuild, ShapeMissingFromTheTablesIsReportedOncePerEntry)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    // "tower" and "pylon" have no entry in these tables.
    tree.shapes = {"house", "bridge", "sign"};  // "tower" and "pylon" are not in the tables
    // One square holding two towers and one house. The scene file then loads 3 objects each time
    // it is imported.
    tree.scene = {{0, 0, {{"tower", {demo::placeAt(5, 0, 5), demo::placeAt(7, 0, 7)}}, {"house", {demo::placeAt(9, 0, 9)}}}}};
    tree.roads.items.push_back({"pylon", demo::placeAt(30, 0, 30)});
    // The same scene file once more after the road file: its entries are checked after it.
    tree.todo.push_back({"scene", "Input\\region.scn"});
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    // keepShapeChecks is on, so the shape-check lines that tidy would drop stay in the output.
    ToolRun r = kelvane(dir, {"Kelvane.cfg"}, {}, true);
    // Each entry is checked once, right after the file that added it.
    const std::string towers = "can't find shape tower in shapetable\ncan't find shape tower in shapetable\n";
    // The 3 default road items plus the pylon make 4 roads. Each import's shape checks come right
    // after its load lines, before the next "Load file".
    const std::string expected = sceneLoaded("Input\\region.scn", 3) + towers + roadLoaded("Input\\roads.rnf", 4) +
                                 "can't find shape pylon in shapetable\n" + sceneLoaded("Input\\region.scn", 3) +
                                 towers + "Reload storage...\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    // Counts every shape-check line: 2 towers × 2 scene imports + 1 pylon = 5.
    size_t lines = 0;
    for (size_t at = r.out.find("can't find shape"); at != std::string::npos; at = r.out.find("can't find shape", at + 1))
        ++lines;
    EXPECT_EQ(lines, 5u) << r.out;
    // 3 + 4 + 3 = 10 objects were loaded. The 5 without a shape are not created and the other 5
    // are saved, so the run still exits 0.
    EXPECT_NE(r.out.find("\n5 objects in scene\n\n5 objects not created\nOk!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

// One rule for the build and the height check: when the inputs hold objects and none of them could
// be created there is no result, so nothing is written, the earlier file stays as it was and the
// run ends with code 4. A run that creates some of them, or whose inputs hold none, writes its file.
TEST(Modes, ARunThatCreatesNoneOfItsObjectsWritesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(demo::TreeOptions&)> before;  // changes the tree before it is written
        std::function<void(const TempDir&)> after;       // changes the written files
        std::vector<std::string> args;
        int exitCode;
        std::string line;
        // Unless the tree already wrote this file, the loop writes "earlier" there before the run.
        std::string output;   // the file the run writes; "earlier" before it unless the tree has it
        bool kept;            // the earlier file stays, byte for byte
    };
    auto none = [](demo::TreeOptions&) {};
    auto untouched = [](const TempDir&) {};
    auto noTable = [](const TempDir& dir) { std::filesystem::remove(dir / "Vudur/objects.sht"); };
    // Only Shadows.sht is left, and the expected message says a shadows.sht file does not count as
    // a shape table.
    auto onlyTheShadowTable = [](const TempDir& dir) {
        std::filesystem::rename(dir / "Vudur/objects.sht", dir / "Vudur/Shadows.sht");
    };
    // The scene the tree builds, saved where the next build looks up its ids; then no table.
    auto savedThenNoTable = [](const TempDir& dir) {
        // Builds and saves the scene where the next build looks up ids, then removes the table.
        // Even with every id known, no object can be created.
        registryFolder();
        ASSERT_EQ(runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path()).exitCode, 0);
        std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
        std::filesystem::remove(dir / "Vudur/objects.sht");
    };
    // The tables list only "pylon", a shape none of the 8 default objects uses, so every object is
    // unknown.
    auto unknownShapes = [](demo::TreeOptions& t) {
        t.shapes = {"pylon"};
        t.modelless = {"pylon"};
    };
    // Only the tower is missing, one of the 8 objects, so 7 are created.
    auto noTower = [](demo::TreeOptions& t) { t.shapes = {"house", "bridge", "sign"}; };
    auto emptyToDo = [](demo::TreeOptions& t) { t.todo.clear(); };
    // The height check takes the configuration, "-check", an output name and a height, here 0.5.
    const std::vector<std::string> build = {"Kelvane.cfg"}, check = {"Kelvane.cfg", "-check", "above.pl2", "0.5"};
    const std::string noTableLine = "none of the 8 object(s) has a shape: Vudur\\ holds no shape table (no .sht "
                                    "file other than shadows.sht); ";
    const std::string unknownLine = "none of the 8 object(s) has a shape in the shape tables; ";
    // Exit code 4 marks the runs that create none of their objects. The check with one unknown
    // shape exits 1 with "Errors: 1" and still writes its file.
    const std::vector<Case> cases = {
        {"build, no shape table", none, noTable, build, 4,
         "Fixed objects: 0\nError: " + noTableLine + "demo.bsf is not saved\n", "demo.bsf", true},
        {"build, the shadow table alone", none, onlyTheShadowTable, build, 4,
         "Fixed objects: 0\nError: " + noTableLine + "demo.bsf is not saved\n", "demo.bsf", true},
        {"build over a saved scene, no shape table", none, savedThenNoTable, build, 4,
         "Fixed objects: 0\nError: " + noTableLine + "demo.bsf is not saved\n", "demo.bsf", true},
        {"check, no shape table", none, noTable, check, 4,
         "Fixed objects: 0\nError: " + noTableLine + "above.pl2 is not written\n", "above.pl2", true},
        {"build, every shape unknown", unknownShapes, untouched, build, 4,
         "Fixed objects: 0\nError: " + unknownLine + "demo.bsf is not saved\n", "demo.bsf", true},
        {"check, every shape unknown", unknownShapes, untouched, check, 4,
         "Fixed objects: 0\nError: " + unknownLine + "above.pl2 is not written\n", "above.pl2", true},
        {"build, some shapes unknown", noTower, untouched, build, 0,
         "\n7 objects in scene\n\n1 objects not created\nOk!\n", "demo.bsf", false},
        {"check, some shapes unknown", noTower, untouched, check, 1, "\nErrors: 1\n", "above.pl2", false},
        {"build, no object in ToDo", emptyToDo, untouched, build, 0,
         "\n0 objects in scene\n\n0 objects not created\nOk!\n", "demo.bsf", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        demo::TreeOptions tree = demo::defaultTree();
        c.before(tree);
        ASSERT_TRUE(demo::writeTree(dir.path(), tree));
        c.after(dir);
        // savedThenNoTable has already produced demo.bsf, which then acts as the earlier file.
        // Every other case gets the word "earlier".
        if (!std::filesystem::exists(dir / c.output)) dir.write(c.output, "earlier");
        const std::string earlier = dir.read(c.output);
        ToolRun r = kelvane(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        // The file stays the same exactly when the case expects it kept. The cases with some
        // unknown shapes, or with no objects at all, must replace it.
        EXPECT_EQ(dir.read(c.output) == earlier, c.kept);
        // A kept file alone is not enough: the run must stop before the save or the height check
        // even starts.
        if (c.kept)
        {
            EXPECT_EQ(r.out.find("Save scene"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Check Scene Heigth"), std::string::npos) << r.out;
        }
    }
}

TEST(NormalBuild, NamesInCodePage1251ReadAndWriteTheirUtf8Files)
{
    // "сеть" and "сцена" in code page 1251 (as the configuration holds them) and in UTF-8.
    const std::string net1251 = "\xF1\xE5\xF2\xFC", netUtf8 = "\xD1\x81\xD0\xB5\xD1\x82\xD1\x8C";
    const std::string scene1251 = "\xF1\xF6\xE5\xED\xE0", sceneUtf8 = "\xD1\x81\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB0";
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    // The result name is written to the configuration in code page 1251. The tool must save it
    // under its UTF-8 spelling.
    tree.result = scene1251 + ".bsf";
    tree.todo[1].second = "Input\\" + net1251 + ".rnf";
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    // The tree wrote the road file as roads.rnf. Moving it to the UTF-8 spelling means the import
    // only succeeds if the tool converts the configuration's 1251 name.
    std::filesystem::rename(dir / "Input/roads.rnf", dir / ("Input/" + netUtf8 + ".rnf"));
    ToolRun first = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_EQ(first.exitCode, 0) << first.out;
    // The file name is printed in UTF-8 as well.
    EXPECT_NE(first.out.find(roadLoaded("Input\\" + netUtf8 + ".rnf", 3)), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Save scene " + sceneUtf8 + ".bsf...\n\n8 objects in scene\n"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(dir / (sceneUtf8 + ".bsf")));

    // The earlier scene is found under its UTF-8 name, so every object keeps its id.
    std::filesystem::copy_file(dir / (sceneUtf8 + ".bsf"), dir / ("Vudur/Terrain/Scenes/" + sceneUtf8 + ".bsf"));
    ToolRun second = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_EQ(second.exitCode, 0) << second.out;
    // All 8 objects are matched in the earlier scene found under its UTF-8 name.
    EXPECT_NE(second.out.find("Fixed objects: 8\n"), std::string::npos) << second.out;

    // A name that is missing is printed readably.
    std::filesystem::remove(dir / ("Input/" + netUtf8 + ".rnf"));
    ToolRun missing = kelvane(dir, {"Kelvane.cfg"});
    // The missing road file fails the build with exit code 3.
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.out.find("Error: Input\\" + netUtf8 + ".rnf cannot be opened: CreateFile() 2: "),
              std::string::npos)
        << missing.out;
}

TEST(NormalBuild, ADamagedShapeCacheIsReplacedByTheTextTables)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    registryFolder();
    // This first run writes the Shapes.bin cache that the test then damages.
    ASSERT_EQ(runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path()).exitCode, 0);
    // One bit of a table name: "StructureTable" becomes "StructurgTable".
    std::string cache = dir.read("Vudur/Shapes.bin");
    const size_t at = cache.find("StructureTable");
    ASSERT_NE(at, std::string::npos);
    // Flipping one bit keeps the cache the same size, so only the cache's own content check can
    // notice the change.
    cache[at + 8] ^= 0x02;
    dir.write("Vudur/Shapes.bin", cache);

    const std::string reading = "\xD0\xA7\xD1\x82\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5";  // "Чтение", the text parse
    auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The damage is reported, and the text parse shown by `reading` must start after that report.
    const size_t damaged = r.out.find("Vudur\\Shapes.bin is damaged: its content check fails\n");
    EXPECT_NE(damaged, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(reading, damaged), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n8 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos) << r.out;

    // The cache is written again and read by the next run.
    EXPECT_EQ(dir.read("Vudur/Shapes.bin").find("StructurgTable"), std::string::npos);
    auto next = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
    EXPECT_EQ(next.exitCode, 0) << next.out;
    // With a sound cache, the next run reads it and skips the text parse.
    EXPECT_EQ(next.out.find(reading), std::string::npos) << next.out;
}

TEST(NormalBuild, ConfigurationFailuresEndWithCodeThree)
{
    struct Case
    {
        const char* name;
        // The text is given with LF line ends; unless crlf is false it is changed to CR LF before
        // it is written.
        std::string config;  // LF text; empty: no file
        std::string message;
        std::vector<std::string> args = {"Kelvane.cfg"};
        bool crlf = true;
    };
    // Byte offsets count the CR LF each line gets. In "bad syntax", row 2 starts after the 13
    // bytes of "result = 1;\r\n", so column 6 is byte 18. In "unfinished block", 6 + 3 bytes come
    // before row 3, so its column 1 is byte 9. In "later item cut by the end", row 2 starts at
    // byte 19 and the 9 characters of "extra = 5" end at byte 28, column 10.
    const std::vector<Case> cases = {
        {"no file", "",
         "LoadConfig...\nError: file Kelvane.cfg not load!!!\nError: Kelvane.cfg: the file cannot be read: No such file "
         "or directory\n"},
        {"bad syntax", "result = 1;\nx = ;;\n",
         "LoadConfig...\nError: file Kelvane.cfg not load!!!\nError: Kelvane.cfg: Error at ';', row 2, column 6 (byte "
         "offset 18)\n"},
        {"LF line ends", "result = 1;\nx = 2;\n",
         "LoadConfig...\nError: file Kelvane.cfg not load!!!\nError: Kelvane.cfg: Unknown symbol byte 0x0A (a line end "
         "that is not CR LF), row 1, column 12 (byte offset 11)\n",
         {"Kelvane.cfg"}, false},
        {"unfinished block", "ToDo\n{\n",
         "LoadConfig...\nError: file Kelvane.cfg not load!!!\nError: Kelvane.cfg: End Of File: the text ends inside an "
         "item, at the end of the file, row 3, column 1 (byte offset 9)\n"},
        {"assignment without its semicolon", "result = \"x.bsf\"",
         "LoadConfig...\nError: file Kelvane.cfg not load!!!\nError: Kelvane.cfg: End Of File: the text ends inside an "
         "item, at the end of the file, row 1, column 17 (byte offset 16)\n"},
        {"later item cut by the end", "result = \"x.bsf\";\nextra = 5",
         "LoadConfig...\nError: file Kelvane.cfg not load!!!\nError: Kelvane.cfg: End Of File: the text ends inside an "
         "item, at the end of the file, row 2, column 10 (byte offset 28)\n"},
        {"last-line comment without its line end", "result = \"x.bsf\";\n// the end",
         "LoadConfig...\nError: file Kelvane.cfg not load!!!\nError: Kelvane.cfg: Error at '/' (a \"//\" comment on the "
         "last line needs a line end), row 2, column 1 (byte offset 19)\n"},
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
        // No tree is written here, so the Temp folder that holds the log, Temp/Error.log, is made
        // by hand.
        dir.mkdir("Temp");
        // An empty config means no file at all. The LF case is written as given, with its bare LF
        // line ends.
        if (!c.config.empty()) dir.write("Kelvane.cfg", c.crlf ? demo::crlf(c.config) : c.config);
        ToolRun r = kelvane(dir, c.args);
        EXPECT_EQ(r.exitCode, 3);
        // Only the tail is compared: the message must be the last thing the run prints, with
        // nothing after it.
        ASSERT_GE(r.out.size(), c.message.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << r.out;
    }
}

// A command line that asks for no mode builds the scene, with one line naming the argument that
// was not taken as a mode.
TEST(NormalBuild, AnArgumentNotTakenAsAModeIsNamed)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string line;
    };
    // "-CHECK" fails because modes match case. "-check" with only an output name has no height,
    // and "-sup" with only a scene has no output name.
    const std::vector<Case> cases = {
        {{"Kelvane.cfg", "-CHECK", "out.pl2", "1"},
         "Warning: \"-CHECK\" is not a mode (-sup or -check); the normal build runs\n"},
        {{"Kelvane.cfg", "-check", "out.pl2"},
         "Warning: \"-check\" is not taken as a mode: it needs an output name and a height; the normal build runs\n"},
        {{"Kelvane.cfg", "-sup", "demo.bsf"},
         "Warning: \"-sup\" is not taken as a mode: it needs a scene file and an output name; the normal build runs\n"},
        {{"Kelvane.cfg", "-bogus"},
         "Warning: \"-bogus\" is not a mode (-sup or -check); the normal build runs\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[1]);
        TempDir dir;
        ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
        ToolRun r = kelvane(dir, c.args);
        EXPECT_EQ(r.exitCode, 0);
        // The warning comes right after the usage text and before the start-up lines.
        EXPECT_EQ(r.out.substr(0, std::string(kUsage).size() + c.line.size()), kUsage + c.line) << r.out;
        EXPECT_NE(r.out.find("Process ToDo...\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nOk!\n"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::exists(dir / "demo.bsf"));
        // No mode ran, so no marker file appears.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.pl2"));
    }
    // A mode taken prints no such line.
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    // A full "-check" with a height is taken as a mode and prints no warning.
    EXPECT_EQ(kelvane(dir, {"Kelvane.cfg", "-check", "out.pl2", "1"}).out.find("Warning:"), std::string::npos);
}

// Models load only through the renderer: without it, objects that have models are not built (their
// boxes and seats would differ from the same build with it), and the earlier scene stays. Objects
// without models need no renderer.
TEST(NormalBuild, WithoutTheRendererObjectsWithModelsAreNotBuilt)
{
    registryFolder();
    // Two ways to stop the renderer from starting: remove the DisplayMode block, or ask for a
    // resolution the device refuses.
    const std::vector<std::pair<std::string, std::string>> displayModes = {
        {"no DisplayMode block", ""},
        {"a resolution the device refuses", "DisplayMode\r\n{\r\n    resolution = {320, 0};\r\n}\r\n"},
    };
    for (const auto& [name, block] : displayModes)
    {
        SCOPED_TRACE(name);
        for (bool modelled : {true, false})
        {
            SCOPED_TRACE(modelled ? "with models" : "without models");
            TempDir dir;
            demo::TreeOptions tree = demo::defaultTree();
            if (!modelled)
            {
                // Every shape is marked as having no model and no model files are written, so this
                // build needs no renderer.
                tree.modelless = tree.shapes;
                tree.models.clear();
            }
            ASSERT_TRUE(demo::writeTree(dir.path(), tree));
            std::string config = dir.read("Kelvane.cfg");
            // replaceDisplayMode returns false if the written configuration has no DisplayMode
            // block. The assertion stops the test before it runs on an unchanged configuration.
            ASSERT_TRUE(kelvanetest::replaceDisplayMode(config, block));
            dir.write("Kelvane.cfg", config);
            dir.write("demo.bsf", "earlier scene");

            ToolRun r = kelvane(dir, {"Kelvane.cfg"});
            EXPECT_NE(r.out.find("renderer->initialize failed\n"), std::string::npos) << r.out;
            // Models are never searched for by name when the renderer has not started.
            EXPECT_EQ(r.out.find("ModelManager: can't find"), std::string::npos) << r.out;
            if (modelled)
            {
                EXPECT_EQ(r.exitCode, 3);
                // In the default tree 6 of the 8 objects have models. The build stops after both
                // imports, before the storage reload, with exit code 3.
                EXPECT_NE(r.out.find(sceneLoaded("Input\\region.scn", 5) + roadLoaded("Input\\roads.rnf", 3) +
                                     "Error: the models of 6 object(s) (the first of shape house) need the renderer, "
                                     "which did not start; demo.bsf is not saved\n"),
                          std::string::npos)
                    << r.out;
                EXPECT_EQ(r.out.find("Reload storage"), std::string::npos) << r.out;
                EXPECT_TRUE(dir.read("demo.bsf") == "earlier scene");
            }
            else
            {
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_NE(r.out.find("\n8 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos) << r.out;
                // With no models needed, the build replaces the earlier file.
                EXPECT_FALSE(dir.read("demo.bsf") == "earlier scene");
            }
        }
    }
}

// Without the renderer no model loads, also for the objects of the earlier scene that are looked
// at for their ids only: one line says so, not one per shape, and a build of objects without
// models still succeeds.
TEST(NormalBuild, WithoutTheRendererModelsOfTheEarlierSceneAreNotListed)
{
    registryFolder();
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    // This first build makes the earlier scene, full of objects with models, that the next build
    // looks up for ids.
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    demo::TreeOptions tree = demo::defaultTree();
    // Only the road file is imported, and its bridge and sign shapes have no models. The new
    // objects need no renderer.
    tree.modelless = {"bridge", "sign"};
    tree.todo = {{"road", "Input\\roads.rnf"}};
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    // Deleting the cache makes the run parse the rewritten tables with the new model-less list
    // instead of the cached ones.
    std::filesystem::remove(dir / "Vudur/Shapes.bin");
    std::string config = dir.read("Kelvane.cfg");
    ASSERT_TRUE(kelvanetest::replaceDisplayMode(config, ""));
    dir.write("Kelvane.cfg", config);
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string said = "ModelManager: no model is loaded, since the renderer did not start (the first asked for: ";
    const size_t at = r.out.find(said);
    EXPECT_NE(at, std::string::npos) << r.out;
    // Searching again from just past the first match must find nothing, so the line is printed
    // once.
    EXPECT_EQ(r.out.find(said, at + 1), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("can't load"), std::string::npos) << r.out;
    // The 3 road objects are all created, even though the earlier scene's modelled shapes could
    // not load.
    EXPECT_NE(r.out.find("\n3 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos) << r.out;
}

TEST(NormalBuild, DumpWordAloneIsAConfigurationName)
{
    TempDir dir;
    dir.write("Config/Persistors.cfg", "");
    dir.write("Config/Localizer.cfg", "");
    // "-dump" with no scene after it is not a mode; it is taken as the configuration's file name.
    ToolRun r = kelvane(dir, {"-dump"});
    EXPECT_EQ(r.out, std::string(kUsage) + kStart +
                         "LoadConfig...\nError: file -dump not load!!!\nError: -dump: the file cannot be read: No "
                         "such file or directory\n");
    EXPECT_EQ(r.exitCode, 3);
}

TEST(NormalBuild, ConfigurationFoundOnlyBesideTheExecutable)
{
    TempDir dir;
    // The tool is copied into a folder of its own, with the whole tree beside it.
    ASSERT_TRUE(demo::writeTree(dir.path() + "/tool", demo::defaultTree()));
    std::filesystem::copy_file(KELVANE_TOOL, dir / "tool/KelvaneD");
    dir.mkdir("elsewhere");
    // A registry of its own: other runs of the tool write "Dir" too.
    dir.mkdir("registry");
    // This setting replaces the one registryFolder made for the process, so both runs here write
    // to a registry of their own.
    setenv("KELVANE_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    auto r = runProcess(dir / "tool/KelvaneD", {"Kelvane.cfg"}, dir / "elsewhere");
    EXPECT_NE(r.out.find("LoadConfig...\n\nProcess file Kelvane.cfg:\n"), std::string::npos) << r.out;
    // The relative "ToDo" files are found after the change of folder.
    EXPECT_NE(r.out.find(sceneLoaded("Input\\region.scn", 5)), std::string::npos) << r.out;
    // The shape tables are read from the working folder before the configuration is looked for:
    // that folder holds none, so no object has a shape and nothing is saved.
    EXPECT_EQ(r.exitCode, 4) << r.out;
    // The shape tables are looked for under the working folder, and the message names that folder
    // in full. "canonical" gives the same resolved path the tool prints.
    EXPECT_NE(r.out.find("Error: none of the 8 object(s) has a shape: Vudur\\ in " +
                         std::filesystem::canonical(dir / "elsewhere").string() +
                         " holds no shape table (no .sht file other than shadows.sht); demo.bsf is not saved\n"),
              std::string::npos)
        << r.out;
    // Exit code 4 means nothing was saved beside the executable.
    EXPECT_FALSE(std::filesystem::exists(dir / "tool/demo.bsf"));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARVEX", 0, KEY_READ, &key), ERROR_SUCCESS);
    // 300 bytes is enough for the canonical folder name this test expects.
    char value[300] = {};
    DWORD size = sizeof value;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Dir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    // The folder stored under "Dir" is the tool's own resolved folder with a trailing "/".
    EXPECT_EQ(std::string(value), std::filesystem::canonical(dir / "tool").string() + "/");
    // The stored size counts the terminating zero, one more than the text's length.
    EXPECT_EQ(size, std::string(value).size() + 1);

    // With the tables in the working folder too, the scene is saved beside the executable.
    dir.write("elsewhere/Vudur/objects.sht", dir.read("tool/Vudur/objects.sht"));
    auto built = runProcess(dir / "tool/KelvaneD", {"Kelvane.cfg"}, dir / "elsewhere");
    // The second run was the last one here that needed this folder.
    unsetenv("KELVANE_REGISTRY_DIR");
    EXPECT_EQ(built.exitCode, 0) << built.out;
    EXPECT_NE(built.out.find("\n8 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos) << built.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "tool/demo.bsf"));
}

TEST(NormalBuild, ObjectsWithoutTerrainSurfaceStop)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    // The tree has no terrain surface, and the earlier result below must survive.
    tree.withLand = false;
    demo::writeTree(dir.path(), tree);
    dir.write("demo.bsf", "earlier scene");
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_NE(r.out.find("InitLand...\nProcess ToDo...\n"), std::string::npos) << r.out;
    // The missing surface is reported only after both imports, once the count of objects to seat
    // is known: 5 + 3 = 8.
    EXPECT_NE(r.out.find(roadLoaded("Input\\roads.rnf", 3) +
                         "Error: no terrain surface (\"landfile2\") to seat 8 objects on\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Reload storage"), std::string::npos);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(dir.read("demo.bsf"), "earlier scene");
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
    // "press any key" is 13 characters. A failed save still ends the output with it, with no line
    // end.
    ASSERT_GE(r.out.size(), 13u);
    EXPECT_EQ(r.out.substr(r.out.size() - 13), "press any key");
    EXPECT_EQ(r.exitCode, 3);
    // The file inside the folder is left as it was.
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
    // All 8 objects matched their saved counterparts by place.
    EXPECT_NE(second.out.find("Fixed objects: 8\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("\n8 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos);
    // Same input and same ids give byte-for-byte the same image.
    EXPECT_EQ(dir.read("demo.bsf"), saved);
}

namespace
{
// The ids of a saved scene image by the x of their placements.
std::map<float, int32_t> idsByX(const std::string& path)
{
    // Keyed by origin x, so two objects with the same x would keep only one id. Callers assert the
    // count to rule that out.
    std::map<float, int32_t> ids;
    misc::MappedFile file;
    // An image that cannot be opened yields an empty map.
    const SceneImageHeader* header = openSceneImage(path.c_str(), file);
    if (!header) return ids;
    // The box matches the ±1,000,000 world box, so no object inside the world is left out of the
    // view.
    SceneImageView view(file, header, Box3(Vector3(-1e6f, -1e6f, -1e6f), Vector3(1e6f, 1e6f, 1e6f)));
    for (int32_t id = view.firstId(); id < view.endId(); ++id)
    {
        std::string shape;
        Position at;
        // Ids without an object are skipped; objectById returns false for them.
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
    // The first build's ids, taken before this image becomes the earlier scene.
    const std::map<float, int32_t> before = idsByX(dir / "demo.bsf");
    ASSERT_EQ(before.size(), 8u);
    ASSERT_EQ(before.count(120.0f), 1u);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");

    // A new placement half a unit from the saved house at x 120, listed before it: both find
    // that house, the first in the list keeps its id and the other gets a fresh one.
    auto& houses = tree.scene[0].groups[0].placements;
    // Placed first in the house group, so it is matched before the saved house at x 120 it stands
    // beside.
    houses.insert(houses.begin(), demo::placeAt(120.5f, 0, 150));
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ToolRun r = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // All 8 saved objects are still matched, and one of them is matched twice.
    EXPECT_NE(r.out.find("Fixed objects: 8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n9 objects in scene\n\n0 objects not created\nOk!\n"), std::string::npos) << r.out;
    const std::map<float, int32_t> after = idsByX(dir / "demo.bsf");
    ASSERT_EQ(after.size(), 9u);
    // The new placement at 120.5, listed first, takes over the saved house's id.
    EXPECT_EQ(after.at(120.5f), before.at(120.0f));
    // With eight saved objects, the house at 120 gets the fresh id, expected to be 9.
    EXPECT_EQ(after.at(120.0f), 9);
    // Every other object keeps exactly the id it had before.
    for (const auto& [x, id] : before)
    {
        if (x == 120.0f) continue;
        EXPECT_EQ(after.at(x), id) << x;
    }
}

// Towers whose origins lie inside the world box and whose footprints reach past it stay at the
// root of the saved tree, where a search that meets them only beyond the box finds them; the
// image that the compact build writes is the one that a build of live objects writes.
TEST(NormalBuild, TowersAcrossTheWorldsEdgeStayAtTheRootOfTheSavedTree)
{
    TempDir dir;
    demo::TreeOptions tree = demo::defaultTree();
    // Each tower's model measures 16 by 30 by 16. A tower only a few units from the edge can
    // therefore reach across it.
    tree.models["tower"] = {16, 30, 16};
    auto& towers = tree.scene[0].groups[1].placements;
    // A grid of 20 by 10 towers: x runs from 995,000 to 995,380 and z from 2,000 to 2,180, in
    // steps of 20. For example, i = 47 is placed at (995,140, 0, 2,080).
    for (int i = 0; i < 200; ++i)
        towers.push_back(demo::placeAt(995000.0f + 20.0f * static_cast<float>(i % 20), 0,
                                       2000.0f + 20.0f * static_cast<float>(i / 20)));
    // Two origins lie 5 units inside the edge at x = ±999,995, and one lies 4 units inside it at z
    // = 999,996. All three are closer to the edge than the tower's 16-unit width.
    const float across[][2] = {{999995, 2500}, {-999995, 2500}, {2500, 999996}};
    for (const auto& at : across) towers.push_back(demo::placeAt(at[0], 0, at[1]));
    ASSERT_TRUE(demo::writeTree(dir.path(), tree));
    ToolRun first = kelvane(dir, {"Kelvane.cfg"});
    ASSERT_EQ(first.exitCode, 0) << first.out;
    const std::map<float, int32_t> ids = idsByX(dir / "demo.bsf");

    misc::MappedFile file;
    const SceneImageHeader* header = openSceneImage((dir / "demo.bsf").c_str(), file);
    ASSERT_NE(header, nullptr);
    const QuadImageNode* root = header->root.get();
    ASSERT_NE(root, nullptr);
    // The 200 clustered towers make the root split into four children, so an item kept at the root
    // was not put into one of them.
    ASSERT_EQ(root->children.size(), 4);
    std::set<int32_t> atRoot;
    // Collects the ids held by the root itself, not by its children.
    for (int32_t i = 0; i < root->items.size(); ++i) atRoot.insert(root->items[i].id.get());
    for (const auto& at : across)
    {
        SCOPED_TRACE(at[0]);
        // Each edge tower's x is unique, so idsByX gives its id.
        ASSERT_EQ(ids.count(at[0]), 1u);
        EXPECT_EQ(atRoot.count(ids.at(at[0])), 1u);
    }

    // Built again over its own image, every object is found at its place and built live.
    const std::string saved = dir.read("demo.bsf");
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    ToolRun second = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_EQ(second.exitCode, 0) << second.out;
    // 8 default objects + 200 grid towers + 3 edge towers = 211, all matched in their own saved
    // image.
    EXPECT_NE(second.out.find("Fixed objects: 211\n"), std::string::npos) << second.out;
    // Built from the same input over its own image, the tower scene writes the same bytes again.
    EXPECT_TRUE(dir.read("demo.bsf") == saved);
}

TEST(Modes, DumpLoadsAnExistingSceneAndFailsOnAMissingOne)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    // The dump mode runs before any configuration is read and prints nothing of its own when the
    // scene is there.
    ToolRun missing = kelvane(dir, {"-dump", "demo.bsf"});
    // With no scene there, dump prints two errors: one from the scene lookup, then one naming both
    // places it tried.
    EXPECT_EQ(missing.out, std::string(kUsage) + kStart +
                               "Error: scene file demo.bsf not found\n"
                               "Error: scene demo.bsf not found: neither VUDUR\\TERRAIN\\SCENES\\demo.bsf nor "
                               "Vudur\\Terrain\\demo.bsf.dmf can be read\n");
    EXPECT_EQ(missing.exitCode, 3);

    // This build makes the scene that dump then reads from the Scenes folder.
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    ToolRun dump = kelvane(dir, {"-dump", "demo.bsf"});
    // A successful dump adds nothing after the start-up lines.
    EXPECT_EQ(dump.out, std::string(kUsage) + kStart);
    EXPECT_EQ(dump.exitCode, 0);
}

TEST(Modes, CheckWithoutHeightIsTheNormalBuild)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    // Four arguments: not the height check; the scene is built and saved, no marker file written.
    ToolRun build = kelvane(dir, {"Kelvane.cfg", "-check", "out.pl2"});
    EXPECT_NE(build.out.find("Save scene demo.bsf...\n\n8 objects in scene\n\n0 objects not created\nOk!\npress any key"),
              std::string::npos)
        << build.out;
    EXPECT_EQ(build.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "demo.bsf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pl2"));

    // Five: the scene is checked in memory and not saved.
    std::filesystem::remove(dir / "demo.bsf");
    // With a height added, the height check runs. It writes out.pl2 and does not save the scene.
    ToolRun check = kelvane(dir, {"Kelvane.cfg", "-check", "out.pl2", "2.5"});
    // The default tree's check ends with exit code 1 here, and it still writes out.pl2.
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_EQ(check.out.find("Save scene"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "demo.bsf"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out.pl2"));
}

TEST(Messages, DataTextsReachTheConsoleAndTheLogAsUtf8)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    registryFolder();
    // A raw run, not tidied, so the shape tables' start-up lines stay in the output.
    auto r = runProcess(KELVANE_TOOL, {"Kelvane.cfg"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    // The shape tables' start-up lines are stored in code page 1251.
    const std::string reading = "\xD0\xA7\xD1\x82\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xD1\x82\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xB8"
                                "\xD1\x86\xD1\x8B";  // "Чтение таблицы"
    EXPECT_NE(r.out.find("Init TypeObjectManager...\n"), std::string::npos);
    EXPECT_NE(r.out.find(reading), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xD7\xF2\xE5\xED\xE8\xE5"), std::string::npos);
    // The log matches the raw console output byte for byte.
    EXPECT_EQ(dir.read("Temp/Error.log"), r.out);
}

TEST(Messages, FailedWritesNameTheFile)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    ASSERT_EQ(kelvane(dir, {"Kelvane.cfg"}).exitCode, 0);
    std::filesystem::copy_file(dir / "demo.bsf", dir / "Vudur/Terrain/Scenes/demo.bsf");
    // 252 letters plus ".sup" make 256 characters, one more than a file name may have, which gives
    // the second reason.
    for (const auto& [name, reason] : {std::pair<std::string, std::string>{"missing/out.sup", "No such file or directory"},
                                       {std::string(252, 's') + ".sup", "File name too long"}})
    {
        SCOPED_TRACE(reason);
        ToolRun sup = kelvane(dir, {"Kelvane.cfg", "-sup", "demo.bsf", name});
        // On a line of its own, not after the progress dots.
        EXPECT_NE(sup.out.find("\nError: " + name + " cannot be created: " + reason + "\n"), std::string::npos)
            << sup.out;
        EXPECT_EQ(sup.exitCode, 3);
    }

    // A folder in place of the scene: the finished image cannot be renamed over it.
    std::filesystem::remove(dir / "demo.bsf");
    // A folder that is not empty stands where the scene should go, so writing the finished image
    // fails with "Is a directory".
    dir.write("demo.bsf/earlier", "earlier scene");
    ToolRun save = kelvane(dir, {"Kelvane.cfg"});
    EXPECT_NE(save.out.find("\nError: Scene demo.bsf not written: demo.bsf cannot be written: Is a directory\n"),
              std::string::npos)
        << save.out;
    EXPECT_EQ(save.exitCode, 3);

    // Long names in missing folders: the reason and the line end after them are printed whole,
    // also when the line is longer than a message buffer.
    std::filesystem::remove_all(dir / "demo.bsf");
    std::string nineFolders;
    // Nine folder names of 250 letters, each followed by "/".
    for (int i = 0; i < 9; ++i) nineFolders += std::string(250, 'a' + i) + "/";
    const std::string cfg = dir.read("Kelvane.cfg");
    // The first name is 8 + 240 + 4 = 252 characters, all in a folder that does not exist. The
    // second is 9 × 251 + 8 = 2,267 characters, longer than a message buffer.
    for (const std::string& longName : {"missing/" + std::string(240, 'a') + ".bsf", nineFolders + "demo.bsf"})
    {
        SCOPED_TRACE(longName.size());
        std::string named = cfg;
        // The text `result = "demo.bsf"` is 19 characters; it is replaced with the long name in
        // quotes.
        named.replace(named.find("result = \"demo.bsf\""), 19, "result = \"" + longName + "\"");
        dir.write("Kelvane.cfg", named);
        ToolRun longSave = kelvane(dir, {"Kelvane.cfg"});
        // Both the reason and the "press any key" after it must appear in full, even when the line
        // is longer than a message buffer.
        EXPECT_NE(longSave.out.find("\nError: Scene " + longName + " not written: " + longName +
                                    " cannot be created: No such file or directory\npress any key"),
                  std::string::npos)
            << longSave.out;
        EXPECT_EQ(longSave.exitCode, 3);
    }
}
