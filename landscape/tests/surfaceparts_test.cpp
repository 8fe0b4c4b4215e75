// Surface-parts merge and the "sup2" image read back: cells, groups, named tables, sharing,
// reproducible bytes and damaged files.
#include "common/include/dprintf.h"
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurfaceMerge.h"
#include "landscape/include/lTerraDispatch.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace
{
// Function-local static buffer shared by every capture: captureOutput appends to it and
// ConsoleCapture clears it on construction, so it holds only the dprintf text written since the
// latest capture began.
std::string& console()
{
    static std::string text;
    return text;
}

// Matches the DPrintOutputProc signature so it can replace the global handler; it appends each
// piece of text unchanged.
void captureOutput(const char* text)
{
    console() += text;
}

// Collects dprintf output while alive.
class ConsoleCapture
{
public:
    // The previous handler is saved before the swap so the destructor can put it back, and the
    // buffer is cleared so earlier output never leaks into this capture.
    ConsoleCapture() : saved_(pDPrintOutputProc)
    {
        console().clear();
        pDPrintOutputProc = captureOutput;
    }
    ~ConsoleCapture() { pDPrintOutputProc = saved_; }

private:
    DPrintOutputProc saved_;
};

// Input pieces in a memory-only arena; `pad` shifts every address so two makers differ in layout.
class Pieces
{
public:
    // The arena is opened with a 64 MiB size. A non-zero pad reserves pad * 4 bytes first and
    // discards the returned offset, so every later allocation sits 4 * pad bytes further on (4004
    // bytes for a pad of 1001).
    explicit Pieces(int pad = 0) : arena_(4)
    {
        arena_.open("", 64 << 20);
        int32_t offset = 0;
        if (pad) arena_.allocOffset(static_cast<size_t>(pad) * 4, offset);
    }

    // Placement-new into the arena: the material lives as long as the arena and is never deleted
    // on its own.
    SurfaceMaterial* material(const char* name, const char* name2)
    {
        return new (arena_) SurfaceMaterial(name, name2);
    }

    // A quad of two triangles over the square-local rectangle, wound as the footprints are.
    SquarePart* quad(float x0, float z0, float x1, float z1, SurfaceMaterial* m, float y = 0.0f)
    {
        // Vertex order is (x0,z0), (x0,z1), (x1,z0), (x1,z1), and the triangles 0-1-2 and 1-3-2
        // use it. The part takes triangles from 0 and vertices from 0, two triangles and four
        // vertices, judging by the argument order the other makers use.
        SquareGeometry* g = new (arena_) SquareGeometry();
        const Vector3 v[4] = {{x0, y, z0}, {x0, y, z1}, {x1, y, z0}, {x1, y, z1}};
        const IndexTriangle t[2] = {{0, 1, 2}, {1, 3, 2}};
        g->setVertices(v, 4, &arena_);
        g->setTriangles(t, 2, &arena_);
        return new (arena_) SquarePart(g, 0, 0, 2, 4, m);
    }

    // Two quads of one geometry with normals and a texture set (and, when asked, segments too); the
    // part takes `count` quads from quad `first`.
    SquarePart* quads(int first, int count, SurfaceMaterial* m, float s, bool segments = false)
    {
        // Quad q spans x from 20q + s to 20q + s + 10, so with s = 1 the two quads cover 1..11 and
        // 21..31. Each vertex's texture coordinate is (corner index, s), so different s values
        // give different channel contents as well as different positions.
        SquareGeometry* g = new (arena_) SquareGeometry();
        Vector3 v[8], n[8];
        TexCoord uv[8];
        IndexTriangle t[4];
        IndexEdge e[4];
        for (int q = 0; q < 2; ++q)
        {
            const float x = static_cast<float>(q) * 20.0f + s;
            const Vector3 corners[4] = {{x, 0, 0}, {x, 0, 10}, {x + 10, 0, 0}, {x + 10, 0, 10}};
            for (int c = 0; c < 4; ++c)
            {
                v[4 * q + c] = corners[c];
                n[4 * q + c] = Vector3(0, 1, 0);
                uv[4 * q + c] = TexCoord{static_cast<float>(c), s};
            }
            // Base index of quad q: quad 1 uses vertices 4..7, so its triangles are 4-5-6 and
            // 5-7-6 and its edges 4-5 and 6-7.
            const int16_t b = static_cast<int16_t>(4 * q);
            t[2 * q] = IndexTriangle(b, static_cast<int16_t>(b + 1), static_cast<int16_t>(b + 2));
            t[2 * q + 1] = IndexTriangle(static_cast<int16_t>(b + 1), static_cast<int16_t>(b + 3), static_cast<int16_t>(b + 2));
            e[2 * q] = IndexEdge(b, static_cast<int16_t>(b + 1));
            e[2 * q + 1] = IndexEdge(static_cast<int16_t>(b + 2), static_cast<int16_t>(b + 3));
        }
        g->setVertices(v, 8, &arena_);
        g->setNormals(n, 8, &arena_);
        g->setUV(0, uv, 8, &arena_);
        g->setTriangles(t, 4, &arena_);
        if (segments) g->setSegments(e, 4, &arena_);
        // Two triangles and four vertices per quad, so first = 1, count = 1 takes triangles 2..3
        // and vertices 4..7 only.
        return new (arena_) SquarePart(g, 2 * first, 4 * first, 2 * count, 4 * count, m);
    }

    misc::ImageArena& arena() { return arena_; }

private:
    misc::ImageArena arena_;
};

std::string readAll(const std::string& path)
{
    // Binary mode keeps the bytes exactly as written, which the byte-for-byte comparisons below
    // rely on.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Merges into a file and maps it back with the checking reader.
class Merged
{
public:
    // With a scratch arena, the merge works in it (after what it holds).
    Merged(const std::vector<lSurfaceItem>& items, const std::string& path, misc::ImageArena* scratch = nullptr)
        : path_(path)
    {
        // The capture spans the merge and writeFile, so `output` holds everything both print. The
        // inner block ends the arena's lifetime before the file is read back.
        ConsoleCapture capture;
        {
            misc::ImageArena arena;
            arena.open(path.c_str(), 16 << 20);
            // With a scratch arena the two-arena overload is used. Otherwise the merge gets only
            // the output arena.
            built = scratch ? mergeSurfaceParts(items, arena, *scratch) : mergeSurfaceParts(items, arena);
            arena.writeFile();
        }
        // Copied while the capture is still alive, because a later capture clears the shared
        // buffer.
        output = console();
        bytes = readAll(path);
        // The mapping is kept in file_, which lives as long as this object, so root and every
        // pointer reached from it stay valid only while the Merged does.
        root = lSurfaceParts::open(path.c_str(), file_);
    }

    const lSurfaceCell* cell(unsigned level, SquareKey key) const
    {
        // cell(key) yields no link for a key outside the level's range. A link inside the range
        // may still be empty for a square with no items, and both cases come back as nullptr.
        const misc::RelPointer<lSurfaceCell>* link = root->levels[static_cast<int32_t>(level)].cell(key);
        return link ? link->get() : nullptr;
    }

    // built is what the merge returned into its own arena; root is the same image mapped back from
    // disk, and every check below uses root.
    const lSurfaceParts* built = nullptr;
    const lSurfaceParts* root = nullptr;
    std::string bytes;
    std::string output;

private:
    std::string path_;
    misc::MappedFile file_;
};

// World point at square-local (x, z) of a level-0 square.
Vector3 worldAt(SquareKey key, float x, float z)
{
    // Only the centre's x and z are offset; y is always 0, so a point is placed on the square's
    // plane.
    const Vector3 c = squareCenter(key);
    return Vector3(c.x + x, 0.0f, c.z + z);
}

class SurfacePartsTest : public testing::Test
{
protected:
    // Each test names its output files inside the fixture's temporary directory.
    std::string file(const char* name) const { return dir_ / name; }

    testing_support::TempDir dir_;
};

TEST_F(SurfacePartsTest, SameGroupMergesIntoOnePartOfConcatenatedRanges)
{
    // Two quads with the same key, mask, id and material fold into one part. The second quad's
    // vertices follow the first's, so its triangle indices are shifted by 4, for example
    // triangles[2].a becomes 4.
    Pieces p;
    SurfaceMaterial* m = p.material("Building_map", "Building");
    const SquareKey key(3, 4);
    Merged out({{key, 1, 2, p.quad(0, 0, 10, 10, m)}, {key, 1, 2, p.quad(20, 20, 30, 40, m)}}, file("a.sup"));
    ASSERT_NE(out.root, nullptr);
    EXPECT_EQ(std::string(out.root->magic, 4), "sup2");
    ASSERT_EQ(out.root->levels.size(), 1);
    EXPECT_TRUE(out.root->levels[0].min == key);
    // A level's max is exclusive: the single key (3, 4) gives the range (3, 4) to (4, 5).
    EXPECT_TRUE(out.root->levels[0].max == SquareKey(4, 5));
    const lSurfaceCell* cell = out.cell(0, key);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->parts.size(), 1);
    const lCellPart& part = cell->parts[0];
    EXPECT_EQ(part.groupCode, 2);
    EXPECT_EQ(part.part.firstTriangle, 0);
    EXPECT_EQ(part.part.triangleCount, 4);
    EXPECT_EQ(part.part.vertexCount, 8);
    const SquareGeometry& g = *part.part.geometry.get();
    ASSERT_EQ(g.vertices.size(), 8);
    EXPECT_EQ(g.vertices[4].x, 20.0f);
    EXPECT_EQ(g.vertices[7].z, 40.0f);
    EXPECT_EQ(g.triangles[2].a, 4);
    EXPECT_EQ(g.triangles[3].b, 7);
    EXPECT_EQ(part.part.bounds.box.max.z, 40.0f);
    EXPECT_STREQ(part.part.material->name2, "Building");
    // Id 2 has no high flag bit, so nothing goes into the merged lists or the named tables.
    EXPECT_EQ(cell->merged.size(), 0);
    EXPECT_EQ(out.root->named.size(), 0);
    EXPECT_EQ(out.output, "Kelvan\n.");
}

TEST_F(SurfacePartsTest, GroupsStayApartInGroupKeyOrder)
{
    Pieces p;
    SurfaceMaterial* m = p.material("Building_map", "Building");
    const SquareKey key(0, 0);
    // The low and high footprints of one square: id 2 with masks 3 and 1.
    Merged out({{key, 3, 2, p.quad(0, 0, 5, 5, m)}, {key, 1, 3, p.quad(0, 0, 6, 6, m)}, {key, 1, 2, p.quad(0, 0, 7, 7, m)}},
               file("b.sup"));
    ASSERT_NE(out.root, nullptr);
    // Mask bits select levels, bit 0 for level 0 and bit 1 for level 1, so the mask-3 item makes a
    // second level exist.
    ASSERT_EQ(out.root->levels.size(), 2);
    const lSurfaceCell* low = out.cell(0, key);
    ASSERT_EQ(low->parts.size(), 3);
    // Group keys 0x10002, 0x10003, 0x30002; the codes keep the low 16 bits only.
    EXPECT_EQ(low->parts[0].part.bounds.box.max.x, 7.0f);
    EXPECT_EQ(low->parts[1].part.bounds.box.max.x, 6.0f);
    EXPECT_EQ(low->parts[2].part.bounds.box.max.x, 5.0f);
    EXPECT_EQ(low->parts[0].groupCode, 2);
    EXPECT_EQ(low->parts[1].groupCode, 3);
    EXPECT_EQ(low->parts[2].groupCode, 2);
    const lSurfaceCell* high = out.cell(1, key);
    // Only the mask-3 item reaches level 1.
    ASSERT_EQ(high->parts.size(), 1);
    // The level-1 part is the same geometry as the level-0 high part: stored once.
    EXPECT_EQ(high->parts[0].part.geometry.get(), low->parts[2].part.geometry.get());
}

TEST_F(SurfacePartsTest, FlagReachesTheNamedTablesOnlyFromLevelZero)
{
    struct Case
    {
        const char* name;
        int32_t mask;
        bool listed;
    };
    // Mask 2 puts the flagged item on level 1 only, and the named tables are filled from level 0
    // alone. Masks 1 and 3 both include level 0.
    const Case cases[] = {{"mask 2 drops the flag", 2, false}, {"mask 3 keeps it", 3, true}, {"mask 1 keeps it", 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pieces p;
        SurfaceMaterial* m = p.material("strip", "Runway");
        const SquareKey key(2, 1);
        Merged out({{key, c.mask, static_cast<int32_t>(0x80000002u), p.quad(-100, -100, 100, 100, m)}},
                   file("c.sup"));
        ASSERT_NE(out.root, nullptr);
        const Vector3 inside = worldAt(key, 10, 10);
        // The lookup name is lower-case while the table stores "RUNWAY", so name matching ignores
        // letter case.
        EXPECT_EQ(out.root->containsPoint("runway", inside), c.listed);
        // Local x 300 lies outside the quad's -100..100, so the point is not inside.
        EXPECT_FALSE(out.root->containsPoint("runway", worldAt(key, 300, 10)));
        if (!c.listed)
        {
            EXPECT_EQ(out.root->named.size(), 0);
            EXPECT_EQ(out.cell(1, key)->merged.size(), 0);
            continue;
        }
        ASSERT_EQ(out.root->named.size(), 1);
        EXPECT_EQ(std::string(out.root->named[0].name), "RUNWAY");
        // Named ranges start at (0, 0) for non-negative keys.
        EXPECT_TRUE(out.root->named[0].min == SquareKey(0, 0));
        // The max is exclusive, key + 1, as for the levels.
        EXPECT_TRUE(out.root->named[0].max == SquareKey(3, 2));
        const lSurfaceCell* cell = out.cell(0, key);
        ASSERT_EQ(cell->merged.size(), 1);
        // Unlike the groups test, where codes keep only the low 16 bits, the flagged group code
        // keeps its high bit in the part.
        EXPECT_EQ(cell->parts[0].groupCode, static_cast<int32_t>(0x80000002u));
        const lPartList& list = *out.root->named[0].cell(key)->get();
        ASSERT_EQ(list.size(), 1);
        // The named table's list for the key points straight at the cell's merged entry, not at a
        // copy.
        EXPECT_EQ(list[0].get(), &cell->merged[0]);
    }
}

TEST_F(SurfacePartsTest, EqualSquaresShareOneCell)
{
    Pieces p;
    SurfaceMaterial* m1 = p.material("Building_map", "Building");
    // m2 differs from m1 only in letter case, yet squares 1 and 2 share square 0's cell, so the
    // sharing comparison treats these materials as equal.
    SurfaceMaterial* m2 = p.material("BUILDING_MAP", "building");
    std::vector<lSurfaceItem> items;
    for (int x = 0; x < 3; ++x)
        items.emplace_back(SquareKey(static_cast<int16_t>(x), 0), 1, 2, p.quad(0, 0, 10, 10, x ? m2 : m1));
    // Differs only in z1 = 11, which is enough to give square 5 its own cell.
    items.emplace_back(SquareKey(5, 0), 1, 2, p.quad(0, 0, 10, 11, m1));
    Merged out(items, file("d.sup"));
    ASSERT_NE(out.root, nullptr);
    EXPECT_EQ(out.cell(0, SquareKey(0, 0)), out.cell(0, SquareKey(1, 0)));
    EXPECT_EQ(out.cell(0, SquareKey(0, 0)), out.cell(0, SquareKey(2, 0)));
    EXPECT_NE(out.cell(0, SquareKey(0, 0)), out.cell(0, SquareKey(5, 0)));
    // Square 3 is inside the level's range but has no items, so its link is empty.
    EXPECT_EQ(out.cell(0, SquareKey(3, 0)), nullptr);
    EXPECT_EQ(out.output, "Kelvan\n..");
    // The range runs over x from 0 to 5 in a single z row, so there are 6 cell links even though
    // only two distinct cells exist.
    EXPECT_EQ(out.root->levels[0].cells.size(), 6);
}

TEST_F(SurfacePartsTest, CellsWithDifferentGroupCodesAreNotShared)
{
    Pieces p;
    SurfaceMaterial* m = p.material("strip", "Runway");
    const SquareKey plain(0, 0), flagged(1, 0);
    Merged out({{plain, 1, 2, p.quad(0, 0, 10, 10, m)}, {flagged, 1, static_cast<int32_t>(0x80000002u), p.quad(0, 0, 10, 10, m)}},
               file("e.sup"));
    ASSERT_NE(out.root, nullptr);
    // Equal geometry but different group codes: the cells stay separate, while the geometry below
    // them is stored once and shared.
    EXPECT_NE(out.cell(0, plain), out.cell(0, flagged));
    EXPECT_EQ(out.cell(0, plain)->parts[0].part.geometry.get(), out.cell(0, flagged)->parts[0].part.geometry.get());
    EXPECT_TRUE(out.root->containsPoint("Runway", worldAt(flagged, 5, 5)));
    EXPECT_FALSE(out.root->containsPoint("Runway", worldAt(plain, 5, 5)));
}

TEST_F(SurfacePartsTest, UnusedLevelsHaveEmptyRanges)
{
    Pieces p;
    SurfaceMaterial* m = p.material("a", "Building");
    // Mask 8 is bit 3, so only level 3 is filled, and levels 0 to 2 still exist with nothing in
    // them.
    Merged out({{SquareKey(-2, 7), 8, 2, p.quad(0, 0, 1, 1, m)}}, file("f.sup"));
    ASSERT_NE(out.root, nullptr);
    ASSERT_EQ(out.root->levels.size(), 4);
    for (int level = 0; level < 3; ++level)
    {
        EXPECT_TRUE(out.root->levels[level].min == SquareKey(0, 0));
        EXPECT_TRUE(out.root->levels[level].max == SquareKey(0, 0));
        EXPECT_EQ(out.root->levels[level].cells.size(), 0);
        // dumpLevel prints "min - max" on the first line and then one line per occupied row; an
        // empty level prints only the range.
        EXPECT_EQ(out.root->dumpLevel(static_cast<unsigned>(level)), "0, 0 - 0, 0\n");
    }
    EXPECT_NE(out.cell(3, SquareKey(-2, 7)), nullptr);
    // A level past the last one prints nothing at all.
    EXPECT_EQ(out.root->dumpLevel(3), "-2, 7 - -1, 8\n*\n");
    EXPECT_EQ(out.root->dumpLevel(4), "");
}

TEST_F(SurfacePartsTest, NoItemsPlaceNothing)
{
    misc::ImageArena arena;
    arena.open("", 1 << 20);
    // With nothing placed the merge returns nullptr, and the check on used() shows it also writes
    // nothing into the output arena.
    EXPECT_EQ(mergeSurfaceParts({}, arena), nullptr);
    Pieces p;
    // An item on no level is no item.
    EXPECT_EQ(mergeSurfaceParts({{SquareKey(1, 1), 0, 2, p.quad(0, 0, 1, 1, p.material("a", "b"))}}, arena), nullptr);
    EXPECT_EQ(arena.used(), 0);
}

TEST_F(SurfacePartsTest, DumpLevelDrawsOccupancy)
{
    Pieces p;
    SurfaceMaterial* m = p.material("a", "Building");
    Merged out({{SquareKey(0, 0), 1, 2, p.quad(0, 0, 1, 1, m)}, {SquareKey(1, 2), 1, 2, p.quad(0, 0, 1, 1, m)}}, file("g.sup"));
    ASSERT_NE(out.root, nullptr);
    // The range is (0, 0) to (2, 3). Each printed line is one x (0 and 1) and each character one z
    // (0 to 2): square (0, 0) marks the first character of line one and square (1, 2) the last
    // character of line two.
    EXPECT_EQ(out.root->dumpLevel(0), "0, 0 - 2, 3\n*..\n..*\n");
}

TEST_F(SurfacePartsTest, NamedLookupsStayInTheirSquare)
{
    Pieces p;
    SurfaceMaterial* runway = p.material("strip", "Runway");
    SurfaceMaterial* taxi = p.material("taxi", "Taxiway");
    const int32_t flag = static_cast<int32_t>(0x80000002u);
    const SquareKey key(4, 4);
    // The runway quad reaches 2000 units into the +x neighbour, which has no list of its own.
    Merged out({{key, 1, flag, p.quad(4000, -100, 7000, 100, runway)}, {key, 1, flag, p.quad(4500, -50, 4900, 50, taxi)}},
               file("h.sup"));
    ASSERT_NE(out.root, nullptr);
    EXPECT_TRUE(out.root->containsPoint("RUNWAY", worldAt(key, 4600, 0)));
    // Local -4000 in square (5, 4) is the same world point as local 6000 in square (4, 4), which
    // the runway covers. The lookup uses the square that holds the point, and that square has no
    // runway list.
    EXPECT_FALSE(out.root->containsPoint("Runway", worldAt(SquareKey(5, 4), -4000, 0)));
    // A name with no table is simply not found.
    EXPECT_FALSE(out.root->containsPoint("Sea", worldAt(key, 4600, 0)));

    const lSurfacePart* found[10];
    // partsAt fills at most the given number of entries and returns how many it filled: two here,
    // one when the capacity is 1.
    ASSERT_EQ(out.root->partsAt(worldAt(key, 4600, 0), found, 10), 2);
    EXPECT_EQ(std::string(found[0]->name), "RUNWAY");
    EXPECT_EQ(std::string(found[1]->name), "TAXIWAY");
    EXPECT_EQ(out.root->partsAt(worldAt(key, 4600, 0), found, 1), 1);
    // Local x 4950 is past the taxiway's 4900 end, so only the runway contains it.
    EXPECT_EQ(out.root->partsAt(worldAt(key, 4950, 0), found, 10), 1);
    EXPECT_EQ(out.root->partsAt(worldAt(key, 0, 0), found, 10), 0);
}

// Keys rounded in single precision carry a point a step before a border into the next square;
// the lookups take the square that holds it, whose parts reach the border.
TEST_F(SurfacePartsTest, NamedLookupsBesideABorderTakeTheSquareHoldingThePoint)
{
    Pieces p;
    // The square's centre is at (5000, 5000), so the quad's local 4000..5000 is world 9000..10000
    // on both axes.
    const SquareKey key(10, 16); // world x and z from 0 to 10000
    Merged out({{key, 1, static_cast<int32_t>(0x80000002u), p.quad(4000, 4000, 5000, 5000, p.material("strip", "Runway"))}},
               file("b.sup"));
    ASSERT_NE(out.root, nullptr);
    const struct
    {
        float x, z;
        bool inside;
    } rows[] = {
        {9999.99609f, 9000.0f, true}, {9000.0f, 9999.99219f, true}, {9999.99609f, 9999.99219f, true},
        {9000.0f, 9000.0f, true},     {10000.0f, 9000.0f, false},   {9000.0f, 10000.0f, false},
    };
    // Points just under 10000 still fall in this square and are inside the quad. At exactly 10000
    // the point belongs to the next square, which has no list, so both lookups report nothing.
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.x << ", " << r.z);
        const Vector3 point(r.x, 0.0f, r.z);
        EXPECT_EQ(out.root->containsPoint("RUNWAY", point), r.inside);
        const lSurfacePart* found[4];
        EXPECT_EQ(out.root->partsAt(point, found, 4), r.inside ? 1 : 0);
    }
}

