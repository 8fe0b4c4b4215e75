// Road-network images: built, written, mapped back, checked and queried by square.
#include "NetworkFixture.h"

#include "landscape/include/lGrid.h"
#include "roads/include/RoadNetImage.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

namespace
{
// Reads the 4-byte word at offset `at` in host byte order. An offset without four bytes behind it
// reads as 0, so the walker treats a read past the end as a null link or an empty count rather
// than failing.
int32_t wordAt(const std::string& b, int64_t at)
{
    int32_t v = 0;
    // For example, with b.size() of 10, an offset of 7 needs bytes 7 to 10 and is refused, so the
    // result stays 0.
    if (at >= 0 && at + 4 <= static_cast<int64_t>(b.size())) std::memcpy(&v, b.data() + at, 4);
    return v;
}

// There is no bounds check here: callers must pass an offset with four bytes after it inside `b`.
void putWord(std::string& b, int64_t at, int32_t v)
{
    std::memcpy(&b[static_cast<size_t>(at)], &v, 4);
}

// Walks every link of a written "rn2 " image from the raw bytes, with the layout written out
// here rather than taken from the record types: each link must land inside the file with room for
// its record, and each counted block must carry its count word where the layout has one. Gives
// the problems found; `links` counts the links followed.
struct Walker
{
    // Only a reference is held, so the bytes must outlive the walker.
    const std::string& b;
    std::vector<std::string> problems;
    // Counts every non-null link followed, including the link from each counted array to its first
    // element.
    int links = 0;

    int64_t size() const { return static_cast<int64_t>(b.size()); }

    // The target of the link at `at`, or -1 for null; a target without `bytes` bytes is a problem.
    int64_t link(int64_t at, int64_t bytes, const char* what)
    {
        // Links are relative: the stored word is the distance from the link's own position to its
        // target. A word of 200 at offset 24 points at offset 224.
        const int32_t d = wordAt(b, at);
        // A zero distance means null. It is neither counted nor checked.
        if (d == 0) return -1;
        ++links;
        const int64_t target = at + d;
        // The whole record must fit, not just its first byte. In a 1000-byte file, a target of 990
        // needing 20 bytes is a problem.
        if (target < 0 || target + bytes > size()) problems.push_back(what);
        return target;
    }

    // The first element of the counted array at `at`, or -1; the block lies inside the file.
    int64_t array(int64_t at, int64_t elementSize, bool countWord, int32_t& count, const char* what)
    {
        // A counted array is laid out as a count word followed by a relative link to its elements.
        count = wordAt(b, at);
        if (count < 0) problems.push_back(what);
        // A zero count returns before the link is read, so an empty array's link is never checked.
        if (count <= 0) return -1;
        // The block checked is elementSize * count bytes, computed in 64 bits, so a count near the
        // int32 limit cannot overflow the product.
        const int64_t first = link(at + 4, elementSize * count, what);
        if (first < 0) return -1;
        // Arrays that carry a count word repeat their count in the word just before the first
        // element, and the two must agree.
        if (countWord && wordAt(b, first - 4) != count) problems.push_back(std::string(what) + " count word");
        return first;
    }

