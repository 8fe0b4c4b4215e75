// Crossroads and turn tables: links sorted by heading, exits, orientation match, turn pieces and
// the "crt " image.
#include "platform/win32/paths.h"
#include "roads/include/CrossTurnImage.h"
#include "roads/include/CrossroadNode.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
constexpr float kPi = 3.14159265f;

// Point at distance r from the origin in the ground plane, with the heading measured from +z
// toward +x as headingOf reads it: at(pi / 2, 20) is (20, 0, about 0).
Vector3 at(float heading, float r)
{
    return Vector3(r * std::sin(heading), 0.0f, r * std::cos(heading));
}

// Roads leaving a heap crossroad at the origin at the given headings.
struct Star
{
    // Roads are held by unique_ptr, so the Road objects, and the links the node points at, stay in
    // place while the vector grows.
    std::vector<std::unique_ptr<Road>> roads;
    std::unique_ptr<CrossroadNode> node{new CrossroadNode()};

    Star(std::vector<float> headings, std::vector<int32_t> attributes = {})
    {
        std::vector<RoadLink*> links;
        for (size_t i = 0; i < headings.size(); ++i)
        {
            // Each road runs 100 from the origin along its heading and joins the node by its start
            // link. Headings past the end of the attribute list get attributes 0.
            roads.emplace_back(Road::newLineRoad(Vector3(), at(headings[i], 100.0f), 0));
            roads.back()->attributes = i < attributes.size() ? attributes[i] : 0;
            links.push_back(&roads.back()->startLink);
        }
        node->setRoads(links.data(), static_cast<int32_t>(links.size()), nullptr);
    }
};

// A T junction's template: exit nodes north, east and west of the centre (or at the headings
// given), and the three turn pieces N-E, N-W and E-W.
struct Template
{
    std::unique_ptr<CrossroadNode> north{new CrossroadNode()}, east{new CrossroadNode()}, west{new CrossroadNode()};
    std::unique_ptr<Road> ne, nw, ew;

    // With the default headings the exits sit at (0, 0, 20), (20, 0, 0) and (-20, 0, 0).
    Template(float toNorth = 0.0f, float toEast = kPi / 2, float toWest = 3 * kPi / 2)
    {
        place(*north, at(toNorth, 20));
        place(*east, at(toEast, 20));
        place(*west, at(toWest, 20));
        ne.reset(Road::newLineRoad(at(toNorth, 20), at(toEast, 20), 0));
        nw.reset(Road::newLineRoad(at(toNorth, 20), at(toWest, 20), 0));
        ew.reset(Road::newLineRoad(at(toEast, 20), at(toWest, 20), 0));
        // Each exit node lists the two pieces that touch it: north has the starts of ne and nw,
        // east has the end of ne and the start of ew, and west has the ends of nw and ew.
        RoadLink* n[2] = {&ne->startLink, &nw->startLink};
        RoadLink* e[2] = {&ne->endLink, &ew->startLink};
        RoadLink* w[2] = {&nw->endLink, &ew->endLink};
        north->setRoads(n, 2, nullptr);
        east->setRoads(e, 2, nullptr);
        west->setRoads(w, 2, nullptr);
    }
    static void place(CrossroadNode& node, const Vector3& p)
    {
        Position pos;
        pos.origin = p;
        node.position = pos;
    }
    std::vector<const Road*> roads() const { return {ne.get(), nw.get(), ew.get()}; }
};

std::string fixtureBytes(const std::string& path)
{
    std::string bytes;
    platform::readWholeFile(path, bytes);
    return bytes;
}

// Reads a native-order 32-bit word. A read partly or wholly outside the bytes gives 0, which the
// walk below treats as a null link.
int32_t wordAt(const std::string& b, int64_t at)
{
    int32_t v = 0;
    if (at >= 0 && at + 4 <= static_cast<int64_t>(b.size())) std::memcpy(&v, b.data() + at, 4);
    return v;
}
} // namespace