TEST_F(SurfacePartsTest, FlaggedRunsOfOneGeometryFoldWithTheirBounds)
{
    Pieces p;
    // Two materials of one surface type in one group: one geometry, two merged parts in a row.
    SurfaceMaterial* a = p.material("strip_a", "Runway");
    SurfaceMaterial* b = p.material("strip_b", "Runway");
    const int32_t flag = static_cast<int32_t>(0x80000002u);
    const SquareKey key(0, 0);
    Merged out({{key, 1, flag, p.quad(0, 0, 10, 10, a)}, {key, 1, flag, p.quad(100, 0, 110, 10, b)}}, file("i.sup"));
    ASSERT_NE(out.root, nullptr);
    const lSurfaceCell* cell = out.cell(0, key);
    // One part per material, but because both share one surface type and one geometry, the two
    // parts fold into a single merged entry covering both ranges: 4 triangles, 8 vertices and
    // bounds reaching x 110.
    ASSERT_EQ(cell->parts.size(), 2);
    ASSERT_EQ(cell->merged.size(), 1);
    EXPECT_EQ(cell->merged[0].triangleCount, 4);
    EXPECT_EQ(cell->merged[0].vertexCount, 8);
    EXPECT_EQ(cell->merged[0].bounds.box.max.x, 110.0f);
    // Local x 105 lies only in the second quad, so the folded bounds and ranges must include it.
    EXPECT_TRUE(out.root->containsPoint("Runway", worldAt(key, 105, 5)));
}