    void walk()
    {
        int32_t nr, nc, ns, ni;
        // The header holds four counted arrays of 8 bytes each (count, then link) at offsets 24,
        // 32, 40 and 48. Their elements are 102-byte roads, 80-byte crossroads, 4-byte cell links
        // and 88-byte items.
        const int64_t roads = array(24, 102, true, nr, "roads");
        const int64_t crossroads = array(32, 80, true, nc, "crossroads");
        const int64_t index = array(40, 4, false, ns, "square index");
        const int64_t items = array(48, 88, false, ni, "items");
        // The surface parts are a single link, not a counted array, and need 24 bytes at their
        // target.
        link(56, 24, "surface parts");
        // `roads >= 0` skips the loop when the array is empty or its link is null. A target
        // flagged as out of range is still walked, so later problems also show up.
        for (int32_t i = 0; roads >= 0 && i < nr; ++i)
        {
            // Each road record is 102 bytes. The index is widened to 64 bits before the multiply.
            const int64_t r = roads + 102 * int64_t(i);
            int32_t n;
            // Each road's segment array has its count at +86 and its link at +90, with 88-byte
            // segments. `n` is reused for every array of the record.
            array(r + 86, 88, false, n, "segments");
            // Item references are 16-byte records, each starting with a link to an 88-byte item.
            const int64_t refs = array(r + 94, 16, false, n, "item refs");
            for (int32_t k = 0; refs >= 0 && k < n; ++k) link(refs + 16 * k, 88, "item ref");
            // The start link's crossroad and road pointers sit at +36 and +40, and the end link's
            // at +45 and +49. This 9-byte spacing matches the 9 bytes each crossroad link must
            // reach.
            link(r + 36, 80, "start crossroad");
            link(r + 40, 102, "start road");
            link(r + 45, 80, "end crossroad");
            link(r + 49, 102, "end road");
        }
        for (int32_t i = 0; crossroads >= 0 && i < nc; ++i)
        {
            const int64_t c = crossroads + 80 * int64_t(i);
            // A crossroad record starts with its link to a 160-byte turn table.
            link(c, 160, "turn table");
            int32_t n;
            const int64_t its = array(c + 64, 4, false, n, "crossroad items");
            for (int32_t k = 0; its >= 0 && k < n; ++k) link(its + 4 * k, 88, "crossroad item");
            // Crossroad links must each land on 9 bytes, the size of a road's start or end link.
            const int64_t ls = array(c + 72, 4, false, n, "crossroad links");
            for (int32_t k = 0; ls >= 0 && k < n; ++k) link(ls + 4 * k, 9, "crossroad link");
        }
        // Several index slots may link to one cell. The set makes each cell's contents be walked
        // only once, while every slot's link is still checked.
        std::set<int64_t> cells;
        for (int32_t s = 0; index >= 0 && s < ns; ++s)
        {
            const int64_t cell = link(index + 4 * s, 20, "cell");
            // Null slots (squares with no roads) and cells already seen are skipped.
            if (cell < 0 || !cells.insert(cell).second) continue;
            int32_t n;
            // Cell road entries are 48 bytes each, carry a count word, and sit at cell+4 (count)
            // and cell+8 (link).
            const int64_t entries = array(cell + 4, 48, true, n, "cell roads");
            for (int32_t e = 0; entries >= 0 && e < n; ++e)
            {
                const int64_t entry = entries + 48 * e;
                int32_t m;
                // Each entry starts with a link to its road. It is followed by arrays of 4-byte
                // segment numbers (+4) and 4-byte bit words (+12).
                link(entry, 102, "entry road");
                array(entry + 4, 4, false, m, "entry segments");
                array(entry + 12, 4, false, m, "entry bits");
            }
            const int64_t cs = array(cell + 12, 4, false, n, "cell crossroads");
            for (int32_t k = 0; cs >= 0 && k < n; ++k) link(cs + 4 * k, 80, "cell crossroad");
        }
        for (int32_t k = 0; items >= 0 && k < ni; ++k)
        {
            // Each item ends with its road link at +80 and its crossroad link at +84.
            link(items + 88 * k + 80, 102, "item road");
            link(items + 88 * k + 84, 80, "item crossroad");
        }
    }
};

// Builds the given network into a file in a fresh temp directory and maps it. `image` is null when
// opening returns null.
struct Net
{
    // Declared first, so it is destroyed last: the mapped file goes before its directory is
    // removed.
    testing_support::TempDir dir;
    misc::MappedFile file;
    const RoadNetImageHeader* image = nullptr;
    std::string path;

    explicit Net(const fixture::NetworkSpec& spec)
    {
        path = dir / "net.rn2";
        fixture::buildNetwork(path, spec);
        // Per the tests below, opening returns null for a changed magic, a changed word at offset
        // 4 or a missing file, and throws misc::error for damaged records.
        image = openRoadNetImage(path.c_str(), file);
    }
};
} // namespace

