// The scene-file and road-network-file readers: imports, links and every kind of damaged file.
#include "KelvaneTestSupport.h"

#include "image/include/error.h"
#include "kelvane/Source/RoadnetworkFile.h"
#include "kelvane/Source/SceneFile.h"
#include "kelvane/Source/SceneIndex.h"
#include "tools/demo/Encoders.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

using kelvane::RoadnetworkFile;
using kelvane::SceneFile;
using testing_support::TempDir;

namespace
{
// Copies the raw bytes of value into bytes at offset at, in host byte order. A failing ASSERT_LE
// returns from poke alone, so the caller goes on with its bytes unchanged and the test is only
// marked failed.
template <class T>
void poke(std::string& bytes, size_t at, T value)
{
    ASSERT_LE(at + sizeof(T), bytes.size());
    std::memcpy(&bytes[at], &value, sizeof(T));
}

// Has no bounds check, so the caller must keep at + sizeof(T) within bytes. memcpy reads fields at
// unaligned offsets such as 18 without a misaligned load.
template <class T>
T peek(const std::string& bytes, size_t at)
{
    T value;
    std::memcpy(&value, &bytes[at], sizeof(T));
    return value;
}

// Two squares: the first, keyed (-3, 7), holds three groups, and its "empty" group adds nothing;
// the second keeps the encoder's default key. That gives 2 + 0 + 1 + 1 = 4 placements, which the
// import test counts.
std::string sceneBytes()
{
    demo::SceneSquare a;
    a.x = -3;
    a.z = 7;
    a.groups.push_back({"house", {demo::placeAt(1, 2, 3), demo::placeAt(10, 0, 20)}});
    a.groups.push_back({"empty", {}});
    a.groups.push_back({"tower", {demo::placeAt(5, 0, 5)}});
    demo::SceneSquare b;
    b.groups.push_back({"house", {demo::placeAt(100, 0, 100)}});
    return demo::encodeSceneFile({a, b});
}

// A named network with two scene items at distinct places. The file's single road, crossroad and
// square come from the encoder, since only the name and items are set here.
demo::RoadNetwork network()
{
    demo::RoadNetwork n;
    n.name = "Road-12.bin";
    n.items = {{"bridge", demo::placeAt(50, 0, 0)}, {"sign", demo::placeAt(0, 0, 10)}};
    return n;
}

// One corruption case, which mutates a copy of a good file.
struct Damage
{
    // Label shown through SCOPED_TRACE, so a failure names its case.
    const char* name;
    std::function<void(std::string&)> apply;
    // Matched as a substring with strstr, so the wording around it is free.
    const char* expected;  // a piece of the error text
};
} // namespace

TEST(SceneFile, ImportsEveryPlacementWithItsGroupName)
{
    TempDir dir;
    dir.write("a.scn", sceneBytes());
    kelvanetest::ScopedRegistry registry;
    kelvanetest::FakeObjectManager manager;
    lLandObject standing;
    standing.init(nullptr, Position(), 1, 0);
    // The standing object sits at (10.5, 20.5), so only the placement at (10, 0, 20) falls near
    // it; the other three keep the id -1.
    manager.standing.push_back({{10.5f, 20.5f}, &standing});

    SceneFile file;
    ASSERT_TRUE(file.open(std::string(dir / "a.scn").c_str()));
    // entryCount counts squares, not placements; entry(i) keeps each square's key as stored.
    EXPECT_EQ(file.entryCount(), 2);
    EXPECT_EQ(file.entry(0).x, -3);
    EXPECT_EQ(file.entry(0).z, 7);
    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    // import returns the number of placements it appended; a scene file yields no links.
    EXPECT_EQ(file.import(&manager, objects, links, errors), 4);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(errors.empty());

    std::vector<std::string> names;
    std::vector<int32_t> ids;
    for (const auto& e : objects)
    {
        names.push_back(e.shapeName);
        ids.push_back(e.id);
    }
    // Objects come square by square and, within a square, group by group; the "empty" group leaves
    // no trace.
    EXPECT_EQ(names, (std::vector<std::string>{"house", "house", "tower", "house"}));
    // Only the placement within 1 of the standing object takes its id.
    EXPECT_EQ(ids, (std::vector<int32_t>{-1, standing.getId(), -1, -1}));
    // A positive id keeps the matched entry apart from the -1 that unmatched placements carry.
    EXPECT_GT(standing.getId(), 0);
    // placeAt(1, 2, 3) puts 2 in origin.y, and its X axis has x = 1.
    EXPECT_EQ(objects.front().placement.origin.y, 2.0f);
    EXPECT_EQ(objects.front().placement.X.x, 1.0f);
}