TEST_F(SurfacePartsTest, RunsWriteIdenticalBytesWhateverTheInputAddresses)
{
    auto items = [](Pieces& p) {
        SurfaceMaterial* building = p.material("Building_map", "Building");
        SurfaceMaterial* runway = p.material("strip", "Runway");
        SurfaceMaterial* sea = p.material("water", "Sea");
        std::vector<lSurfaceItem> list;
        for (int x = -3; x < 4; ++x)
            for (int z = 0; z < 5; ++z)
            {
                const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
                // C++ remainder keeps the sign, so s runs from -3 to 3; for x = -3, z = 0 it is
                // -21 % 4 = -1.
                const float s = static_cast<float>((x * 7 + z * 3) % 4);
                list.emplace_back(key, 1, 2, p.quad(0, 0, 10 + s, 10, building));
                list.emplace_back(key, 3, 2, p.quad(s, 0, 30, 30, building));
                // (x + z) % 3 is also zero for negative sums such as x = -3, z = 0, so runway
                // items appear on both sides of x = 0.
                if ((x + z) % 3 == 0) list.emplace_back(key, 3, static_cast<int32_t>(0x80000005u), p.quad(0, 0, 50, 5 + s, runway));
                if (z == 2) list.emplace_back(key, 1, static_cast<int32_t>(0x80000001u), p.quad(-50, -50, 0, 0, sea));
                // Geometries with more channels: whole, a part of one, whole but with segments beside
                // the triangles, and one the high level takes again.
                if (z == 1) list.emplace_back(key, 1, 2, p.quads(0, 2, building, s));
                if (z == 3) list.emplace_back(key, 1, 2, p.quads(1, 1, building, s));
                if (z == 4) list.emplace_back(key, 1, 2, p.quads(0, 2, building, s, true));
                if (x == 0) list.emplace_back(key, 3, 2, p.quads(0, 2, runway, 1));
            }
        return list;
    };
    Pieces first;
    // The second maker's 1001-word pad moves every input address, so equal bytes show that the
    // output does not depend on where the pieces sit in memory.
    Pieces second(1001);
    Merged a(items(first), file("j1.sup"));
    Merged b(items(second), file("j2.sup"));
    ASSERT_NE(a.root, nullptr);
    EXPECT_GT(a.bytes.size(), 1000u);
    EXPECT_TRUE(a.bytes == b.bytes);
    // The merge in the arena that holds the pieces takes whole geometries as they are, to the same bytes.
    Pieces third(7);
    const std::vector<lSurfaceItem> inScratch = items(third);
    // The third run merges inside the arena that holds its own pieces, with yet another pad, and
    // must still produce the same bytes.
    Merged c(inScratch, file("j3.sup"), &third.arena());
    EXPECT_TRUE(a.bytes == c.bytes);
    ASSERT_EQ(a.root->named.size(), 2);
    EXPECT_EQ(std::string(a.root->named[0].name), "RUNWAY");
    // RUNWAY comes from the 0x80000005 items and SEA from the 0x80000001 items; building items
    // carry no flag and get no table.
    EXPECT_EQ(std::string(a.root->named[1].name), "SEA");
}