TEST(RoadNetImage, OneStraightRoadIndexesItsRow)
{
    fixture::NetworkSpec spec;
    fixture::RoadSpec road;
    road.segments = {RoadSegment(Vector3(0, 7, 0), Vector3(25000, 7, 0))};
    spec.roads = {road};
    Net net(spec);
    ASSERT_NE(net.image, nullptr);
    const SquareKey lo = net.image->lowKey, hi = net.image->highKey;
    // highKey is exclusive, so the index spans (13 - 10) * (17 - 16) = 3 squares.
    EXPECT_EQ(lo.x, 10);
    EXPECT_EQ(lo.z, 16);
    EXPECT_EQ(hi.x, 13);
    EXPECT_EQ(hi.z, 17);
    EXPECT_EQ(net.image->squareIndex.size(), 3);
    for (int16_t x = 10; x < 13; ++x)
    {
        const SquareCell* c = net.image->cell(SquareKey(x, 16));
        ASSERT_NE(c, nullptr) << x;
        EXPECT_EQ(c->key.get().x, x);
        ASSERT_EQ(c->roads.size(), 1);
        EXPECT_EQ(c->roads[0].segments.size(), 1);
        // Bit 0 of the entry's bits marks segment 0 of the road as lying in this square. bitCount
        // of 1 shows the bits cover only the road's one segment.
        EXPECT_TRUE(c->roads[0].segmentBits.test(0));
        EXPECT_EQ(c->roads[0].segmentBits.bitCount, 1u);
    }
    // The four neighbours just outside the indexed row, on each side, give no cell.
    EXPECT_EQ(net.image->cellAt(SquareKey(13, 16)), nullptr);
    EXPECT_EQ(net.image->cellAt(SquareKey(9, 16)), nullptr);
    EXPECT_EQ(net.image->cellAt(SquareKey(10, 17)), nullptr);
    EXPECT_EQ(net.image->cellAt(SquareKey(10, 15)), nullptr);

    RoadPoint out;
    ASSERT_TRUE(net.image->roadAt(Vector3(12345, 7, 0), &out));
    EXPECT_EQ(out.road, &net.image->roads[0]);
    EXPECT_EQ(out.segment, 0);
    EXPECT_FLOAT_EQ(out.parameter, 0.5f);
    // The same x, 33 units off the road's line, is not on it.
    EXPECT_FALSE(net.image->roadAt(Vector3(12345, 7, 40), &out));
    // A null out pointer is accepted when only the yes or no answer is wanted.
    EXPECT_FALSE(net.image->roadAt(Vector3(-50000, 0, 0), nullptr));
}

TEST(RoadNetImage, NearlyStraightArcsOfVastRadiusIndexOnlyTheSquaresAlongThem)
{
    // A kilometre of a circle of radius 1e7 or 1e9 inside square (11, 11): the whole circle's
    // box would span millions of squares.
    for (float radius : {1e7f, 1e9f})
    {
        SCOPED_TRACE(radius);
        fixture::NetworkSpec spec;
        fixture::RoadSpec road;
        road.segments = {fixture::arcSegment(0.0f, 1000.0f / radius, radius, Vector3(15000, 0, 15000 - radius))};
        spec.roads = {road};
        Net net(spec);
        ASSERT_NE(net.image, nullptr);
        EXPECT_LE(net.image->squareIndex.size(), 4);
        // The middle is taken from the stored segment in double precision and narrowed to float
        // for the query. It must land in a square the index kept.
        const Vector3d middle = road.segments[0].pointAt(0.5f);
        EXPECT_TRUE(net.image->roadAt(Vector3(static_cast<float>(middle.x), 0, static_cast<float>(middle.z)), nullptr));
    }
}

TEST(RoadNetImage, PointsBesideTheSegmentEndsAndOnArcBulgesAreOnTheRoad)
{
    fixture::NetworkSpec spec;
    fixture::RoadSpec straight, half;
    straight.segments = {RoadSegment(Vector3(0, 0, 0), Vector3(9000, 0, 0))};
    straight.width = 5.0f;
    // A half circle whose ends lie on z = 3000 and whose middle reaches z = 4000.
    half.segments = {fixture::arcSegment(4.712389f, 1.5707964f, 1000.0f, Vector3(26000, 0, 3000))};
    half.width = 5.0f;
    // A half circle whose ends lie in square x 10 and whose middle reaches x 11000, in square 11.
    fixture::RoadSpec bulge;
    bulge.segments = {fixture::arcSegment(0.0f, 3.1415927f, 3000.0f, Vector3(8000, 0, 5000))};
    spec.roads = {straight, half, bulge};
    Net net(spec);
    ASSERT_NE(net.image, nullptr);
    struct Case
    {
        const char* name;
        Vector3 p;
        bool onRoad;
    } cases[] = {
        {"beside a line, within the width", {4000, 0, 3}, true},
        {"beside a line, past the width", {4000, 0, 6}, false},
        {"on an arc's bulge", {26050, 0, 3997.5f}, true},
        {"inside the arc", {26000, 0, 3500}, false},
        {"on a bulge in a square the arc's ends are not in", {10999, 0, 5000}, true},
        {"beyond that bulge", {11010, 0, 5000}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net.image->roadAt(c.p, nullptr), c.onRoad);
    }
    // The stored boxes keep the segments' ends only.
    const SquareCell* cell = net.image->cell(worldToSquare(26000, 3000));
    ASSERT_NE(cell, nullptr);
    EXPECT_FLOAT_EQ(cell->roads[0].bounds.get().max.z, 3000.0f);
}