// A file of zero squares opens and imports 0 even with a null manager. A missing file makes open
// return false rather than throw, unlike the damaged files below.
TEST(SceneFile, EmptyFileOfNoSquaresAndMissingFile)
{
    TempDir dir;
    dir.write("none.scn", demo::encodeSceneFile({}));
    SceneFile file;
    ASSERT_TRUE(file.open(std::string(dir / "none.scn").c_str()));
    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    EXPECT_EQ(file.import(nullptr, objects, links, errors), 0);
    EXPECT_FALSE(file.open(std::string(dir / "absent.scn").c_str()));
    EXPECT_FALSE(file.isOpen());
}

TEST(SceneFile, DamagedFilesAreRejectedNamingRecordAndFile)
{
    // Offsets in sceneBytes(): header 8 + 2 squares; square 0 at 16 with 3 groups; group 0 at 36.
    const std::string good = sceneBytes();
    // Pins the encoder's layout first, so that a change in it fails here instead of poking the
    // wrong bytes. Square offsets are absolute: square 0 at 16, square 1 at 288.
    ASSERT_EQ(peek<int32_t>(good, 8), 16);
    ASSERT_EQ(peek<int32_t>(good, 12), 288);
    // At square + 4 lies the group count (3) and at square + 8 the first group offset, 20,
    // relative to the square: 16 + 20 = 36.
    ASSERT_EQ(peek<int32_t>(good, 16 + 8), 20);
    // Square 1's group offset is 12, so its group lies at 288 + 12 = 300.
    ASSERT_EQ(peek<int32_t>(good, 288 + 8), 12);
    // A group is a 32-byte name, a count at +32, then 48-byte placements. The count 0x40000000
    // needs 2^32 bytes of offsets, a size that wraps to 0 in 32 bits. "Group reached from two
    // squares" uses the relative offset 36 - 288 to point square 1 back at 36.
    const std::vector<Damage> cases = {
        {"short header", [](std::string& b) { b.resize(6); }, "SceneFileHeader"},
        {"negative square count", [](std::string& b) { poke<int32_t>(b, 4, -1); }, "SceneFileHeader"},
        {"square count past the end", [](std::string& b) { poke<int32_t>(b, 4, 0x40000000); }, "SceneFileHeader"},
        {"square offset past the end", [](std::string& b) { poke<int32_t>(b, 8, 1 << 30); }, "SceneFileSquare"},
        {"negative square offset", [](std::string& b) { poke<int32_t>(b, 8, -16); }, "SceneFileSquare"},
        {"group count past the end", [](std::string& b) { poke<int32_t>(b, 20, 100000); }, "SceneFileSquare"},
        {"group offset outside", [](std::string& b) { poke<int32_t>(b, 24, 0x7FFFFFF0); }, "SceneFileGroup"},
        {"placement count too large", [](std::string& b) { poke<int32_t>(b, 36 + 32, 1000); }, "SceneFileGroup"},
        {"negative placement count", [](std::string& b) { poke<int32_t>(b, 36 + 32, -2); }, "SceneFileGroup"},
        {"name without its end", [](std::string& b) { std::memset(&b[36], 'x', 32); }, "SceneFileGroup"},
        {"cut in the last placement", [](std::string& b) { b.resize(b.size() - 4); }, "SceneFileGroup"},
        // Square 1 at 288 holds one group, at 300.
        {"square listed twice", [](std::string& b) { poke<int32_t>(b, 12, 16); }, "SceneFileSquare at 16 reached twice"},
        {"group listed twice by its square", [](std::string& b) { poke<int32_t>(b, 16 + 12, 20); },
         "SceneFileGroup at 36 reached twice"},
        {"group reached from two squares", [](std::string& b) { poke<int32_t>(b, 288 + 8, 36 - 288); },
         "SceneFileGroup at 36 reached twice"},
    };
    // Each case damages a fresh copy in its own TempDir. open must throw misc::error naming both
    // the record type and the file; returning without a throw counts as a failure.
    for (const Damage& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string bytes = good;
        c.apply(bytes);
        dir.write("bad.scn", bytes);
        SceneFile file;
        try
        {
            file.open(std::string(dir / "bad.scn").c_str());
            ADD_FAILURE() << "opened";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::strstr(e.message(), c.expected), nullptr) << e.message();
            EXPECT_NE(std::strstr(e.message(), "bad.scn"), nullptr) << e.message();
        }
        // After the throw, the object must not be left half-open.
        EXPECT_FALSE(file.isOpen());
    }
}

