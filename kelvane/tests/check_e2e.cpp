// The height-check mode (-check) run as a process on the demo tree: its lines, exit codes and the
// marker file read back by its byte layout.
#include "kelvane/tests/ConfigEdit.h"
#include "tools/demo/DemoTree.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using testing_support::runProcess;
using testing_support::TempDir;

namespace
{
struct CheckRun
{
    int exitCode;
    std::string out;
};

// Runs the tool with the given arguments in the test's directory and returns its exit code and
// standard output. It fails the calling test when standard error contains "ERROR:", but still
// returns the result so the caller's own checks run too.
CheckRun kelvane(const TempDir& dir, const std::vector<std::string>& args)
{
    // Created on the first call and kept for the rest of the test binary, so every run here points
    // at the same registry directory.
    static TempDir registry;
    // The last argument 1 replaces any value set earlier in this process's environment.
    setenv("KELVANE_REGISTRY_DIR", registry.path().c_str(), 1);
    auto r = runProcess(KELVANE_TOOL, args, dir.path());
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    return {r.exitCode, r.out};
}

// What the tool prints after the objects are made.
std::string afterCreation(const std::string& out)
{
    // When the mark is missing, the result is empty, so a comparison against the expected text
    // fails and prints the whole output.
    const std::string mark = "Fixed objects: 0\n";
    const size_t at = out.find(mark);
    return at == std::string::npos ? std::string() : out.substr(at + mark.size());
}

// Colour is the raw 32-bit word of the record. The point count is summed over all point entries.
// x, y and z come from the last point entry that has a position.
struct Marker
{
    std::string label;
    uint32_t colour = 0;
    int pointCount = 0;
    float x = 0, y = 0, z = 0;
};

// Reads 4 bytes at the offset in the host's byte order. It returns 0 when the bytes would run past
// the end, and callers treat 0 as no link.
int32_t word(const std::string& bytes, size_t at)
{
    int32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The records of a marker file in file order; every link is checked to stay inside the file.
std::vector<Marker> readMarkers(const std::string& bytes)
{
    std::vector<Marker> markers;
    // A marker file starts with the magic "pl2 " and needs at least 12 bytes, since the link to
    // the first record is the word at offset 8.
    if (bytes.size() < 12 || bytes.compare(0, 4, "pl2 ") != 0)
    {
        ADD_FAILURE() << "no marker header";
        return markers;
    }
    // Links are relative to the field that holds them. A field at 8 holding 16 points to byte 24.
    // A stored 0 means null. A target outside (0, size) fails the test and also yields 0, which
    // ends whichever walk used it.
    auto follow = [&](size_t field) -> size_t {
        const int64_t target = static_cast<int64_t>(field) + word(bytes, field);
        if (word(bytes, field) == 0) return 0;
        EXPECT_TRUE(target > 0 && target < static_cast<int64_t>(bytes.size())) << field;
        return target > 0 && target < static_cast<int64_t>(bytes.size()) ? static_cast<size_t>(target) : 0;
    };
    // A record holds a label link at +0, the colour at +4, a first-point link at +8 and a
    // next-record link at +12. The 64-record cap stops a chain that loops back on itself.
    for (size_t record = follow(8); record != 0 && markers.size() < 64; record = follow(record + 12))
    {
        Marker m;
        const size_t label = follow(record);
        // The label is read up to its terminating NUL; std::string's own trailing NUL bounds a
        // label that reaches the end of the file.
        m.label = label ? std::string(bytes.c_str() + label) : std::string();
        m.colour = static_cast<uint32_t>(word(bytes, record + 4));
        // A point entry holds a count at +0, a position link at +4 and a next-point link at +8.
        for (size_t point = follow(record + 8); point != 0; point = follow(point + 8))
        {
            m.pointCount += word(bytes, point);
            const size_t position = follow(point + 4);
            // An entry without a position still adds its count but leaves the coordinates as they
            // were.
            if (!position) continue;
            std::memcpy(&m.x, bytes.data() + position, 4);
            std::memcpy(&m.y, bytes.data() + position + 4, 4);
            std::memcpy(&m.z, bytes.data() + position + 8, 4);
        }
        markers.push_back(m);
    }
    return markers;
}
} // namespace

// The demo terrain lies at 10; the bridge's base is placed at 25 and the tower's at 0, houses
// stand on the ground and signs have no model.
TEST(HeightCheckMode, MarksTheFloatingAndTheSunkObject)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));

    // Exit code 1 means the check found errors. The bridge stands 15 above the terrain, which
    // passes the 0.5 threshold.
    CheckRun above = kelvane(dir, {"Kelvane.cfg", "-check", "above.pl2", "0.5"});
    EXPECT_EQ(above.exitCode, 1) << above.out;
    EXPECT_EQ(above.out.find("ModelManager: can't find"), std::string::npos) << above.out;
    // The two signs are reported as not checked rather than as errors.
    EXPECT_EQ(afterCreation(above.out), "Check Scene Heigth\n\nErrors: 1\n"
                                        "Not checked: 2 object(s): shape SIGN has no model\n"
                                        "Not checked: 2 object(s) in all\n");
    EXPECT_EQ(above.out.find("Save scene"), std::string::npos);
    std::vector<Marker> markers = readMarkers(dir.read("above.pl2"));
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].label, "BRIDGE: plus 15");
    EXPECT_EQ(markers[0].colour, 0xff0000u);
    EXPECT_EQ(markers[0].pointCount, 1);
    // A corner of the bridge's 60 by 12 footprint around (50, 0), on its base plane.
    EXPECT_FLOAT_EQ(markers[0].y, 25.0f);
    // The corner can be any of the four, so only distances are checked: half of 60 is 30 along x
    // and half of 12 is 6 along z.
    EXPECT_FLOAT_EQ(std::fabs(markers[0].x - 50.0f), 30.0f);
    EXPECT_FLOAT_EQ(std::fabs(markers[0].z), 6.0f);

    // Below, with the markers at the objects' origins; "-showpos" in any case.
    CheckRun below = kelvane(dir, {"Kelvane.cfg", "-check", "below.pl2", "-0.5", "-ShowPos"});
    EXPECT_EQ(below.exitCode, 1) << below.out;
    markers = readMarkers(dir.read("below.pl2"));
    ASSERT_EQ(markers.size(), 1u) << below.out;
    EXPECT_EQ(markers[0].label, "TOWER: minus -10");
    // Sunk markers are blue, while floating ones are red.
    EXPECT_EQ(markers[0].colour, 0x0000ffu);
    EXPECT_FLOAT_EQ(markers[0].x, 140.0f);
    EXPECT_FLOAT_EQ(markers[0].y, 0.0f);
    EXPECT_FLOAT_EQ(markers[0].z, 260.0f);

    // Threshold 0 above: the bridge alone; the houses stand exactly on the ground.
    CheckRun zero = kelvane(dir, {"Kelvane.cfg", "-check", "zero.pl2", "0"});
    // A difference of exactly 0 is not counted, so houses on the ground add no marker.
    EXPECT_EQ(readMarkers(dir.read("zero.pl2")).size(), 1u) << zero.out;
}