TEST(RoadNetImage, JunctionCellsAndCrossroads)
{
    Net net(fixture::junction());
    ASSERT_NE(net.image, nullptr);
    const RoadNetImageHeader& image = *net.image;
    // The magic is four bytes with no terminator, hence the length-limited string.
    EXPECT_EQ(std::string(image.magic, 4), "rn2 ");
    EXPECT_STREQ(image.name, "test network");
    ASSERT_EQ(image.crossroads.size(), 1);
    const CrossroadNode& node = image.crossroads[0];
    ASSERT_EQ(node.links.size(), 3);
    // Sorted by the heading in which each road leaves: north (0), east-south (3pi/4), west (3pi/2).
    EXPECT_EQ(node.links[0]->road(), &image.roads[1]);
    EXPECT_EQ(node.links[1]->road(), &image.roads[2]);
    EXPECT_EQ(node.links[2]->road(), &image.roads[0]);
    // Road 0's end link points back at the node that lists it.
    EXPECT_EQ(image.roads[0].endLink.crossroad.get(), &node);
    EXPECT_EQ(node.items.size(), 1);
    EXPECT_STREQ(node.item(0)->name, "light");
    EXPECT_EQ(node.item(0)->crossroad.get(), &node);

    const SquareCell* centre = image.cell(SquareKey(12, 16));
    ASSERT_NE(centre, nullptr);
    ASSERT_EQ(centre->roads.size(), 3);
    // The middle road has two segments inside the centre square.
    EXPECT_EQ(centre->roads[1].segments.size(), 2);
    ASSERT_EQ(centre->crossroads.size(), 1);
    EXPECT_EQ(centre->crossroads[0].get(), &node);
    const SquareCell* south = image.cell(SquareKey(12, 15));
    ASSERT_NE(south, nullptr);
    EXPECT_EQ(south->roads.size(), 1);
    EXPECT_EQ(south->crossroads.size(), 0);

    // A crossroad counts within 37 units, the road point left as it was.
    RoadPoint out(nullptr, 3, 0.25f);
    // The offset (0.6, 0.8) * 36.9 = (22.14, 29.52) lies exactly 36.9 from (25000, 0, 0).
    EXPECT_TRUE(image.roadAt(Vector3(25000 + 36.9f * 0.6f, 0, 36.9f * 0.8f), &out));
    EXPECT_EQ(out.segment, 3);
    EXPECT_FLOAT_EQ(out.parameter, 0.25f);
    // The bound is strict: 37 is outside and 36.99 is inside.
    EXPECT_FALSE(node.contains(Vector3(25000, 0, 37)));
    EXPECT_TRUE(node.contains(Vector3(25000, 0, 36.99f)));

    // Items and their places on the roads.
    ASSERT_EQ(image.roads[0].items.size(), 2);
    // itemPoint turns the first item reference of road 0 into a point on that road.
    const RoadPoint pole = itemPoint(image.roads[0].items[0]);
    EXPECT_EQ(pole.road, &image.roads[0]);
    EXPECT_FLOAT_EQ(pole.parameter, 0.25f);
}