TEST(RoadnetworkFile, ImportsSceneItemsEachLinkedToTheFile)
{
    TempDir dir;
    dir.write("r.rnf", demo::encodeRoadNetworkFile(network()));
    RoadnetworkFile file;
    ASSERT_TRUE(file.open(std::string(dir / "r.rnf").c_str()));
    EXPECT_EQ(file.networkName(), "Road-12.bin");
    // The cases in BaseNames fit the leading run of letters, upper-cased.
    EXPECT_EQ(file.baseName(), "ROAD");
    EXPECT_EQ(file.roadCount(), 1);
    EXPECT_EQ(file.crossroadCount(), 1);
    EXPECT_EQ(file.squareCount(), 1);
    EXPECT_EQ(file.sceneItemCount(), 2);

    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    // Each scene item gives one object and one link, even with a null manager.
    EXPECT_EQ(file.import(nullptr, objects, links, errors), 2);
    ASSERT_EQ(objects.size(), 2u);
    ASSERT_EQ(links.size(), 2u);
    auto entry = objects.begin();
    // Links follow the objects in order: first is the object (kind 0), second names the network
    // file (kind 1) with no entry pointer.
    for (const SceneLink& link : links)
    {
        EXPECT_EQ(link.first.kind, 0);
        EXPECT_EQ(link.first.entry, &*entry);
        EXPECT_EQ(link.second.kind, 1);
        EXPECT_EQ(link.second.name, "Road-12.bin");
        EXPECT_EQ(link.second.entry, nullptr);
        ++entry;
    }
    EXPECT_EQ(objects.front().shapeName, "bridge");
    EXPECT_EQ(objects.front().placement.origin.x, 50.0f);
    // With no manager there is nothing to match, so the id stays -1.
    EXPECT_EQ(objects.front().id, -1);
}

TEST(RoadnetworkFile, BaseNames)
{
    struct Case
    {
        const char* name;
        const char* base;
    };
    // The empty name gives an empty base; withRoad = false leaves the file without a road, and it
    // still opens.
    for (const Case& c : {Case{"Road-12.bin", "ROAD"}, Case{"abc", "ABC"}, Case{"rail.v2-x", "RAIL"}, Case{"", ""}})
    {
        SCOPED_TRACE(c.name);
        demo::RoadNetwork n;
        n.name = c.name;
        n.withRoad = false;
        TempDir dir;
        dir.write("r.rnf", demo::encodeRoadNetworkFile(n));
        RoadnetworkFile file;
        ASSERT_TRUE(file.open(std::string(dir / "r.rnf").c_str()));
        EXPECT_EQ(file.baseName(), c.base);
    }
}

TEST(RoadnetworkFile, SectionEntryOfZeroLeavesTheSlotEmpty)
{
    std::string bytes = demo::encodeRoadNetworkFile(network());
    // The header word at 8 is the roads section's offset; a section starts with its count, so
    // roads + 4 is the first road entry.
    int32_t roads = peek<int32_t>(bytes, 8);
    // An entry of 0 is taken as "no record", not as an offset into the header: the count stays 1,
    // road(0) reads 0 and open succeeds. The crossroad is untouched.
    poke<int32_t>(bytes, roads + 4, 0);
    TempDir dir;
    dir.write("r.rnf", bytes);
    RoadnetworkFile file;
    ASSERT_TRUE(file.open(std::string(dir / "r.rnf").c_str()));
    EXPECT_EQ(file.roadCount(), 1);
    EXPECT_EQ(file.road(0), 0u);
    EXPECT_NE(file.crossroad(0), 0u);
}

