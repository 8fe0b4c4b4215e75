// The scene-file and road-network-file readers: imports, links and every kind of damaged file.
#include "KelvaneTestSupport.h"

#include "image/include/error.h"
#include "kelvane/Source/RoadnetworkFile.h"
#include "kelvane/Source/SceneFile.h"
#include "tools/demo/Encoders.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using kelvane::RoadnetworkFile;
using kelvane::SceneFile;
using testing_support::TempDir;

namespace
{
template <class T>
void poke(std::string& bytes, size_t at, T value)
{
    ASSERT_LE(at + sizeof(T), bytes.size());
    std::memcpy(&bytes[at], &value, sizeof(T));
}

template <class T>
T peek(const std::string& bytes, size_t at)
{
    T value;
    std::memcpy(&value, &bytes[at], sizeof(T));
    return value;
}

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

demo::RoadNetwork network()
{
    demo::RoadNetwork n;
    n.name = "Road-12.bin";
    n.items = {{"bridge", demo::placeAt(50, 0, 0)}, {"sign", demo::placeAt(0, 0, 10)}};
    return n;
}

struct Damage
{
    const char* name;
    std::function<void(std::string&)> apply;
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
    manager.standing.push_back({{10.5f, 20.5f}, &standing});

    SceneFile file;
    ASSERT_TRUE(file.open(std::string(dir / "a.scn").c_str()));
    EXPECT_EQ(file.entryCount(), 2);
    EXPECT_EQ(file.entry(0).x, -3);
    EXPECT_EQ(file.entry(0).z, 7);
    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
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
    EXPECT_EQ(names, (std::vector<std::string>{"house", "house", "tower", "house"}));
    // Only the placement within 1 of the standing object takes its id.
    EXPECT_EQ(ids, (std::vector<int32_t>{-1, standing.getId(), -1, -1}));
    EXPECT_GT(standing.getId(), 0);
    EXPECT_EQ(objects.front().placement.origin.y, 2.0f);
    EXPECT_EQ(objects.front().placement.X.x, 1.0f);
}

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
    ASSERT_EQ(peek<int32_t>(good, 8), 16);
    ASSERT_EQ(peek<int32_t>(good, 16 + 8), 20);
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
    };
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
        EXPECT_FALSE(file.isOpen());
    }
}

TEST(SceneFile, SameSquareListedTwiceIsReadTwice)
{
    std::string bytes = demo::encodeSceneFile({{0, 0, {{"house", {demo::placeAt(1, 0, 1)}}}}});
    // A second square offset pointing at the same record.
    std::string twice = bytes.substr(0, 4);
    std::string rest = bytes.substr(12);
    twice.resize(4);
    int32_t two = 2, offset = 16;
    twice.append(reinterpret_cast<const char*>(&two), 4);
    twice.append(reinterpret_cast<const char*>(&offset), 4);
    twice.append(reinterpret_cast<const char*>(&offset), 4);
    twice += rest;
    TempDir dir;
    dir.write("twice.scn", twice);
    SceneFile file;
    ASSERT_TRUE(file.open(std::string(dir / "twice.scn").c_str()));
    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    EXPECT_EQ(file.import(nullptr, objects, links, errors), 2);
}

TEST(RoadnetworkFile, ImportsSceneItemsEachLinkedToTheFile)
{
    TempDir dir;
    dir.write("r.rnf", demo::encodeRoadNetworkFile(network()));
    RoadnetworkFile file;
    ASSERT_TRUE(file.open(std::string(dir / "r.rnf").c_str()));
    EXPECT_EQ(file.networkName(), "Road-12.bin");
    EXPECT_EQ(file.baseName(), "ROAD");
    EXPECT_EQ(file.roadCount(), 1);
    EXPECT_EQ(file.crossroadCount(), 1);
    EXPECT_EQ(file.squareCount(), 1);
    EXPECT_EQ(file.sceneItemCount(), 2);

    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    EXPECT_EQ(file.import(nullptr, objects, links, errors), 2);
    ASSERT_EQ(objects.size(), 2u);
    ASSERT_EQ(links.size(), 2u);
    auto entry = objects.begin();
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
    EXPECT_EQ(objects.front().id, -1);
}

TEST(RoadnetworkFile, BaseNames)
{
    struct Case
    {
        const char* name;
        const char* base;
    };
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
    int32_t roads = peek<int32_t>(bytes, 8);
    poke<int32_t>(bytes, roads + 4, 0);
    TempDir dir;
    dir.write("r.rnf", bytes);
    RoadnetworkFile file;
    ASSERT_TRUE(file.open(std::string(dir / "r.rnf").c_str()));
    EXPECT_EQ(file.roadCount(), 1);
    EXPECT_EQ(file.road(0), 0u);
    EXPECT_NE(file.crossroad(0), 0u);
}

TEST(RoadnetworkFile, DamagedFilesAreRejectedNamingRecordAndFile)
{
    const std::string good = demo::encodeRoadNetworkFile(network());
    auto section = [&good](int which) { return peek<int32_t>(good, 8 + 4 * which); };
    auto record = [&](int which) { return peek<int32_t>(good, section(which) + 4); };
    const int32_t road = record(0);
    const int32_t strip = peek<int32_t>(good, road + 64 + 64);
    const int32_t line = peek<int32_t>(good, road + 64 + 64 + 4);
    const int32_t square = record(2);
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
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.sceneItemCount(), 0);
    }
}