TEST_F(SurfacePartsTest, BadItemsAreRefused)
{
    Pieces p;
    SurfaceMaterial* m = p.material("a", "b");
    SquarePart* badIndex = p.quad(0, 0, 1, 1, m);
    // Triangle index 3 is no longer below the vertex count of 3.
    badIndex->vertexCount = 3;
    SquarePart* badRange = p.quad(0, 0, 1, 1, m);
    // Three triangles are asked for, but the geometry holds only two.
    badRange->triangleCount = 3;
    // A default part has no geometry and is refused with the same message as a null part.
    SquarePart* noGeometry = new (p.arena()) SquarePart();
    struct Case
    {
        const char* name;
        lSurfaceItem item;
        const char* message;
    };
    const Case cases[] = {
        {"no part", {SquareKey(1, 2), 1, 2, nullptr}, "mergeSurfaceParts: item of square 1, 2 has no part"},
        {"no geometry", {SquareKey(1, 2), 1, 2, noGeometry}, "mergeSurfaceParts: item of square 1, 2 has no part"},
        {"index outside", {SquareKey(1, 2), 1, 2, badIndex}, "mergeSquareParts: triangle index outside the part's vertices"},
        {"range outside", {SquareKey(1, 2), 1, 2, badRange}, "mergeSquareParts: triangle range outside the geometry"},
        {"key at the edge", {SquareKey(32767, 0), 1, 2, p.quad(0, 0, 1, 1, m)}, "mergeSurfaceParts: square 32767, 0 outside the grid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh arena for each case, so one failed merge leaves nothing behind for the next.
        misc::ImageArena arena;
        arena.open("", 1 << 20);
        try
        {
            mergeSurfaceParts({c.item}, arena);
            ADD_FAILURE() << "no error";
        }
        catch (const misc::error& e)
        {
            // The message text is matched exactly.
            EXPECT_STREQ(e.message(), c.message);
        }
    }
}

TEST_F(SurfacePartsTest, PartsBeyondWhatIndicesReachGoOnInAFurtherGeometry)
{
    Pieces p;
    SurfaceMaterial* a = p.material("a", "b");
    SurfaceMaterial* c = p.material("c", "b");
    // 16383 quads of "a" and two of "c": the second "c" quad is vertex 65537 of the format.
    std::vector<lSurfaceItem> items;
    // 16383 quads of four vertices fill 65532 vertices. The first "c" quad then fits at
    // 65532..65535, but the second would start at 65536, beyond what 16-bit indices reach.
    for (int i = 0; i < 16383; ++i) items.emplace_back(SquareKey(0, 0), 1, 2, p.quad(0, 0, 1, 1, a));
    items.emplace_back(SquareKey(0, 0), 1, 2, p.quad(0, 0, 2, 2, c));
    items.emplace_back(SquareKey(0, 0), 1, 2, p.quad(0, 0, 3, 3, c));
    Merged m(items, file("split.sup"));
    ASSERT_NE(m.root, nullptr);
    const lSurfaceCell* cell = m.cell(0, SquareKey(0, 0));
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->parts.size(), 3);
    struct Expected
    {
        const char* material;
        int32_t firstVertex, vertexCount, triangleCount;
        float corner;
    };
    // Each expected corner is vertex firstVertex + 3, the (x1, z1) corner, so its x is the quad's
    // size: 1 for "a", 2 and 3 for the two "c" quads.
    const Expected expected[3] = {{"a", 0, 65532, 32766, 1}, {"c", 65532, 4, 2, 2}, {"c", 0, 4, 2, 3}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const SquarePart& part = cell->parts[i].part;
        EXPECT_STREQ(part.material->name, expected[i].material);
        EXPECT_EQ(part.firstVertex, expected[i].firstVertex);
        EXPECT_EQ(part.vertexCount, expected[i].vertexCount);
        EXPECT_EQ(part.triangleCount, expected[i].triangleCount);
        EXPECT_EQ(part.geometry->vertices[part.firstVertex + 3].x, expected[i].corner);
        EXPECT_EQ(cell->parts[i].groupCode, 2);
    }
    // The first two parts share the full 65536-vertex geometry, and the third starts a new one
    // even though it has the same material and group.
    EXPECT_EQ(cell->parts[0].part.geometry.get(), cell->parts[1].part.geometry.get());
    ASSERT_NE(cell->parts[1].part.geometry.get(), cell->parts[2].part.geometry.get());
    EXPECT_EQ(cell->parts[0].part.geometry->vertices.size(), 65536);
    // The further geometry's indices start again at its own vertex 0.
    const SquareGeometry& further = *cell->parts[2].part.geometry.get();
    EXPECT_EQ(further.vertices.size(), 4);
    EXPECT_EQ(further.triangles[1].b, 3);

    // One part alone beyond what indices reach stays an error.
    std::vector<Vector3> v(65537, Vector3());
    v[1] = Vector3(0, 0, 1);
    v[2] = Vector3(1, 0, 0);
    const IndexTriangle t(0, 1, 2);
    SquareGeometry* g = new (p.arena()) SquareGeometry();
    g->setVertices(v.data(), static_cast<int>(v.size()), &p.arena());
    g->setTriangles(&t, 1, &p.arena());
    // One triangle over a 65537-vertex range: a single part cannot be split, so the merge throws.
    const std::vector<lSurfaceItem> huge = {{SquareKey(0, 0), 1, 2, new (p.arena()) SquarePart(g, 0, 0, 1, 65537, a)}};
    misc::ImageArena arena;
    arena.open("", 16 << 20);
    // Silences the merge's console output for the failing call.
    ConsoleCapture quiet;
    try
    {
        mergeSurfaceParts(huge, arena);
        FAIL() << "no error";
    }
    catch (const misc::error& e)
    {
        EXPECT_STREQ(e.message(), "mergeSquareParts: more vertices than 16-bit indices reach");
    }
}