TEST(RoadnetworkFile, HeaderStripsCentreLinesAndStripPointCounts)
{
    std::string bytes = demo::encodeRoadNetworkFile(network());
    // The road's absolute offset, read through the roads section's first entry.
    const int32_t roadAt = peek<int32_t>(bytes, peek<int32_t>(bytes, 8) + 4);
    // The code reads the strip table 128 bytes past the road, with the strip offset as its first
    // word and the centre-line offset as its second.
    const int32_t stripTable = roadAt + 64 + 64, stripAt = peek<int32_t>(bytes, stripTable);
    const int32_t lineAt = peek<int32_t>(bytes, stripTable + 4);
    // Fewer vertices than stored: the counts come from the record, not from the array.
    poke<int32_t>(bytes, stripAt + 8, 3);
    TempDir dir;
    dir.write("r.rnf", bytes);
    RoadnetworkFile file;
    ASSERT_TRUE(file.open(std::string(dir / "r.rnf").c_str()));

    // The header accessor returns the stored section offsets, which the code compares word for
    // word with the bytes at 8, 16 and 20.
    const RoadnetworkFile::Header h = file.header();
    EXPECT_EQ(h.kind, 0);
    EXPECT_STREQ(h.networkName, "Road-12.bin");
    EXPECT_EQ(h.roadsSection, peek<int32_t>(bytes, 8));
    EXPECT_EQ(h.squaresSection, peek<int32_t>(bytes, 16));
    EXPECT_EQ(h.sceneSection, peek<int32_t>(bytes, 20));

    // The strip's fields come back as stored: the vertex count at +8 (3 after the poke) and the
    // triangle offset at +68.
    const RoadnetworkFile::Strip st = file.strip(stripAt);
    EXPECT_EQ(st.vertexCount, 3);
    EXPECT_EQ(st.triangleCount, 2);
    EXPECT_EQ(st.road, 0);
    EXPECT_EQ(st.vertices, 72);
    EXPECT_EQ(st.triangles, peek<int32_t>(bytes, stripAt + 68));
    const RoadnetworkFile::CenterLine line = file.centerLine(lineAt);
    EXPECT_EQ(line.pointCount, 2);
    EXPECT_EQ(line.points, 56);

    // Both counts take the vertex count from the strip record, so both read 3 after the poke.
    EXPECT_EQ(file.countStripPoints(RoadnetworkFile::SquareRecord{file.square(0)}), 3);
    EXPECT_EQ(file.countStripPoints(RoadnetworkFile::RoadRecord{file.road(0)}), 3);

    // A record that starts 8 bytes before the end cannot fit, so the accessors check the offset on
    // every call, not only at open, and throw naming the record and the file.
    const int64_t past = static_cast<int64_t>(bytes.size()) - 8;
    for (const char* record : {"Strip", "CenterLine"})
    {
        SCOPED_TRACE(record);
        try
        {
            if (std::strcmp(record, "Strip") == 0)
                file.strip(past);
            else
                file.centerLine(past);
            ADD_FAILURE() << "no error";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::strstr(e.message(), record), nullptr) << e.message();
            EXPECT_NE(std::strstr(e.message(), "r.rnf"), nullptr) << e.message();
        }
    }

    // A strip entry of 0 lists no strip: the road counts none, the square still its own.
    poke<int32_t>(bytes, stripTable, 0);
    // The same object opens again and must take the rewritten bytes.
    dir.write("r.rnf", bytes);
    ASSERT_TRUE(file.open(std::string(dir / "r.rnf").c_str()));
    EXPECT_EQ(file.countStripPoints(RoadnetworkFile::RoadRecord{file.road(0)}), 0);
    EXPECT_EQ(file.countStripPoints(RoadnetworkFile::SquareRecord{file.square(0)}), 3);
}

TEST(RoadnetworkFile, DamagedFilesAreRejectedNamingRecordAndFile)
{
    const std::string good = demo::encodeRoadNetworkFile(network());
    // Header words at 8, 12, 16 and 20 give the roads, crossroads, squares and scene sections;
    // record(which) reads a section's first entry.
    auto section = [&good](int which) { return peek<int32_t>(good, 8 + 4 * which); };
    auto record = [&](int which) { return peek<int32_t>(good, section(which) + 4); };
    const int32_t road = record(0);
    // Strip and centre-line offsets in a road's table are absolute, so they are poked as file
    // positions.
    const int32_t strip = peek<int32_t>(good, road + 64 + 64);
    const int32_t line = peek<int32_t>(good, road + 64 + 64 + 4);
    // In a square, a u16 strip count sits at +8 and the strip offsets start at +14, so +18 is its
    // second strip entry.
    const int32_t square = record(2);
    // The header ends after a 128-byte network name at 24, that is at 152, so 100 bytes is short.
    // The triangle offset is relative to its strip: strip + (-strip - 8) = -8, before the start of
    // the file. A square's bad strip offset is reported as Strip, so the squares' strips are
    // checked at open.
    const std::vector<Damage> cases = {
        {"short header", [](std::string& b) { b.resize(100); }, "RoadNetFileHeader"},
        {"network name without its end", [](std::string& b) { std::memset(&b[24], 'n', 128); }, "RoadNetFileHeader"},
        {"roads section outside", [](std::string& b) { poke<int32_t>(b, 8, -4); }, "RoadsSection"},
        {"crossroads count past the end",
         [&](std::string& b) { poke<int32_t>(b, section(1), 0x20000000); }, "CrossroadsSection"},
        {"squares section outside", [](std::string& b) { poke<int32_t>(b, 16, 0x7FFFFFFF); }, "SqrLinksSection"},
        {"scene items past the end", [&](std::string& b) { poke<int32_t>(b, section(3), 50); }, "SceneSection"},
        {"scene item name without its end",
         [&](std::string& b) { std::memset(&b[section(3) + 4], 's', 32); }, "SceneSectionItem"},
        {"road outside", [&](std::string& b) { poke<int32_t>(b, section(0) + 4, int32_t(b.size()) - 10); }, "Road"},
        {"crossroad outside", [&](std::string& b) { poke<int32_t>(b, section(1) + 4, int32_t(b.size())); }, "Crossroad"},
        {"square outside", [&](std::string& b) { poke<int32_t>(b, section(2) + 4, int32_t(b.size()) - 13); }, "Square"},
        {"road segments past the end", [&](std::string& b) { poke<int32_t>(b, road, 1 << 24); }, "Road"},
        {"negative strip count", [&](std::string& b) { poke<int32_t>(b, road + 4, -1); }, "Road"},
        {"road name without its end", [&](std::string& b) { std::memset(&b[road + 12], 'r', 32); }, "Road"},
        {"strip vertices past the end", [&](std::string& b) { poke<int32_t>(b, strip + 8, 100000); }, "Strip"},
        {"strip triangles outside", [&](std::string& b) { poke<int32_t>(b, strip + 68, -strip - 8); }, "Strip"},
        {"centre line points past the end", [&](std::string& b) { poke<int32_t>(b, line, 1000); }, "CenterLine"},
        {"square strip array past the end", [&](std::string& b) { poke<uint16_t>(b, square + 8, 60000); }, "Square"},
        {"square strip outside", [&](std::string& b) { poke<int32_t>(b, square + 18, 0x10000000); }, "Strip"},
    };
    for (const Damage& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string bytes = good;
        c.apply(bytes);
        dir.write("bad.rnf", bytes);
        RoadnetworkFile file;
        try
        {
            file.open(std::string(dir / "bad.rnf").c_str());
            ADD_FAILURE() << "opened";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::strstr(e.message(), c.expected), nullptr) << e.message();
            EXPECT_NE(std::strstr(e.message(), "bad.rnf"), nullptr) << e.message();
        }
        // A refused open also leaves the counts at zero, not the partly read values.
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.sceneItemCount(), 0);
    }
}