TEST(Crossroad, LinksSortByTheHeadingTheyLeaveIn)
{
    std::vector<float> headings = {0.2f, 3.0f, 5.9f};
    // next_permutation visits all six orders only when started from the sorted order, and each
    // order must give the same sorted links.
    std::sort(headings.begin(), headings.end());
    do
    {
        Star star(headings);
        SCOPED_TRACE(testing::Message() << headings[0] << " " << headings[1] << " " << headings[2]);
        ASSERT_EQ(star.node->links.size(), 3);
        for (int32_t i = 0; i < 3; ++i)
        {
            // Whatever order the links were given in, link i leaves at the i-th smallest heading
            // and names this node as its crossroad.
            EXPECT_NEAR(headingOf(star.node->links[i]->direction()), std::vector<float>({0.2f, 3.0f, 5.9f})[static_cast<size_t>(i)], 1e-5);
            EXPECT_EQ(star.node->links[i]->crossroad.get(), star.node.get());
        }
    } while (std::next_permutation(headings.begin(), headings.end()));

    // A link without a road points along +x and sorts at a quarter turn.
    Star star({0.2f, 3.0f, 5.9f});
    // A +x direction has heading atan2(1, 0) = pi / 2, about 1.571. That falls between 0.2 and
    // 3.0, so the loose link lands at index 1.
    std::unique_ptr<Road> loose(new Road());
    loose->startLink.roadLink = nullptr;
    RoadLink* links[4] = {star.node->links[0].get(), star.node->links[1].get(), star.node->links[2].get(), &loose->startLink};
    star.node->setRoads(links, 4, nullptr);
    EXPECT_EQ(star.node->links[1].get(), &loose->startLink);
    EXPECT_EQ(star.node->indexOfLink(&loose->startLink), 1);
    EXPECT_EQ(star.node->linkOfRoad(star.roads[1].get()), &star.roads[1]->startLink);
    // The end link of a road whose start link is listed is still not one of the node's links.
    EXPECT_EQ(star.node->indexOfLink(&star.roads[0]->endLink), -1);
}