TEST_F(SurfacePartsTest, OddTriangleArraysKeepLaterRecordsAligned)
{
    Pieces p;
    SurfaceMaterial* m = p.material("a", "Building");
    std::vector<lSurfaceItem> items;
    for (int x = 0; x < 3; ++x)
    {
        SquareGeometry* g = new (p.arena()) SquareGeometry();
        // One triangle of three 16-bit indices is an odd-sized array. Giving each square a
        // different x keeps the cells apart, so every geometry is written and checked separately.
        const Vector3 v[3] = {{0, 0, 0}, {0, 0, 10}, {static_cast<float>(10 + x), 0, 0}};
        const IndexTriangle t[1] = {{0, 1, 2}};
        g->setVertices(v, 3, &p.arena());
        g->setTriangles(t, 1, &p.arena());
        // The normals reuse the positions, which gives a second float array that must land aligned
        // after the triangles.
        g->setNormals(v, 3, &p.arena());
        items.emplace_back(SquareKey(static_cast<int16_t>(x), 0), 1, 2, new (p.arena()) SquarePart(g, 0, 0, 1, 3, m));
    }
    Merged out(items, file("k.sup"));
    ASSERT_NE(out.root, nullptr);
    for (int x = 0; x < 3; ++x)
    {
        const SquareGeometry& g = *out.cell(0, SquareKey(static_cast<int16_t>(x), 0))->parts[0].part.geometry.get();
        // Vertex and normal arrays must start on 4-byte boundaries in the mapped image even when
        // an odd-sized triangle array comes before them.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g.vertices.begin()) % 4, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g.normals.begin()) % 4, 0u);
        EXPECT_EQ(g.vertices[2].x, static_cast<float>(10 + x));
    }
}