namespace
{
// Little-endian bytes appended field by field.
struct Bytes
{
    std::string b;
    // The offset where the next appended field will land, used to lay out absolute offsets.
    size_t at() const { return b.size(); }
    // Appends in host byte order, like poke.
    void i32(int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
    void u16(uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); }
    void i16(int16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); }
    // Zero-pads the text to size bytes; a text of size or more characters is cut and keeps no
    // terminating zero.
    void name(const char* text, size_t size)
    {
        std::string field(text);
        field.resize(size, '\0');
        b += field;
    }
    void zeros(size_t n) { b.append(n, '\0'); }
};

// Uses the steady clock, so a wall-clock change cannot skew the time limits.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST(SceneFile, RecordsReachedTwiceOrSharingBytesDamageTheFile)
{
    // Each file would yield far more placements than its bytes hold if its records were read
    // each time they are reached.
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    std::vector<Case> cases;
    {
        // 4 KB: 350 square offsets to one square, whose 350 group offsets lead to one group of 25
        // placements: 3.06 million objects.
        const int32_t n = 350;
        Bytes f;
        f.i32(0);
        f.i32(n);
        // Header 8 bytes plus 350 offsets: the square lands at 8 + 1400 = 1408.
        const int32_t square = 8 + 4 * n;
        for (int32_t i = 0; i < n; ++i) f.i32(square);
        f.i16(1);
        f.i16(2);
        f.i32(n);
        // The group offset 1408 is relative to the square, so the group lies at 1408 + 1408 =
        // 2816, as the expected message says. 350 × 350 × 25 = 3,062,500 placements.
        for (int32_t j = 0; j < n; ++j) f.i32(8 + 4 * n);
        f.name("house", 32);
        f.i32(25);
        f.zeros(25 * 48);
        cases.push_back({"square listed 350 times, group 350 times", f.b, "SceneFileGroup at 2816 reached twice"});
        // The square listing its group once: the square is still listed 350 times.
        std::memcpy(&f.b[square + 4], "\x01\x00\x00\x00", 4);
        cases.push_back({"square listed 350 times", f.b, "SceneFileSquare at 1408 reached twice"});
    }
    {
        // 60 KB: 6000 groups a word apart in a run of words 256 (a name "" and a count of 256),
        // each claiming 256 placements of the same bytes, 1.5 million in all.
        const int32_t groups = 6000;
        Bytes f;
        f.i32(0);
        f.i32(1);
        // The only square at 12, keyed (0, 0).
        f.i32(12);
        f.i16(0);
        f.i16(0);
        f.i32(groups);
        // Relative to the square at 12, group j lies at 12 + 24008 + 4j: 24020, 24024 and so on,
        // which the expected message names.
        const int32_t first = 8 + 4 * groups;  // from the square
        for (int32_t j = 0; j < groups; ++j) f.i32(first + 4 * j);
        while (f.b.size() < size_t(12 + first + 4 * groups + 36 + 48 * 256)) f.i32(256);
        cases.push_back({"groups a word apart", f.b, "SceneFileGroup at 24024 overlaps SceneFileGroup at 24020"});
    }
    {
        // The square at 0 over the header, and its group at 0 over both.
        Bytes f;
        f.i32(0);
        f.i32(1);
        // Square offset 0: the square's count word reads 1 and its group offset 0, so both records
        // lie over the header.
        f.i32(0);
        f.zeros(24);
        cases.push_back({"records over the header", f.b, "overlaps SceneFileHeader at 0"});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("shared.scn", c.bytes);
        const auto start = std::chrono::steady_clock::now();
        SceneFile file;
        try
        {
            file.open(std::string(dir / "shared.scn").c_str());
            ADD_FAILURE() << "opened";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::strstr(e.message(), c.expected), nullptr) << e.message();
            EXPECT_NE(std::strstr(e.message(), "shared.scn"), nullptr) << e.message();
        }
        // The time limit shows that repeated reaches are caught without walking them all.
        EXPECT_LT(secondsSince(start), 2.0);
        EXPECT_FALSE(file.isOpen());
        // A refused file keeps no squares.
        EXPECT_EQ(file.entryCount(), 0);
    }

    // Records that touch without sharing a byte, and squares of one key, are fine.
    demo::SceneSquare a;
    a.groups.push_back({"house", {demo::placeAt(1, 0, 1)}});
    a.groups.push_back({"empty", {}});
    TempDir dir;
    // The encoder lays the three squares back to back, so records touch without overlapping. All
    // three share the default key, and each adds one placement: 3.
    dir.write("apart.scn", demo::encodeSceneFile({a, a, a}));
    SceneFile file;
    ASSERT_TRUE(file.open(std::string(dir / "apart.scn").c_str()));
    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    EXPECT_EQ(file.import(nullptr, objects, links, errors), 3);
}