TEST(Crossroad, LinkOperations)
{
    // A road that climbs 5 while running 100 along +z. Its end link points back toward the start
    // with the height change dropped, so its direction is (0, 0, -1).
    std::unique_ptr<Road> r(Road::newLineRoad(Vector3(0, 0, 0), Vector3(0, 5, 100), 0x03000000));
    const RoadLink& s = r->startLink;
    const RoadLink& e = r->endLink;
    EXPECT_EQ(s.otherLink(), &r->endLink);
    EXPECT_EQ(e.otherLink(), &r->startLink);
    EXPECT_NEAR(e.direction().z, -1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(e.direction().y, 0.0f);
    EXPECT_FLOAT_EQ(e.endPosition().z, 100.0f);
    EXPECT_EQ(e.roadPoint(), r->endPoint());
    EXPECT_TRUE(s.matchesClass(0x03FFFFFF));
    EXPECT_FALSE(s.matchesClass(0x02000000));
    EXPECT_EQ(s.otherCrossroad(), nullptr);

    // A link with no road: direction and end position come back with x = 1000, it has no other
    // link and matches no class, and roadPoint throws a C string instead of returning.
    RoadLink none;
    EXPECT_FLOAT_EQ(none.direction().x, 1000.0f);
    EXPECT_FLOAT_EQ(none.endPosition().x, 1000.0f);
    EXPECT_EQ(none.otherLink(), nullptr);
    EXPECT_FALSE(none.matchesClass(0));
    try
    {
        none.roadPoint();
        ADD_FAILURE() << "no throw";
    }
    catch (const char* text)
    {
        EXPECT_STREQ(text, "");
    }
}

TEST(TurnTable, ExitsMatchAndTurnPieces)
{
    Template t;
    misc::ImageArena arena(4);
    arena.open("", 1 << 20);
    auto* table = new (arena) CrossroadTurnTable();
    // buildExits gives three exits here, ordered by angle: north at 0, east at pi / 2 and west at
    // 3pi / 2.
    ASSERT_EQ(table->buildExits(t.roads(), arena), 3);
    ASSERT_EQ(table->roads.size(), 3);
    ASSERT_EQ(table->nodes.size(), 3);
    EXPECT_NEAR(table->exits[0].angle, 0.0f, 1e-6f);
    EXPECT_NEAR(table->exits[1].angle, kPi / 2, 1e-6f);
    EXPECT_NEAR(table->exits[2].angle, 3 * kPi / 2, 1e-5f);
    for (int32_t k = 0; k < 3; ++k)
    {
        const CrossroadNode& node = *table->exits[k].node;
        ASSERT_EQ(node.links.size(), 2);
        for (int32_t i = 0; i < 2; ++i)
        {
            const Road* piece = node.links[i]->road();
            // Both links of every exit node lead to pieces inside the table's own roads array, not
            // to the template's heap roads.
            EXPECT_TRUE(piece >= &table->roads[0] && piece <= &table->roads[2]);
            EXPECT_EQ(node.links[i]->crossroad.get(), &node);
        }
    }

    // A real T junction, turned by 0.3 against the template.
    Star real({0.3f, kPi / 2 + 0.3f, 3 * kPi / 2 + 0.3f});
    // best is both read and written. Starting it at 1e10 lets the first fitting orientation
    // replace it, and offset and shift are set along with it.
    float best = 1e10f, offset = 0.0f;
    int32_t shift = -1;
    ASSERT_TRUE(table->matchOrientation(*real.node, best, offset, shift));
    // Every link is 0.3 past the exit in the same place, so offset is 0.3, with no shift of places
    // and no error left over.
    EXPECT_NEAR(offset, 0.3f, 1e-5f);
    EXPECT_EQ(shift, 0);
    EXPECT_NEAR(best, 0.0f, 1e-5f);
    // A worse error does not replace a better one.
    float better = 0.0f;
    EXPECT_FALSE(table->matchOrientation(*real.node, better, offset, shift));
    // Four links against three exits, three links of another class, and no links at all: none of
    // these matches.
    Star four({0.1f, 1.7f, 3.2f, 4.8f});
    best = 1e10f;
    EXPECT_FALSE(table->matchOrientation(*four.node, best, offset, shift));
    Star otherClass({0.3f, kPi / 2 + 0.3f, 3 * kPi / 2 + 0.3f}, {0x01000000, 0x01000000, 0x01000000});
    EXPECT_FALSE(table->matchOrientation(*otherClass.node, best, offset, shift));
    Star none({});
    EXPECT_FALSE(table->matchOrientation(*none.node, best, offset, shift));

    // reversed starts true so the test can see the first call clear it.
    bool reversed = true;
    // Turning from the link at 0.3 to the one at pi / 2 + 0.3 uses the table's copy of ne taken
    // forward: it starts at north (0, 0, 20) and ends at east (20, 0, 0). The opposite turn gives
    // the same piece reversed.
    const Road* piece = table->turnPiece(*real.node, real.node->links[0].get(), real.node->links[1].get(), reversed);
    ASSERT_NE(piece, nullptr);
    EXPECT_FALSE(reversed);
    EXPECT_NEAR(piece->vertex(0).z, 20.0f, 1e-4f);
    EXPECT_NEAR(piece->vertex(1).x, 20.0f, 1e-4f);
    piece = table->turnPiece(*real.node, real.node->links[1].get(), real.node->links[0].get(), reversed);
    ASSERT_NE(piece, nullptr);
    EXPECT_TRUE(reversed);
    // A link of another crossroad has no piece.
    EXPECT_EQ(table->turnPiece(*real.node, real.node->links[0].get(), &four.roads[0]->startLink, reversed), nullptr);
    // A crossroad with more links than exits has no piece for the extra ones.
    EXPECT_EQ(table->turnPiece(*four.node, four.node->links[3].get(), four.node->links[0].get(), reversed), nullptr);
    arena.release();
}

TEST(TurnTable, OrientationMatchesWhereHeadingsWrapPastTwoPi)
{
    // Exits at 2.0, 4.1 and 6.2 against links at 0.117, 2.2 and 4.3: turned by 0.2, with the
    // last exit meeting the first link across heading 0.
    Template t(2.0f, 4.1f, 6.2f);
    misc::ImageArena arena(4);
    arena.open("", 1 << 20);
    auto* table = new (arena) CrossroadTurnTable();
    ASSERT_EQ(table->buildExits(t.roads(), arena), 3);
    Star real({0.117f, 2.2f, 4.3f});
    float best = 1e10f, offset = 0.0f;
    int32_t shift = -1;
    // Shift 1 pairs exit 6.2 with the link at 0.117: 6.2 + 0.2 = 6.4, and 0.117 + 2pi is about
    // 6.400, so the match holds only if headings wrap.
    ASSERT_TRUE(table->matchOrientation(*real.node, best, offset, shift));
    EXPECT_NEAR(best, 0.0f, 1e-4f);
    EXPECT_NEAR(std::remainder(offset - 0.2f, 2 * kPi), 0.0f, 1e-4f);
    EXPECT_EQ(shift, 1);
    arena.release();
}

TEST(TurnTable, ImageWrittenCopiedAndChecked)
{
    testing_support::TempDir dir;
    const std::string path = dir / "turns.crt";
    Template t;
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 20);
        auto* image = new (arena) CrossTurnImage();
        auto* first = new (arena) CrossroadTurnTable();
        std::strcpy(first->name, "T junction");
        first->value = 7;
        // The first table has three exits, a class mask on exit 1 and value 7. The second table,
        // built from the single north-east piece, has two exits.
        first->buildExits(t.roads(), arena);
        first->exits[1].classMask = 0x02000000;
        auto* second = new (arena) CrossroadTurnTable();
        second->buildExits({t.ne.get()}, arena);
        image->setTables({first, second}, arena);
        arena.writeFile();
    }
    misc::MappedFile file;
    // Refused files give null and damaged ones throw misc::error, as the cases at the end check.
    // The mapping stays with file.
    const CrossTurnImage* image = openCrossTurnImage(path.c_str(), file);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->tables.size(), 2);
    const CrossroadTurnTable& first = *image->tables[0];
    EXPECT_STREQ(first.name, "T junction");
    EXPECT_EQ(first.exits.size(), 3);
    EXPECT_EQ(image->tables[1]->exits.size(), 2);

    // A copy has its own records, linked among themselves.
    const std::string copyPath = dir / "copy.crt";
    {
        misc::ImageArena arena(4);
        arena.open(copyPath.c_str(), 1 << 20);
        auto* copy = new (arena) CrossTurnImage();
        // The checks below compare indices relative to each table's own arrays, since the copy's
        // addresses differ from the original's.
        copy->copyFrom(*image, arena);
        arena.writeFile();
    }
    misc::MappedFile copyFile;
    const CrossTurnImage* copy = openCrossTurnImage(copyPath.c_str(), copyFile);
    ASSERT_NE(copy, nullptr);
    const CrossroadTurnTable& c = *copy->tables[0];
    EXPECT_STREQ(c.name, "T junction");
    EXPECT_EQ(c.value, 7);
    ASSERT_EQ(c.exits.size(), 3);
    EXPECT_EQ(c.exits[1].classMask, 0x02000000);
    for (int32_t k = 0; k < 3; ++k)
    {
        EXPECT_FLOAT_EQ(c.exits[k].angle, first.exits[k].angle);
        EXPECT_EQ(c.exits[k].node.get() - c.nodes.begin(), first.exits[k].node.get() - first.nodes.begin());
        for (int32_t i = 0; i < c.exits[k].node->links.size(); ++i)
        {
            const Road* piece = c.exits[k].node->links[i]->road();
            EXPECT_TRUE(piece >= &c.roads[0] && piece <= &c.roads[2]);
        }
    }
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(c.roads[i].startLink.crossroad.get() - c.nodes.begin(),
                  first.roads[i].startLink.crossroad.get() - first.nodes.begin());
        EXPECT_FLOAT_EQ(c.roads[i].length(), first.roads[i].length());
    }

    // An independent walk over the written bytes: every link lands inside the file with room for
    // its record, and counted blocks carry their count words.
    const std::string good = fixtureBytes(path);
    for (const std::string& bytes : {good, fixtureBytes(copyPath)})
    {
        const int64_t size = static_cast<int64_t>(bytes.size());
        int links = 0;
        // follow reads a 32-bit distance at at, where 0 means null. Any other distance d lands at
        // at + d, which must leave room for recordBytes inside the file, and each such link is
        // counted.
        auto follow = [&](int64_t at, int64_t recordBytes) {
            const int32_t d = wordAt(bytes, at);
            if (d == 0) return int64_t(-1);
            ++links;
            const int64_t target = at + d;
            EXPECT_TRUE(target >= 0 && target + recordBytes <= size) << "link at " << at;
            return target;
        };
        // block reads a count n at at and a link to n elements at at + 4. With countWord, the word
        // just before the first element must repeat n.
        auto block = [&](int64_t at, int64_t elementBytes, bool countWord) {
            const int32_t n = wordAt(bytes, at);
            EXPECT_GE(n, 0);
            const int64_t first = n > 0 ? follow(at + 4, elementBytes * n) : -1;
            if (first >= 0 && countWord)
            {
                EXPECT_EQ(wordAt(bytes, first - 4), n);
            }
            return std::make_pair(first, n);
        };
        // The walk reads the layout as the image stores it: the table list at 8, then for each
        // 160-byte table its roads (102 bytes each, with 88-byte segments at +86 and link ends at
        // +36 and +45), its nodes (80 bytes each, links at +72) and its exits (12 bytes each, a
        // node link first).
        const auto [tableLinks, tableCount] = block(8, 4, false);
        for (int32_t t = 0; t < tableCount; ++t)
        {
            const int64_t table = follow(tableLinks + 4 * t, 160);
            const auto [roadsAt, nr] = block(table + 136, 102, true);
            for (int32_t r = 0; r < nr; ++r)
            {
                const int64_t road = roadsAt + 102 * r;
                block(road + 86, 88, false);
                // Each link end holds a link to an 80-byte node followed by one to a 102-byte
                // road.
                for (int64_t end : {road + 36, road + 45})
                {
                    follow(end, 80);
                    follow(end + 4, 102);
                }
            }
            const auto [nodesAt, nn] = block(table + 144, 80, true);
            for (int32_t k = 0; k < nn; ++k)
            {
                const auto [linksAt, nl] = block(nodesAt + 80 * k + 72, 4, false);
                for (int32_t i = 0; i < nl; ++i) follow(linksAt + 4 * i, 9);
            }
            const auto [exitsAt, ne] = block(table + 152, 12, false);
            for (int32_t x = 0; x < ne; ++x) follow(exitsAt + 12 * x, 80);
        }
        EXPECT_GT(links, 30);
    }

    // Foreign, short and damaged files.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool refused;      // null rather than an error
        const char* what;  // part of the error text
    };
    // Byte 4 set to 1 is expected to be refused, just as a foreign magic is.
    std::string v1 = good;
    v1[4] = 1;
    std::string exitOff = good;
    // The same walk done by hand: the table list's link at 12, then the first table, then the link
    // of its first exit at table + 156, moved by 3 so that it points inside a node record rather
    // than at the start of one.
    const int64_t tables = 12 + wordAt(good, 12);
    const int64_t table = tables + wordAt(good, tables);
    const int64_t exits = table + 156 + wordAt(good, table + 156);
    const int32_t d = wordAt(good, exits) + 3;
    std::memcpy(&exitOff[static_cast<size_t>(exits)], &d, 4);
    std::string tableOutside = good;
    // The first table's link becomes a distance of 1 << 24 bytes from the table list, and the test
    // expects an error naming the table.
    const int32_t far = 1 << 24;
    std::memcpy(&tableOutside[static_cast<size_t>(tables)], &far, 4);
    // Refused cases expect null with no throw. The others expect misc::error with a message
    // containing what.
    const Case cases[] = {
        {"version 1", v1, true, ""},
        {"foreign magic", "crt!" + good.substr(4), true, ""},
        {"shorter than the header", good.substr(0, 15), false, "try outside file access"},
        {"exit between nodes", exitOff, false, "turn table exit"},
        {"table outside", tableOutside, false, "table"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Every case overwrites the same bad.crt before it is opened.
        dir.write("bad.crt", k.bytes);
        misc::MappedFile bad;
        try
        {
            EXPECT_EQ(openCrossTurnImage((dir / "bad.crt").c_str(), bad), nullptr);
            EXPECT_TRUE(k.refused);
        }
        catch (const misc::error& e)
        {
            EXPECT_FALSE(k.refused);
            EXPECT_NE(std::string(e.message()).find(k.what), std::string::npos) << e.message();
        }
    }
}