TEST_F(SurfacePartsTest, PartsMapPaintsNamedTypes)
{
    Pieces p;
    const int32_t flag = static_cast<int32_t>(0x80000002u);
    const SquareKey key(1, 1);
    Merged out({{key, 1, flag, p.quad(-5000, -5000, 5000, 5000, p.material("w", "Sea"))}}, file("l.sup"));
    ASSERT_NE(out.root, nullptr);
    misc::ImageArena arena;
    arena.open("", 1 << 20);
    // A 3 × 3 grid built by hand in its own arena. Its row buffer is 17 bytes per row, 3 × (8 +
    // 9), with the value 3 written at byte 4 of each row.
    auto* grid = new (arena) matrixMN<3>();
    grid->m = 3;
    grid->n = 3;
    uint8_t* rows = new (arena) uint8_t[3 * (8 + 9)];
    for (int j = 0; j < 3; ++j)
    {
        const int32_t n = 3;
        std::memcpy(rows + j * 17 + 4, &n, 4);
    }
    grid->rows = rows;
    Box3 square;
    squareBox(key, square, 0);
    // The box keeps the square's z extent but reaches 10000 past each side in x, so of the three
    // cells along x only the middle one lies over the square.
    const Box3 box(Vector3(square.min.x - 10000, 0, square.min.z), Vector3(square.max.x + 10000, 0, square.max.z));
    ConsoleCapture capture;
    out.root->drawPartsMap(box, *grid);
    // The capture started just before the draw, so only the draw's output is compared.
    EXPECT_EQ(console(), "...");
    const uint32_t sea = findSurfaceType("Sea")->colour;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const uint8_t* cell = grid->row(i).at(1);
        // The colour is read back as three little-endian bytes and compared with the surface
        // type's colour; cells outside the square stay 0.
        const uint32_t painted = cell[0] | (cell[1] << 8) | (cell[2] << 16);
        EXPECT_EQ(painted, i == 1 ? sea : 0u);
    }
}

// A named table's link bent onto a level cell: the record is checked as the part list the link
// makes of it, though the level already met it as a cell, and the reader refuses the image.
TEST_F(SurfacePartsTest, ARecordReachedAsAnotherKindIsCheckedAsThatKind)
{
    Pieces p;
    const SquareKey key(0, 1);
    Merged good({{key, 3, static_cast<int32_t>(0x80000002u), p.quad(0, 0, 10, 10, p.material("strip", "Runway"))}},
                file("good.sup"));
    ASSERT_NE(good.root, nullptr);
    const auto* cellLink = good.root->levels[0].cell(key);
    const auto* listLink = good.root->named[0].cell(key);
    ASSERT_TRUE(cellLink && *cellLink && listLink && *listLink);
    const char* base = reinterpret_cast<const char*>(good.root);
    // Links are offsets from their own position, as linkAt below reads them, so the new offset is
    // the cell's position minus the link's position.
    const int64_t link = reinterpret_cast<const char*>(listLink) - base;
    const int32_t offset = static_cast<int32_t>(reinterpret_cast<const char*>(cellLink->get()) - base - link);
    std::string bytes = good.bytes;
    // The named table's link for the key is overwritten in a copy of the image, so it now leads to
    // the level cell record.
    std::memcpy(&bytes[static_cast<size_t>(link)], &offset, 4);
    const std::string path = file("bad.sup");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    misc::MappedFile file;
    // The refusal may come from open or from a later query, so both sit inside the checked block.
    EXPECT_THROW(
        {
            const lSurfaceParts* root = lSurfaceParts::open(path.c_str(), file);
            const lSurfacePart* found[4];
            for (float x : {1.0f, 5.0f})
            {
                root->containsPoint("RUNWAY", worldAt(key, x, 5));
                root->partsAt(worldAt(key, x, 5), found, 4);
            }
        },
        misc::error);
}