TEST(RoadnetworkFile, SharedRecordsAreCheckedOnce)
{
    // Every road entry lists one road and every square entry one square; both list one strip
    // 16000 times: 512 million references in 256 KB.
    const int32_t count = 16000;
    Bytes f;
    // A zeroed 152-byte header, followed by its name and, below, the four section offsets.
    f.zeros(152);
    auto setHeader = [&f](size_t at, int32_t v) { std::memcpy(&f.b[at], &v, 4); };
    std::memcpy(&f.b[24], "shared", 6);
    const int32_t roads = static_cast<int32_t>(f.at());
    // Roads section: a count, then 16000 entries, all naming this one road.
    const int32_t road = roads + 4 + 4 * count;
    // The road is 64 bytes (zero segments, strip count 16000, a 32-byte name) plus 16000 strip
    // offsets; the crossroads section holds a count of 0.
    const int32_t crossroads = road + 64 + 4 * count;
    const int32_t squares = crossroads + 4;
    const int32_t square = squares + 4 + 4 * count;
    // The square is 14 bytes with its u16 strip count at +8, then 16000 strip offsets; the scene
    // section holds a count of 0.
    const int32_t scene = square + 14 + 4 * count;
    // One 72-byte all-zero strip, which every table entry names: 2 × 16000 × 16000 = 512 million
    // references.
    const int32_t strip = scene + 4;
    setHeader(8, roads);
    setHeader(12, crossroads);
    setHeader(16, squares);
    setHeader(20, scene);
    f.i32(count);
    for (int32_t i = 0; i < count; ++i) f.i32(road);
    // Each ASSERT_EQ checks the offset arithmetic against the bytes actually appended.
    ASSERT_EQ(f.at(), size_t(road));
    f.i32(0);
    f.i32(count);
    f.i32(0);
    f.name("road", 32);
    f.zeros(20);
    for (int32_t i = 0; i < count; ++i) f.i32(strip);
    ASSERT_EQ(f.at(), size_t(crossroads));
    f.i32(0);
    f.i32(count);
    for (int32_t i = 0; i < count; ++i) f.i32(square);
    ASSERT_EQ(f.at(), size_t(square));
    f.i32(0);
    f.u16(0);
    f.u16(0);
    f.u16(static_cast<uint16_t>(count));
    f.zeros(4);
    for (int32_t i = 0; i < count; ++i) f.i32(strip);
    ASSERT_EQ(f.at(), size_t(scene));
    f.i32(0);
    f.zeros(72);
    TempDir dir;
    dir.write("shared.rnf", f.b);

    const auto start = std::chrono::steady_clock::now();
    RoadnetworkFile file;
    ASSERT_TRUE(file.open(std::string(dir / "shared.rnf").c_str()));
    // Opens within the limit only if a record reached again is not checked again.
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(file.roadCount(), count);
    EXPECT_EQ(file.road(count - 1), uint32_t(road));
    EXPECT_EQ(file.squareCount(), count);
    EXPECT_EQ(file.square(count - 1), uint32_t(square));

    // The one strip is still checked: past the end, it fails the open.
    std::memcpy(&f.b[strip + 8], &count, 4);
    dir.write("bad.rnf", f.b);
    RoadnetworkFile bad;
    try
    {
        bad.open(std::string(dir / "bad.rnf").c_str());
        ADD_FAILURE() << "opened";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::strstr(e.message(), "Strip"), nullptr) << e.message();
    }
}