TEST(RoadNetImage, NearestSegmentAndLineCrossings)
{
    Net net(fixture::junction());
    ASSERT_NE(net.image, nullptr);
    const SquareCell* centre = net.image->cell(SquareKey(12, 16));
    ASSERT_NE(centre, nullptr);
    int32_t segment = -1;
    float best = 1e10f;
    // best is both a bound and the output. The point is 10 off road 0's line, and 10 comes back in
    // best.
    const Road* r = centre->nearestSegment(Vector3(24000, 0, 10), segment, best);
    EXPECT_EQ(r, &net.image->roads[0]);
    EXPECT_FLOAT_EQ(best, 10.0f);
    // A filter can keep a segment out; nothing beats a distance already found.
    best = 1e10f;
    // The filter drops every segment ending at (25000, 0, 0), so road 0 is no longer the answer.
    r = centre->nearestSegment(Vector3(24000, 0, 10), segment, best, [](const RoadSegment& s) { return s.end.get().x != 25000.0f || s.end.get().z != 0.0f; });
    EXPECT_NE(r, &net.image->roads[0]);
    best = 1.0f;
    // With best already 1, no segment 10 away replaces it, and null is returned.
    EXPECT_EQ(centre->nearestSegment(Vector3(24000, 0, 10), segment, best), nullptr);
    // A tie goes to the later segment.
    best = 1e10f;
    // Three roads touch (25000, 0, 0) at distance 0. The later road wins, so an equal distance
    // replaces the one already found.
    r = centre->nearestSegment(Vector3(25000, 0, 0), segment, best);
    EXPECT_EQ(r, &net.image->roads[2]);
    EXPECT_FLOAT_EQ(best, 0.0f);

    std::vector<RoadPoint> hits;
    // hits is reused across calls. The last check expects the north road at hits[0], so each call
    // refills hits rather than appending.
    EXPECT_EQ(net.image->intersectSegment(Vector3(5000, 0, -100), Vector3(5000, 0, 100), hits), 1);
    EXPECT_EQ(hits[0].road, &net.image->roads[0]);
    EXPECT_NEAR(hits[0].parameter, 0.2f, 1e-6f);
    // The west road lies in three squares: a line along it is cut once per square it is listed in.
    EXPECT_EQ(net.image->intersectSegment(Vector3(0, 0, 1), Vector3(24000, 0, -1), hits), 3);
    // A line across the whole grid visits only the squares the index has: it meets the north road.
    EXPECT_EQ(net.image->intersectSegment(Vector3(-3e9f, 0, 0), Vector3(3e9f, 0, 1), hits), 1);
    EXPECT_EQ(hits[0].road, &net.image->roads[1]);
}

TEST(RoadNetImage, LinesReachingBeyondTheGridStillMeetTheRoads)
{
    // One road across z = 0 at x = 200000; lines from the origin along x out to points beyond
    // the 16-bit square grid must still visit its squares.
    fixture::NetworkSpec spec;
    fixture::RoadSpec road;
    road.segments = {RoadSegment(Vector3(200000, 0, -5000), Vector3(200000, 0, 5000))};
    spec.roads = {road};
    Net net(spec);
    ASSERT_NE(net.image, nullptr);
    // The far ends run from inside the grid to well past the 16-bit square range. Both directions
    // are tried, since a line clipped at the grid edge could lose its crossing at either end.
    for (float far : {1e6f, 3e8f, 3.4e8f, 4e8f, 3e9f})
        for (bool backwards : {false, true})
        {
            SCOPED_TRACE(testing::Message() << far << (backwards ? " backwards" : ""));
            Vector3 a(0, 0, 0), b(far, 0, 0);
            if (backwards) std::swap(a, b);
            std::vector<RoadPoint> hits;
            ASSERT_EQ(net.image->intersectSegment(a, b, hits), 1);
            EXPECT_EQ(hits[0].road, &net.image->roads[0]);
            // The road runs from z -5000 to 5000, so a crossing at z 0 is parameter 0.5.
            EXPECT_NEAR(hits[0].parameter, 0.5f, 1e-6f);
        }
}

TEST(RoadNetImage, WrittenImageLinksStayInsideTheFile)
{
    Net net(fixture::junction());
    ASSERT_NE(net.image, nullptr);
    const std::string bytes = fixture::readBytes(net.path);
    // Aggregate initialisation: the bytes, no problems and a link count of 0.
    Walker w{bytes, {}, 0};
    w.walk();
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(w.problems.empty()) << w.problems.front();
    // More than 40 links shows the walk went through the records and not only the header.
    EXPECT_GT(w.links, 40);
    // The same input writes the same bytes.
    fixture::buildNetwork(net.dir / "again.rn2", fixture::junction());
    EXPECT_EQ(fixture::readBytes(net.dir / "again.rn2"), bytes);
}

TEST(RoadNetImage, ForeignAndTruncatedFiles)
{
    testing_support::TempDir dir;
    const std::string path = dir / "net.rn2";
    const std::string good = fixture::networkBytes(path, fixture::junction());
    misc::MappedFile file;

    std::string v3 = good;
    // Overwrites the word just after the 4-byte magic with 3. Opening gives null rather than
    // throwing.
    putWord(v3, 4, 3);
    dir.write("v3.rn2", v3);
    EXPECT_EQ(openRoadNetImage((dir / "v3.rn2").c_str(), file), nullptr);
    std::string foreign = good;
    // Changing the magic's last character is also refused with null.
    foreign[3] = '3';
    dir.write("foreign.rn2", foreign);
    EXPECT_EQ(openRoadNetImage((dir / "foreign.rn2").c_str(), file), nullptr);
    EXPECT_EQ(openRoadNetImage((dir / "missing.rn2").c_str(), file), nullptr);
    // Truncated to 187 bytes, the file throws on access past its end.
    dir.write("short.rn2", good.substr(0, 187));
    try
    {
        openRoadNetImage((dir / "short.rn2").c_str(), file);
        ADD_FAILURE() << "no error";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::string(e.message()).find("try outside file access"), std::string::npos) << e.message();
    }
    // After the throw, the mapped file is left closed.
    EXPECT_TRUE(file.isClosed());
}