TEST(HeightCheckMode, BadArgumentsFailBeforeAnythingIsBuilt)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    };
    // Unreadable heights exit with 2. A marker file that cannot be created exits with 3. Even
    // 1e400, past a double's range, gets the float-range message. The long name is 252 + 4 = 256
    // characters.
    const std::vector<Case> cases = {
        {"height not a number", {"Kelvane.cfg", "-check", "out.pl2", "high"}, 2, "Error: the height high is not a number\n"},
        {"height with trailing text", {"Kelvane.cfg", "-check", "out.pl2", "2m"}, 2, "Error: the height 2m is not a number\n"},
        {"height past a float's range", {"Kelvane.cfg", "-check", "out.pl2", "1e40"}, 2,
         "Error: the height 1e40 is out of a float's range (-3.40282e+38 to 3.40282e+38)\n"},
        {"height below a float's range", {"Kelvane.cfg", "-check", "out.pl2", "-1e40"}, 2,
         "Error: the height -1e40 is out of a float's range (-3.40282e+38 to 3.40282e+38)\n"},
        {"height past a double's range", {"Kelvane.cfg", "-check", "out.pl2", "1e400"}, 2,
         "Error: the height 1e400 is out of a float's range (-3.40282e+38 to 3.40282e+38)\n"},
        {"infinite height", {"Kelvane.cfg", "-check", "out.pl2", "-inf"}, 2, "Error: the height -inf is infinite\n"},
        {"height NaN", {"Kelvane.cfg", "-check", "out.pl2", "nan"}, 2, "Error: the height nan is not a number\n"},
        {"marker name too long", {"Kelvane.cfg", "-check", std::string(252, 'm') + ".pl2", "1"}, 3,
         "\nError: " + std::string(252, 'm') + ".pl2 cannot be created: File name too long\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CheckRun r = kelvane(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        // Neither the marker file nor demo.bsf may appear, so a failing argument stops the run
        // before any output is made.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.pl2"));
        EXPECT_FALSE(std::filesystem::exists(dir / "demo.bsf"));
    }
}

// Without a renderer no model could be walked: the check says so instead of writing a clean file.
TEST(HeightCheckMode, WithoutTheRendererItFailsAndWritesNothing)
{
    TempDir dir;
    ASSERT_TRUE(demo::writeTree(dir.path(), demo::defaultTree()));
    std::string config = dir.read("Kelvane.cfg");
    // With the display mode emptied, the renderer does not start.
    ASSERT_TRUE(kelvanetest::replaceDisplayMode(config, ""));
    dir.write("Kelvane.cfg", config);
    CheckRun r = kelvane(dir, {"Kelvane.cfg", "-check", "out.pl2", "1"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find("Error: the height check needs the renderer, which did not start; out.pl2 is not written\n"),
              std::string::npos)
        << r.out;
    // The check itself never begins, so its heading is absent.
    EXPECT_EQ(r.out.find("Check Scene Heigth"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pl2"));
}