namespace
{
// A scene file whose `entries` header entries list one square whose `groups` group offsets all
// lead to one group of `placements` placements.
std::string sharedScene(int32_t entries, int32_t groups, int32_t placements)
{
    // Square offsets are absolute (8 + 4 × entries); group offsets are relative to the square, so
    // the group follows the square's table.
    Bytes f;
    f.i32(0);
    f.i32(entries);
    for (int32_t i = 0; i < entries; ++i) f.i32(8 + 4 * entries);
    f.i16(0);
    f.i16(0);
    f.i32(groups);
    for (int32_t j = 0; j < groups; ++j) f.i32(8 + 4 * groups);
    f.name("house", 32);
    f.i32(placements);
    // Identity axes with origin (10, 0, k), so each placement differs.
    for (int32_t k = 0; k < placements; ++k)
        for (float v : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 10.f, 0.f, float(k)})
            f.b.append(reinterpret_cast<const char*>(&v), 4);
    return f.b;
}
} // namespace

TEST(Importers, ListingsBeyondWhatASceneHoldsAreRefusedBeforeImport)
{
    TempDir dir;
    // A record listed again never counts twice: the file is refused when it opens.
    for (auto [entries, groups] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{4080, 4080}})
    {
        SCOPED_TRACE(std::to_string(entries) + " x " + std::to_string(groups));
        dir.write("shared.scn", sharedScene(entries, groups, 1));
        SceneFile file;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(file.open(std::string(dir / "shared.scn").c_str()), misc::error);
        EXPECT_LT(secondsSince(start), 1.0);
    }

    // Entries already listed by earlier files count too.
    dir.write("small.scn", sharedScene(1, 1, 105));
    SceneFile small;
    ASSERT_TRUE(small.open(std::string(dir / "small.scn").c_str()));
    // A valid file counts its placements at open.
    EXPECT_EQ(small.placementCount(), 105);
    // The list already holds kMostSceneObjects - 104 objects; 105 more would be one over the
    // limit, so import throws and leaves the list as it was.
    SceneObjectList objects(static_cast<size_t>(kMostSceneObjects - 104));
    SceneLinkList links;
    std::string errors;
    EXPECT_THROW(small.import(nullptr, objects, links, errors), misc::error);
    EXPECT_EQ(objects.size(), size_t(kMostSceneObjects - 104));
    // With one object fewer, 105 fill the list to exactly kMostSceneObjects, which is allowed.
    objects.pop_back();
    EXPECT_EQ(small.import(nullptr, objects, links, errors), 105);
    EXPECT_EQ(objects.size(), size_t(kMostSceneObjects));

    // A road-network file's items count the same way.
    dir.write("items.rnf", demo::encodeRoadNetworkFile(network()));
    RoadnetworkFile road;
    ASSERT_TRUE(road.open(std::string(dir / "items.rnf").c_str()));
    // 1999998 in the message is this size, kMostSceneObjects - 1, and 2 more is one over.
    objects.resize(static_cast<size_t>(kMostSceneObjects - 1));
    try
    {
        road.import(nullptr, objects, links, errors);
        ADD_FAILURE() << "imported";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::strstr(e.message(), "items.rnf lists 2 scene items beside 1999998 already listed"), nullptr)
            << e.message();
    }
    // A refused import appends neither objects nor links.
    EXPECT_EQ(objects.size(), size_t(kMostSceneObjects - 1));
    EXPECT_TRUE(links.empty());
    objects.pop_back();
    // With one fewer already listed, the two items fit exactly.
    EXPECT_EQ(road.import(nullptr, objects, links, errors), 2);
}