TEST(RoadNetImage, EveryRecordIsCheckedAgainstTheFile)
{
    testing_support::TempDir dir;
    const std::string path = dir / "net.rn2";
    const std::string good = fixture::networkBytes(path, fixture::junction());
    // Absolute offsets use the same relative rule: target = link position + stored distance. The
    // roads link is at 28, after its count at 24.
    const int64_t roads = 28 + wordAt(good, 28);
    const int64_t crossroads = 36 + wordAt(good, 36);
    const int64_t index = 44 + wordAt(good, 44);
    const int64_t items = 52 + wordAt(good, 52);
    // Road records are 102 bytes, so this is the second road.
    const int64_t road1 = roads + 102;
    const int64_t node = crossroads;
    // A crossroad's links array has its count at +72 and its link at +76.
    const int64_t nodeLinks = node + 76 + wordAt(good, node + 76);
    // The first non-null cell of the index and its first road entry.
    int64_t cell = -1;
    // Scans index slots until a non-zero one. The junction is expected to have at least one cell.
    for (int k = 0; cell < 0; ++k)
        if (int32_t d = wordAt(good, index + 4 * k)) cell = index + 4 * k + d;
    // The cell's road entries are linked from cell+8, and the entry's segment numbers from
    // entry+8.
    const int64_t entry = cell + 8 + wordAt(good, cell + 8);
    const int64_t entrySegments = entry + 8 + wordAt(good, entry + 8);

    // A link moved by d bytes keeps pointing into the file but not at its record.
    auto moveLink = [&](int64_t at, int32_t d) {
        return [at, d](std::string& b) { putWord(b, at, wordAt(b, at) + d); };
    };
    struct Case
    {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* what;
    } cases[] = {
        {"road array past the end", [&](std::string& b) { putWord(b, 24, 100000); }, "roads"},
        {"negative crossroad count", [&](std::string& b) { putWord(b, 32, -1); }, "crossroads"},
        {"road count word", [&](std::string& b) { putWord(b, roads - 4, 2); }, "roads"},
        {"segments outside", [&](std::string& b) { putWord(b, road1 + 90, 1 << 30); }, "road segments"},
        {"road link into the middle of a road", moveLink(road1 + 40, 7), "road link"},
        {"road crossroad off its record", moveLink(road1 + 36, 1), "road crossroad"},
        {"crossroad link not at a road end", moveLink(nodeLinks, 2), "crossroad link"},
        {"item road off its record", [&](std::string& b) { putWord(b, items + 80, wordAt(b, items + 80) + 3); }, "item road"},
        {"square index size", [&](std::string& b) { putWord(b, 40, wordAt(b, 40) - 1); }, "square index size"},
        {"square index range", [&](std::string& b) { putWord(b, 16, 0); }, "square index range"},
        {"segment index past the road", [&](std::string& b) { putWord(b, entrySegments, 7); }, "square segment"},
        {"segment bits past their words", [&](std::string& b) { putWord(b, entry + 20, 1000); }, "segment bits"},
        {"cell outside", [&](std::string& b) { putWord(b, index, 1 << 30); }, "square cell"},
        {"turn table outside", [&](std::string& b) { putWord(b, node, -(1 << 20)); }, "turn table"},
        {"surface parts outside", [&](std::string& b) { putWord(b, 56, 1 << 20); }, "embedded surface parts"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        c.damage(bad);
        dir.write("bad.rn2", bad);
        misc::MappedFile file;
        try
        {
            openRoadNetImage((dir / "bad.rn2").c_str(), file);
            ADD_FAILURE() << "accepted";
        }
        catch (const misc::error& e)
        {
            const std::string text = e.message();
            // Each error must name both the file and the kind of record that failed.
            EXPECT_NE(text.find("bad.rn2"), std::string::npos) << text;
            EXPECT_NE(text.find(c.what), std::string::npos) << text;
        }
    }
}

TEST(RoadNetImage, ArraysSharedOverAndOverAreRefused)
{
    // Many records naming one large array: checking each naming afresh costs the product of the
    // counts (cells x entries x listed segments here), which a small file makes endless.
    testing_support::TempDir dir;
    // With n = 400, the shared cell arrays cost 400 cells * 400 entries * 400 segments =
    // 64,000,000 checks. The 1600 roads or crossroads sharing one 1600-long array cost 2,560,000,
    // from a file holding one copy.
    const int n = 400;
    struct Case
    {
        const char* name;
        std::function<void(RoadNetImageHeader&, misc::ImageArena&)> share;
    };
    const Case cases[] = {
        {"square cells and entries",
         [n](RoadNetImageHeader& image, misc::ImageArena& arena) {
             image.lowKey = SquareKey(0, 0);
             // A 1 by 400 key range gives 400 squares, matching the index size of n.
             image.highKey = SquareKey(1, static_cast<int16_t>(n));
             image.squareIndex.create(n, arena);
             SquareCell* first = nullptr;
             for (int k = 0; k < n; ++k)
             {
                 SquareCell* c = new (arena) SquareCell();
                 image.squareIndex[k] = c;
                 if (!first)
                 {
                     first = c;
                     // Only the first cell builds its entries. Every later cell copies that array
                     // reference, so all cells share one block.
                     c->roads.create(n, arena);
                     for (int e = 0; e < n; ++e)
                     {
                         c->roads[e].road = &image.roads[0];
                         if (e == 0)
                             c->roads[e].segments.create(n, arena);
                         else
                             c->roads[e].segments = c->roads[0].segments;
                     }
                 }
                 else
                     c->roads = first->roads;
             }
         }},
        {"road item references",
         [n](RoadNetImageHeader& image, misc::ImageArena& arena) {
             image.roads[0].items.create(n * 4, arena);
             for (int32_t i = 1; i < image.roads.size(); ++i) image.roads[i].items = image.roads[0].items;
         }},
        {"crossroad links",
         [n](RoadNetImageHeader& image, misc::ImageArena& arena) {
             image.crossroads.create(n * 4, arena);
             image.crossroads[0].links.create(n * 4, arena);
             // Every link points at road 0's start link.
             for (int32_t k = 0; k < n * 4; ++k) image.crossroads[0].links[k] = &image.roads[0].startLink;
             // The first crossroad's link array is shared by all 1600 crossroads.
             for (int32_t k = 1; k < n * 4; ++k) image.crossroads[k].links = image.crossroads[0].links;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "shared.rn2";
        {
            misc::ImageArena arena(4);
            arena.open(path.c_str(), 1 << 24);
            auto* image = new (arena) RoadNetImageHeader(0, "shared");
            image->roads.create(n * 4, arena);
            const std::vector<RoadSegment> one = {RoadSegment(Vector3(0, 0, 0), Vector3(10, 0, 0))};
            // Each of the 1600 roads gets its own one-segment array, so only the shared arrays
            // repeat.
            for (int32_t i = 0; i < n * 4; ++i) image->roads[i].segments.assign(one.begin(), one.end(), arena);
            c.share(*image, arena);
            // The file is written inside this block, so the arena is gone before the file is
            // opened.
            arena.writeFile();
        }
        misc::MappedFile file;
        try
        {
            openRoadNetImage(path.c_str(), file);
            ADD_FAILURE() << "accepted";
        }
        catch (const misc::error& e)
        {
            // The message is the file name followed by "bad".
            EXPECT_NE(std::string(e.message()).find("shared.rn2: bad"), std::string::npos) << e.message();
        }
    }
}

TEST(RoadNetImage, IndexBuildRaisesWhenTheImageRunsOut)
{
    // Room for the roads but not the index: the arena's error reaches the caller.
    misc::ImageArena arena(4);
    // 16384 bytes hold the header and the three roads' 40 segments each, but not the square index.
    arena.open("", 16384);
    auto* image = new (arena) RoadNetImageHeader(0, "tight");
    image->roads.create(3, arena);
    std::vector<RoadSegment> segments;
    // The 40 segments run in 10000 steps along x, from 0 to 399000.
    for (int i = 0; i < 40; ++i) segments.emplace_back(Vector3(i * 10000.0f, 0, 0), Vector3(i * 10000.0f + 9000, 0, 0));
    for (int i = 0; i < 3; ++i) image->roads[i].segments.assign(segments.begin(), segments.end(), arena);
    EXPECT_THROW(image->buildSquareIndex(arena), misc::error);
    // The arena is released after the throw.
    arena.release();
}

TEST(RoadNetImage, IndexBuildRefusesNetworksSpanningTooManySquares)
{
    // A segment across a vast rectangle of squares, or crossroads at opposite ends of the grid:
    // an error, not memory exhausted while the cells are collected or a square count that
    // overflows.
    struct Case
    {
        const char* name;
        std::vector<RoadSegment> segments;
        std::vector<Vector3> crossroads;
    };
    const std::vector<Case> cases = {
        {"diagonal segment", {RoadSegment(Vector3(0, 0, 0), Vector3(1e8f, 0, 1e8f))}, {}},
        {"far crossroads", {}, {Vector3(-3e8f, 0, -3e8f), Vector3(3e8f, 0, 3e8f)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        misc::ImageArena arena(4);
        arena.open("", 1 << 24);
        auto* image = new (arena) RoadNetImageHeader(0, "vast");
        // With no segments, no road is created, so only the crossroads set the span.
        image->roads.create(c.segments.empty() ? 0 : 1, arena);
        if (!c.segments.empty()) image->roads[0].segments.assign(c.segments.begin(), c.segments.end(), arena);
        image->crossroads.create(static_cast<int32_t>(c.crossroads.size()), arena);
        for (size_t k = 0; k < c.crossroads.size(); ++k)
        {
            Position p;
            p.origin = c.crossroads[k];
            image->crossroads[static_cast<int32_t>(k)].position = p;
        }
        EXPECT_THROW(image->buildSquareIndex(arena), misc::error);
        arena.release();
    }
}

TEST(RoadNetImage, CopiesAHeapNetwork)
{
    // Two heap roads meeting at a heap crossroad, with an item on each.
    std::unique_ptr<Road> a(Road::newLineRoad(Vector3(0, 0, 0), Vector3(100, 0, 0), 0));
    std::unique_ptr<Road> b(Road::newLineRoad(Vector3(100, 0, 0), Vector3(100, 0, 100), 0));
    std::unique_ptr<CrossroadNode> node(new CrossroadNode());
    Position p;
    p.origin = Vector3(100, 0, 0);
    node->position = p;
    // The node joins a's end with b's start.
    RoadLink* ends[2] = {&a->endLink, &b->startLink};
    node->setRoads(ends, 2, nullptr);
    RoadSceneItem itemA, itemB;
    std::strcpy(itemA.name, "a item");
    std::strcpy(itemB.name, "b item");

    testing_support::TempDir dir;
    const std::string path = dir / "copy.rn2";
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 20);
        auto* image = new (arena) RoadNetImageHeader(1, "copied");
        image->copyNetwork({a.get(), b.get()}, {&itemA, &itemB}, arena);
        // The source items are not referenced by the roads: references come from the roads.
        image->buildSquareIndex(arena);
        arena.writeFile();
    }
    misc::MappedFile file;
    const RoadNetImageHeader* image = openRoadNetImage(path.c_str(), file);
    ASSERT_NE(image, nullptr);
    // kind is the first constructor argument, 1.
    EXPECT_EQ(image->kind, 1);
    ASSERT_EQ(image->roads.size(), 2);
    ASSERT_EQ(image->crossroads.size(), 1);
    const CrossroadNode& copy = image->crossroads[0];
    EXPECT_EQ(image->roads[0].endLink.crossroad.get(), &copy);
    EXPECT_EQ(image->roads[1].startLink.crossroad.get(), &copy);
    // a's start is not at any crossroad, so its link stays null.
    EXPECT_EQ(image->roads[0].startLink.crossroad.get(), nullptr);
    ASSERT_EQ(copy.links.size(), 2);
    // The copy lists b's start before a's end, the reverse of the order passed to setRoads.
    EXPECT_EQ(copy.links[0].get(), &image->roads[1].startLink);
    EXPECT_EQ(copy.links[1].get(), &image->roads[0].endLink);
    ASSERT_EQ(image->items.size(), 2);
    EXPECT_STREQ(image->items[1].name, "b item");
    // b runs from (100, 0, 0) to (100, 0, 100), which is 100 long.
    EXPECT_FLOAT_EQ(image->roads[1].length(), 100.0f);
    const std::string bytes = fixture::readBytes(path);
    Walker w{bytes, {}, 0};
    w.walk();
    // The copied image must pass the same raw link walk as one built from a spec.
    EXPECT_TRUE(w.problems.empty());
}