// Many tables naming one large cell array: every visit is cheap, but their number grows with the
// square of the file's size, so the reader refuses the file rather than walk them.
TEST_F(SurfacePartsTest, ManyTablesNamingOneCellArrayAreRefused)
{
    constexpr int32_t tables = 64, cells = 1024;
    for (bool named : {false, true})
    {
        SCOPED_TRACE(named ? "named tables" : "levels");
        // Level records are 16 bytes and named-table records 48, with the key fields 32 bytes in.
        // For levels the cell array starts at 28 + 64 × 16 = 1052 and the file is 1052 + 4096 =
        // 5148 bytes.
        const int32_t record = named ? 48 : 16, at = 28, cellsAt = at + tables * record;
        std::string bytes(static_cast<size_t>(cellsAt + 4 * cells), '\0');
        auto put = [&bytes](int32_t offset, int32_t v) { std::memcpy(&bytes[static_cast<size_t>(offset)], &v, 4); };
        std::memcpy(&bytes[0], "sup2", 4);
        // The header's level array is at byte 8 and the named array at byte 16, each a count word
        // followed by a link, as the layout test confirms for the levels.
        const int32_t array = named ? 16 : 8;
        put(array, tables);
        put(array + 4, at - (array + 4));
        // The array's count is repeated in the word just before its first record, like the word at
        // 24 in the smallest image.
        put(at - 4, tables);
        for (int32_t i = 0; i < tables; ++i)
        {
            const int32_t r = at + i * record, keys = named ? r + 32 : r;
            put(keys, 0);                   // min (0, 0)
            // A key packs x in the low 16 bits and z in the high 16, so (1, 1024) with min (0, 0)
            // is a range of exactly the 1024 cells given as the count.
            put(keys + 4, cells << 16 | 1); // max (1, cells)
            put(keys + 8, cells);
            // Every record's link leads to the same cell array, so the records all share it.
            put(keys + 12, cellsAt - (keys + 12));
        }
        const std::string path = file("shared.sup");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        misc::MappedFile mapped;
        try
        {
            lSurfaceParts::open(path.c_str(), mapped);
            ADD_FAILURE() << "accepted";
        }
        catch (const misc::error& e)
        {
            EXPECT_NE(std::string(e.message()).find("bad shared records"), std::string::npos) << e.message();
        }
    }
}

// Every word of a small image set to hostile values, and every prefix: the reader refuses or
// accepts, and whatever it accepts answers every query inside the file.
TEST_F(SurfacePartsTest, DamagedFilesAreRefusedOrSafe)
{
    Pieces p;
    const int32_t flag = static_cast<int32_t>(0x80000002u);
    Merged good({{SquareKey(0, 0), 3, flag, p.quad(0, 0, 10, 10, p.material("strip", "Runway"))},
                 {SquareKey(1, 0), 1, 2, p.quad(0, 0, 10, 10, p.material("a", "Building"))}},
                file("good.sup"));
    ASSERT_NE(good.root, nullptr);
    const std::string path = file("bad.sup");
    // Any misc::error counts as refused. An accepted image must get through every query without
    // another kind of failure.
    auto probe = [&](const std::string& bytes) {
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        }
        misc::MappedFile file;
        try
        {
            const lSurfaceParts* root = lSurfaceParts::open(path.c_str(), file);
            if (!root) return;
            // Level 2 does not exist in the good image, so out-of-range level queries are
            // exercised too.
            for (unsigned level = 0; level < 3; ++level)
            {
                root->dumpLevel(level);
                uint32_t sum = 0;
                for (int16_t x = -1; x < 3; ++x) root->touchCell(SquareKey(x, 0), level, sum);
            }
            const lSurfacePart* found[4];
            // Local x 10001 falls in the neighbouring square.
            for (float x : {1.0f, 5.0f, 10001.0f})
            {
                root->containsPoint("Runway", worldAt(SquareKey(0, 0), x, 2));
                root->partsAt(worldAt(SquareKey(0, 0), x, 2), found, 4);
            }
        }
        catch (const misc::error&)
        {
        }
    };
    const int32_t hostile[] = {-1, 4, 0x7FFFFFFF, -0x40000000, 1 << 20};
    // Every aligned word is replaced by each hostile value in turn: five probes per word of the
    // image.
    for (size_t at = 0; at + 4 <= good.bytes.size(); at += 4)
        for (int32_t v : hostile)
        {
            std::string bytes = good.bytes;
            std::memcpy(&bytes[at], &v, 4);
            probe(bytes);
        }
    // Prefixes in steps of three bytes, so truncations land both on and off word boundaries.
    for (size_t n = 1; n < good.bytes.size(); n += 3) probe(good.bytes.substr(0, n));

    std::string foreign = good.bytes;
    foreign[3] = '3';
    probe(foreign);
    misc::MappedFile file;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << foreign;
    // A wrong last byte of the magic gives nullptr rather than an error.
    EXPECT_EQ(lSurfaceParts::open(path.c_str(), file), nullptr);
}
} // namespace