TEST(Importers, DistinctRecordsWhoseOffsetTablesOverlapAreRefused)
{
    // n distinct records four bytes apart, each read over the same run of words, so each claims
    // a table of about n entries: the check would grow with n squared.
    const int32_t n = 6000;
    TempDir dir;
    {
        // One run of words n: each square's key, count and group offsets; each group's name (its
        // bytes end in zeros), count and placements (denormal, finite).
        Bytes f;
        f.i32(0);
        f.i32(n);
        // Squares 4 bytes apart, all read from one run of words equal to n, so each claims a count
        // of n and a table of about n entries.
        for (int32_t i = 0; i < n; ++i) f.i32(8 + 4 * n + 4 * i);
        // 15n + 16 words cover every square's table and the groups it reaches, so the refusal is
        // an overlap, not a short file.
        for (int32_t i = 0; i < 2 * n + 13 * n + 16; ++i) f.i32(n);
        dir.write("overlap.scn", f.b);
    }
    {
        // One run of words 64: each road's counts, strip and centre-line offsets, and its name's
        // end; the strip and the centre line at 64 lie in the zeros of the header.
        const int32_t roads = 152;
        // Roads 4 bytes apart in a run of words 64, so each claims its counts and offsets from the
        // same bytes.
        const int32_t base = roads + 4 + 4 * n;
        Bytes f;
        f.zeros(152);
        // Only the roads section offset is set; the other section words stay zero.
        std::memcpy(&f.b[8], &roads, 4);
        std::memcpy(&f.b[24], "net", 3);
        f.i32(n);
        for (int32_t i = 0; i < n; ++i) f.i32(base + 4 * i);
        for (int32_t i = 0; i < 2 * n; ++i) f.i32(64);
        dir.write("overlap.rnf", f.b);
    }
    const auto start = std::chrono::steady_clock::now();
    SceneFile scene;
    try
    {
        scene.open(std::string(dir / "overlap.scn").c_str());
        ADD_FAILURE() << "opened";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::strstr(e.message(), "SceneFileGroup at"), nullptr) << e.message();
        EXPECT_NE(std::strstr(e.message(), "overlap.scn"), nullptr) << e.message();
    }
    RoadnetworkFile road;
    try
    {
        road.open(std::string(dir / "overlap.rnf").c_str());
        ADD_FAILURE() << "opened";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::strstr(e.message(), "overlap on reading Road"), nullptr) << e.message();
        EXPECT_NE(std::strstr(e.message(), "overlap.rnf"), nullptr) << e.message();
    }
    // One limit for both files: refusing them must not grow with n squared.
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST(SceneIndex, FilesRepeatedAndInterleavedSquaresUnderTheirKeys)
{
    // A square with one group of `placements` placements at the origin, named after its shape so
    // records can be told apart.
    auto square = [](int16_t x, int16_t z, const char* shape, int placements) {
        demo::SceneSquare s;
        s.x = x;
        s.z = z;
        s.groups.push_back({shape, std::vector<demo::Placement>(static_cast<size_t>(placements), demo::placeAt(0, 0, 0))});
        return s;
    };
    // Keys (1, 2), (-1, 5), (1, 2), (0, 0), (-1, 5), (1, -2): records of one key interleaved.
    const std::string bytes = demo::encodeSceneFile({square(1, 2, "a", 1), square(-1, 5, "b", 2), square(1, 2, "c", 3),
                                                     square(0, 0, "d", 1), square(-1, 5, "e", 1), square(1, -2, "f", 1)});
    TempDir dir;
    dir.write("index.scn", bytes);

    kelvane::SceneIndex index;
    // Keys come in order of first appearance, and records under a key in file order, so the group
    // names join to "ac" and "be".
    ASSERT_TRUE(index.build(std::string(dir / "index.scn").c_str()));
    ASSERT_EQ(index.keyCount(), 4);
    const std::vector<std::pair<int, int>> keys = {{1, 2}, {-1, 5}, {0, 0}, {1, -2}};
    const std::vector<std::string> shapes = {"ac", "be", "d", "f"};
    for (int32_t i = 0; i < index.keyCount(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(index.key(i).x, keys[static_cast<size_t>(i)].first);
        EXPECT_EQ(index.key(i).z, keys[static_cast<size_t>(i)].second);
        std::string names;
        for (const SceneFile::Square* record : index.records(i))
        {
            EXPECT_EQ(record->x, index.key(i).x);
            EXPECT_EQ(record->z, index.key(i).z);
            // Records point into the index's own file, whose group(record, 0) yields the square's
            // first group.
            names += index.file().group(*record, 0).name;
        }
        EXPECT_EQ(names, shapes[static_cast<size_t>(i)]);
    }
    // A second build starts afresh; a damaged or missing file leaves the index empty.
    dir.write("one.scn", demo::encodeSceneFile({square(7, 7, "g", 1)}));
    // A new build drops the old keys.
    ASSERT_TRUE(index.build(std::string(dir / "one.scn").c_str()));
    ASSERT_EQ(index.keyCount(), 1);
    EXPECT_EQ(index.records(0).size(), 1u);
    std::string twice = bytes;
    // Square 1's entry now names square 0, so build throws like open and empties the index.
    poke<int32_t>(twice, 12, peek<int32_t>(bytes, 8));
    dir.write("twice.scn", twice);
    EXPECT_THROW(index.build(std::string(dir / "twice.scn").c_str()), misc::error);
    EXPECT_EQ(index.keyCount(), 0);
    ASSERT_TRUE(index.build(std::string(dir / "one.scn").c_str()));
    // A missing file gives false, not a throw, and the index is emptied again.
    EXPECT_FALSE(index.build(std::string(dir / "absent.scn").c_str()));
    EXPECT_EQ(index.keyCount(), 0);
}