namespace
{
int32_t wordAt(const std::string& bytes, size_t at)
{
    int32_t v = 0;
    // memcpy reads the word whatever its alignment in the string, in native byte order.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Offset a link at `at` leads to.
int64_t linkAt(const std::string& bytes, size_t at)
{
    // A link word is relative to its own position: at 12 the stored 16 leads to 28.
    return static_cast<int64_t>(at) + wordAt(bytes, at);
}

// The layout of the smallest image, record by record, as the formats document gives it.
TEST_F(SurfacePartsTest, SmallestImageLayout)
{
    Pieces p;
    Merged out({{SquareKey(7, -2), 1, 2, p.quad(0, 0, 10, 10, p.material("Building_map", "Building"))}}, file("m.sup"));
    const std::string& b = out.bytes;
    // 380 bytes ends exactly after the last array: four vertices at 320 take 48 bytes to 368, and
    // two triangles of three 16-bit indices take 12 more.
    ASSERT_EQ(b.size(), 380u);
    EXPECT_EQ(b.substr(0, 4), "sup2");
    EXPECT_EQ(wordAt(b, 4), 0);
    // Level array: count 1, count word at 24, the record at 28.
    EXPECT_EQ(wordAt(b, 8), 1);
    EXPECT_EQ(linkAt(b, 12), 28);
    EXPECT_EQ(wordAt(b, 24), 1);
    EXPECT_EQ(wordAt(b, 16), 0);
    EXPECT_EQ(wordAt(b, 20), 0);
    // Key (7, -2) is stored with x in the low half and z in the high half, so -2 appears as
    // 0xFFFE; the exclusive max (8, -1) appears as 0xFFFF.
    EXPECT_EQ(wordAt(b, 28), 7 | (0xFFFE << 16));
    EXPECT_EQ(wordAt(b, 32), 8 | (0xFFFF << 16));
    EXPECT_EQ(wordAt(b, 36), 1);
    EXPECT_EQ(linkAt(b, 40), 44);
    // The cell link, the material at 48, the cell at 120 with its part array at 176.
    EXPECT_EQ(linkAt(b, 44), 120);
    EXPECT_EQ(b.substr(48, 13), std::string("Building_map\0", 13));
    // The second material name starts 32 bytes after the first.
    EXPECT_EQ(b.substr(80, 9), std::string("Building\0", 9));
    EXPECT_EQ(wordAt(b, 120), 1);
    EXPECT_EQ(linkAt(b, 124), 176);
    EXPECT_EQ(wordAt(b, 128), 0);
    // The part: geometry at 248, material, ranges, code -1, group code 2.
    EXPECT_EQ(linkAt(b, 176), 248);
    EXPECT_EQ(linkAt(b, 180), 48);
    EXPECT_EQ(wordAt(b, 192), 2);
    EXPECT_EQ(wordAt(b, 196), 4);
    // The part's code -1 is stored in 16 bits, so the word reads 0x0000FFFF.
    EXPECT_EQ(wordAt(b, 176 + 64), 0x0000FFFF);
    EXPECT_EQ(wordAt(b, 176 + 68), 2);
    // The geometry: triangles (+0) after the vertices (+16).
    EXPECT_EQ(wordAt(b, 248), 2);
    EXPECT_EQ(linkAt(b, 252), 368);
    EXPECT_EQ(wordAt(b, 248 + 16), 4);
    EXPECT_EQ(linkAt(b, 248 + 20), 320);
}
} // namespace

namespace
{
TEST_F(SurfacePartsTest, DispatcherLoadsMergedFilesAndPrefetchesTheirCells)
{
    Pieces p;
    const SquareKey key(3, 3);
    const std::string path = file("dispatch.sup");
    Merged out({{key, 1, static_cast<int32_t>(0x80000002u), p.quad(0, 0, 10, 10, p.material("strip", "Runway"))}}, path);
    ASSERT_NE(out.root, nullptr);
    lTerraDispatchImpl dispatch;
    // The dispatcher loads the same file the merge wrote and lists it once.
    dispatch.loadSurfaceParts(path.c_str());
    ASSERT_EQ(dispatch.getSurfacePartsList().size(), 1u);
    const lSurfaceParts* loaded = dispatch.getSurfacePartsList()[0];
    EXPECT_TRUE(loaded->containsPoint("Runway", worldAt(key, 2, 5)));
    dispatch.prefetchSquare(SquareKey(3, 4), 0);
    // Square (3, 4) has no cell, so the prefetch touches nothing and its sum stays 0. The item's
    // own square gives a non-zero sum.
    EXPECT_EQ(dispatch.lastPrefetchSum(), 0u);
    dispatch.prefetchSquare(key, 0);
    EXPECT_NE(dispatch.lastPrefetchSum(), 0u);
}
} // namespace

namespace
{
// A strip placed by initTransformed: only the source part's own ranges, indices from vertex 0,
// vertices moved by the placement, every channel the source has.
TEST_F(SurfacePartsTest, TransformedItemCopiesThePartsOwnRanges)
{
    Pieces p;
    SurfaceMaterial* m = p.material("road", "Road");
    SquareGeometry* g = new (p.arena()) SquareGeometry();
    Vector3 v[8];
    TexCoord uv[8];
    for (int i = 0; i < 8; ++i)
    {
        v[i] = Vector3(static_cast<float>(i), 1.0f, static_cast<float>(i % 2));
        uv[i].u = static_cast<float>(i);
    }
    const IndexTriangle t[4] = {{0, 1, 2}, {1, 3, 2}, {4, 5, 6}, {5, 7, 6}};
    g->setVertices(v, 8, &p.arena());
    g->setNormals(v, 8, &p.arena());
    g->setUV(1, uv, 8, &p.arena());
    g->setTriangles(t, 4, &p.arena());
    // The source part covers triangles 2..3 and vertices 4..7 of an eight-vertex geometry, with
    // texture coordinates only in channel 1.
    SquarePart& source = *new (p.arena()) SquarePart(g, 2, 4, 2, 4, m);
    source.code = 7;
    const Position turn(Vector3(0, 0, -1), Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(100, 0, 200));

    lSurfaceItem item;
    // The item gets only the source's own ranges, rebased so that indices count from the copy's
    // vertex 0.
    item.initTransformed(SquareKey(1, 2), 1, 5, source, turn, p.arena());
    EXPECT_TRUE(item.key == SquareKey(1, 2));
    EXPECT_EQ(item.levelMask, 1);
    EXPECT_EQ(item.id, 5);
    const SquarePart& part = *item.part;
    EXPECT_EQ(part.firstTriangle, 0);
    EXPECT_EQ(part.firstVertex, 0);
    EXPECT_EQ(part.triangleCount, 2);
    EXPECT_EQ(part.vertexCount, 4);
    EXPECT_EQ(part.code, 7);
    EXPECT_EQ(part.material.get(), m);
    const SquareGeometry& copy = *part.geometry.get();
    ASSERT_EQ(copy.vertices.size(), 4);
    ASSERT_EQ(copy.triangles.size(), 2);
    EXPECT_EQ(copy.uv[0].size(), 0);
    ASSERT_EQ(copy.uv[1].size(), 4);
    EXPECT_EQ(copy.uv[1][0].u, 4.0f);
    // The copy's normal 1 keeps source normal 5's x of 5, unchanged by the placement.
    EXPECT_EQ(copy.normals[1].x, 5.0f);
    EXPECT_EQ(copy.triangles[1].a, 1);
    // Source triangle 5-7-6 becomes 1-3-2 once the four-vertex range starts at 0.
    EXPECT_EQ(copy.triangles[1].b, 3);
    // Source vertex 5 = (5, 1, 1): x*X + y*Y + z*Z + origin.
    EXPECT_EQ(copy.vertices[1].x, 101.0f);
    EXPECT_EQ(copy.vertices[1].y, 1.0f);
    EXPECT_EQ(copy.vertices[1].z, 195.0f);

    Merged out({item}, file("t.sup"));
    ASSERT_NE(out.root, nullptr);
    // The merge carries the filled channel 1 through to the written image.
    EXPECT_EQ(out.cell(0, SquareKey(1, 2))->parts[0].part.geometry->uv[1].size(), 4);

    float sum = 0;
    // The placement maps x to z + 100, and source vertices 4 to 7 have z 0, 1, 0, 1, so the
    // visited x values are 100, 101, 100 and 101.
    part.forEachVertex([](Vector3& vertex, void* context) { *static_cast<float*>(context) += vertex.x; }, &sum);
    EXPECT_EQ(sum, 100.0f + 101.0f + 100.0f + 101.0f);
}
} // namespace
