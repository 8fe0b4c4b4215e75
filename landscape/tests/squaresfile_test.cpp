// Squares file: the builder (sharing, merge, height pyramid, failures), the reader and its checks.
#include "TerrainFixture.h"

#include "landscape/include/lSurface.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
using namespace terrain_test;

struct OpenedFile
{
    misc::MappedFile mapping;
    FILETIME time{};
    const lSquaresFile* root = nullptr;
    explicit OpenedFile(const std::string& path) { root = lSquaresFile::open(path.c_str(), mapping, time); }
};

std::string errorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const misc::error& e)
    {
        return e.message();
    }
    return "none";
}

TEST(SquaresFile, BuildAndLookups)
{
    testing_support::TempDir dir;
    const std::string path = dir / "terrain.bin";
    SquareMaker maker;
    TerrainSpec spec;
    // Keys run from x 5 to 9 and z 0 to 1 inclusive, so the file's exclusive maxima below are 10
    // and 2.
    spec.x0 = 5, spec.x1 = 9, spec.z0 = 0, spec.z1 = 1;
    // A one-square sea of height -5, passed as the level-0 default square that lookups outside the
    // range return.
    Square* sea = maker.grid(SquareKey(0, 0), 1, [](float, float) { return -5.0f; }, "Sea");
    std::string errors;
    std::set<SquareKey> failed;
    // The two null arguments mean there is no older file to merge and no level-1 default square.
    buildSquaresFile(path.c_str(), nullptr, makeSquares(maker, spec), sea, nullptr, errors, failed);
    ASSERT_TRUE(errors.empty()) << errors;

    OpenedFile f(path);
    ASSERT_NE(f.root, nullptr);
    EXPECT_EQ(f.root->version, 1);
    EXPECT_EQ(f.root->minX, 5);
    // x1 = 9 is the last key, so the stored maximum is one past it: 9 + 1 = 10.
    EXPECT_EQ(f.root->maxX, 10);
    EXPECT_EQ(f.root->minZ, 0);
    EXPECT_EQ(f.root->maxZ, 2);
    EXPECT_EQ(f.root->getMinKey(), SquareKey(5, 0));
    EXPECT_EQ(f.root->getMaxKey(), SquareKey(10, 2));
    // open filled in the write time of the file just written, so it is not zero.
    EXPECT_NE(f.time.dwLowDateTime | f.time.dwHighDateTime, 0u);

    const Square* inside = f.root->findSquare(SquareKey(6, 1), 0);
    ASSERT_NE(inside, nullptr);
    // The terrain squares made by makeSquares stand at height 10 here.
    EXPECT_FLOAT_EQ(inside->heightAt(100, 100, Vector3()), 10.0f);
    // One beyond the range: the level-0 default square.
    const Square* outside = f.root->findSquare(SquareKey(10, 1), 0);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->faceType(0), 1);
    // Layer 5 holds no squares, so the lookup there gives null rather than falling back to layer
    // 0.
    EXPECT_EQ(f.root->findSquare(SquareKey(6, 1), 5), nullptr);
    // Flat squares at different keys are one record.
    EXPECT_EQ(inside, f.root->findSquare(SquareKey(9, 0), 0));
    // Level 0 of the height pyramid gives the square's own maximum, 10.
    EXPECT_EQ(f.root->getMaxHeight(SquareKey(6, 1), 0), 10.0f);
    // A level equal to the pyramid's size is past its top, and getMaxHeight returns 0 there.
    EXPECT_EQ(f.root->getMaxHeight(SquareKey(6, 1), f.root->heightLevels.size()), 0.0f);
}

TEST(SquaresFile, LayerRangesAndDefaultsPerLevel)
{
    testing_support::TempDir dir;
    const std::string path = dir / "layers.bin";
    SquareMaker maker;
    std::map<lSquareInputKey, const Square*> input;
    // flat10 stands at height 10 and high at 500; each is placed at several keys.
    Square* flat10 = maker.grid(SquareKey(0, 0), 1, flat);
    Square* high = maker.grid(SquareKey(0, 0), 1, [](float, float) { return 500.0f; });
    // Level-0 squares at x 5 to 9 and z 0 to 3, so the level-0 range is 5..10 by 0..4 before the
    // higher layers widen it.
    for (int x = 5; x < 10; ++x)
        for (int z = 0; z < 4; ++z) input[lSquareInputKey{SquareKey(x, z), 0, 0}] = flat10;
    input[lSquareInputKey{SquareKey(2, 0), 3, 2}] = high; // layer 3 is of level 2
    input[lSquareInputKey{SquareKey(3, 1), 2, 1}] = high; // layer 2 is of level 1
    std::string errors;
    std::set<SquareKey> failed;
    // flat10 serves as both the level-0 and the level-1 default square.
    buildSquaresFile(path.c_str(), nullptr, input, flat10, flat10, errors, failed);
    ASSERT_TRUE(errors.empty()) << errors;

    OpenedFile f(path);
    ASSERT_NE(f.root, nullptr);
    // The highest layer named in the input is 3, so the file counts layers 0 to 3.
    ASSERT_EQ(f.root->layers.size(), 4);
    const lSquareLayer& l3 = f.root->layers[3];
    EXPECT_EQ(l3.level, 2);
    // The minimum is the level-0 minimum shifted down by the level: 5 >> 2 = 1 and 0 >> 2 = 0.
    EXPECT_EQ(l3.min, SquareKey(1, 0));
    // The x end 12 comes from the layer-3 square at level-2 key 2, which covers level-0 keys 8 to
    // 11. Along z, the level-0 end 4 gives ((4 - 1) >> 2) + 1 = 1.
    EXPECT_EQ(l3.max, SquareKey(3, 1)); // ((12 - 1) >> 2) + 1 = 3
    // The level-2 square itself, looked up on its own layer.
    EXPECT_NE(f.root->findSquare(SquareKey(2, 0), 3), nullptr);
    // Layer 3 is of level 2, and only two default squares exist.
    EXPECT_EQ(f.root->findSquare(SquareKey(3, 0), 3), nullptr);
    // An empty cell is null even though a default exists.
    EXPECT_EQ(f.root->findSquare(SquareKey(1, 0), 3), nullptr);
    EXPECT_NE(f.root->findSquare(SquareKey(7, 0), 2), nullptr); // level-1 default outside layer 2
    // Level 1 of the pyramid: the maximum of the four children and of the layer-2 square.
    EXPECT_EQ(f.root->getMaxHeight(SquareKey(3, 1), 1), 500.0f);
    // Block (2, 1) covers level-0 x 4 and 5 and z 2 and 3. Only x 5 holds flat10 squares there,
    // and no higher-layer square falls inside, so the maximum is 10.
    EXPECT_EQ(f.root->getMaxHeight(SquareKey(2, 1), 1), 10.0f);
    // Level-3 key (0, 0) covers level-0 keys 0 to 7 on both axes. That takes in the 500 square of
    // layer 2 at level-1 key (3, 1), which covers level-0 x 6 and 7 and z 2 and 3.
    EXPECT_EQ(f.root->getMaxHeight(SquareKey(0, 0), 3), 500.0f);
    // A negative level gives 0, like a level past the top.
    EXPECT_EQ(f.root->getMaxHeight(SquareKey(0, 0), -1), 0.0f);
}

TEST(SquaresFile, SingleColumnAtEvenIndexHasNoBlockRow)
{
    testing_support::TempDir dir;
    const std::string path = dir / "column.bin";
    SquareMaker maker;
    TerrainSpec spec;
    // One column, at x 4 only, with z from 0 to 3.
    spec.x0 = spec.x1 = 4;
    spec.z0 = 0, spec.z1 = 3;
    auto input = makeSquares(maker, spec);
    std::string errors;
    std::set<SquareKey> failed;
    // There is no default and no older file, and errors are not checked; the test only needs the
    // file to open.
    buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    OpenedFile f(path);
    ASSERT_NE(f.root, nullptr);
    // With only key 4 along x, the builder makes no height levels, so the pyramid is empty.
    EXPECT_EQ(f.root->heightLevels.size(), 0);
    // Even for a square that is present, level 0 lies past the empty pyramid and gives 0.
    EXPECT_EQ(f.root->getMaxHeight(SquareKey(4, 0), 0), 0.0f);
}

TEST(SquaresFile, MergeWithOlderFile)
{
    testing_support::TempDir dir;
    const std::string path = dir / "merge.bin";
    TerrainSpec spec;
    spec.x0 = 0, spec.x1 = 3, spec.z0 = 0, spec.z1 = 3;
    SquareMaker maker;
    // A level-1 default of height 1, written into the first file so that the merge has a default
    // to carry over.
    Square* level1Default = maker.grid(SquareKey(0, 0), 1, [](float, float) { return 1.0f; });
    {
        std::string errors;
        std::set<SquareKey> failed;
        // The first file has keys 0 to 3 on both axes, squares of height 10 and no level-0
        // default.
        buildSquaresFile(path.c_str(), nullptr, makeSquares(maker, spec), nullptr, level1Default, errors, failed);
        ASSERT_TRUE(errors.empty());
    }
    // New squares for two keys, one of them beyond the old range, merged over the same name.
    std::map<lSquareInputKey, const Square*> update;
    update[lSquareInputKey{SquareKey(1, 1), 0, 0}] = maker.grid(SquareKey(1, 1), 2, [](float, float) { return 77.0f; });
    update[lSquareInputKey{SquareKey(5, 2), 0, 0}] = maker.grid(SquareKey(5, 2), 2, [](float, float) { return 55.0f; });
    std::string errors;
    std::set<SquareKey> failed;
    // The older file and the output are the same path, so the merge reads the file it then
    // replaces.
    buildSquaresFile(path.c_str(), path.c_str(), update, nullptr, nullptr, errors, failed);
    ASSERT_TRUE(errors.empty()) << errors;

    OpenedFile f(path);
    ASSERT_NE(f.root, nullptr);
    // Key 5 lies beyond the old keys 0 to 3, so the range grows to 5 + 1 = 6.
    EXPECT_EQ(f.root->maxX, 6);
    EXPECT_FLOAT_EQ(f.root->findSquare(SquareKey(1, 1), 0)->heightAt(0, 0, Vector3()), 77.0f);
    EXPECT_FLOAT_EQ(f.root->findSquare(SquareKey(5, 2), 0)->heightAt(0, 0, Vector3()), 55.0f);
    // A key the update does not name keeps its old square, at height 10.
    EXPECT_FLOAT_EQ(f.root->findSquare(SquareKey(2, 3), 0)->heightAt(0, 0, Vector3()), 10.0f);
    // Key 4 is now inside the range but holds no square, and with no level-0 default the lookup
    // gives null.
    EXPECT_EQ(f.root->findSquare(SquareKey(4, 0), 0), nullptr);
    // The old level-1 default is carried over to its own slot.
    ASSERT_EQ(f.root->defaultSquares.size(), 2);
    ASSERT_NE(f.root->defaultSquares[1].get(), nullptr);
    EXPECT_FLOAT_EQ(f.root->defaultSquares[1]->heightAt(0, 0, Vector3()), 1.0f);
    // No level-0 default was ever given, so slot 0 stays empty after the merge.
    EXPECT_EQ(f.root->defaultSquares[0].get(), nullptr);
}

TEST(SquaresFile, FailedSquareWritesNoFile)
{
    testing_support::TempDir dir;
    const std::string path = dir / "failed.bin";
    SquareMaker maker;
    // A square too big for the builder's arena (32 MiB past the old file) cannot be copied.
    misc::ImageArena& arena = maker.arena();
    // The geometry and the square are placed in the maker's arena, like the other test squares.
    SquareGeometry* g = new (arena) SquareGeometry();
    // Three million vertices is enough that copying the square overflows the builder's arena.
    g->vertices.create(3000000, arena);
    Square* huge = new (arena) Square();
    huge->geometry = *g;
    std::map<lSquareInputKey, const Square*> input;
    input[lSquareInputKey{SquareKey(0, 0), 0, 0}] = maker.grid(SquareKey(0, 0), 1, flat);
    // A valid square at (0, 0) beside it shows that one failing square stops the whole file.
    input[lSquareInputKey{SquareKey(1, 0), 0, 0}] = huge;
    std::string errors;
    std::set<SquareKey> failed;
    buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    // Only the square that overflowed is reported as failed.
    EXPECT_EQ(failed, std::set<SquareKey>{SquareKey(1, 0)});
    // The error text begins with "Memory overflow" and ends with a newline.
    EXPECT_EQ(errors.rfind("Memory overflow", 0), 0u) << errors;
    EXPECT_EQ(errors.back(), '\n');
    // No file is left at all, even though the square at (0, 0) was valid.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SquaresFile, ForeignShortAndWrongVersionFiles)
{
    testing_support::TempDir dir;
    misc::MappedFile mapping;
    FILETIME t;
    // A missing file is not an error: open returns null.
    EXPECT_EQ(lSquaresFile::open((dir / "missing.bin").c_str(), mapping, t), nullptr);
    // t was never initialised, so this zero must have been written by open for the missing file.
    EXPECT_EQ(t.dwLowDateTime | t.dwHighDateTime, 0u);

    // A block of zeros the size of the header, whose first byte is set below as the version.
    std::string bytes(sizeof(lSquaresFile), '\0');
    bytes[0] = 2;
    dir.write("v2.bin", bytes);
    // Version 2 is refused by returning null, not by throwing.
    EXPECT_EQ(lSquaresFile::open((dir / "v2.bin").c_str(), mapping, t), nullptr);

    bytes[0] = 1;
    // Version 1 with every other header field zero opens as an empty file.
    dir.write("empty.bin", bytes);
    const lSquaresFile* root = lSquaresFile::open((dir / "empty.bin").c_str(), mapping, t);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getMinKey(), SquareKey(0, 0));
    EXPECT_EQ(root->findSquare(SquareKey(0, 0), 0), nullptr);

    // Cut to 100 bytes, reading the file throws instead of returning null.
    dir.write("short.bin", bytes.substr(0, 100));
    const std::string shortPath = dir / "short.bin";
    const std::string message = errorOf([&] { lSquaresFile::open(shortPath.c_str(), mapping, t); });
    // The message names the file as well as the reason.
    EXPECT_NE(message.find("try outside file access"), std::string::npos) << message;
    EXPECT_NE(message.find("short.bin"), std::string::npos) << message;
}

// Damages one field of a good file and expects the open to name the file.
TEST(SquaresFile, DamagedRecordsAreRejected)
{
    testing_support::TempDir dir;
    const std::string good = dir / "good.bin";
    TerrainSpec spec;
    spec.x0 = 0, spec.x1 = 1, spec.z0 = 0, spec.z1 = 1;
    spec.height = [](float x, float) { return x * 0.01f; };
    // A two-by-two terrain whose height rises with x; every damage case starts from this file.
    writeTerrain(good, spec);
    std::string bytes = dir.read("good.bin");
    // The file must hold records beyond the header for the offsets below to exist.
    ASSERT_GT(bytes.size(), sizeof(lSquaresFile));

    // Offsets of records inside the good file, found through its own links.
    OpenedFile f(good);
    ASSERT_NE(f.root, nullptr);
    const char* base = static_cast<const char*>(f.mapping.data());
    auto offsetOf = [&](const void* p) { return static_cast<size_t>(static_cast<const char*>(p) - base); };
    const lSquareLayer& layer0 = f.root->layers[0];
    const Square* sq = layer0.cells[0].get();
    ASSERT_NE(sq, nullptr);
    // Each array is a 4-byte count followed by a 4-byte link measured from the link's own
    // position. So layerCells is the count and layerCells + 4 is the link.
    const size_t layerCells = offsetOf(&layer0.cells);
    // Where the first triangle's indices begin; setting the byte there to 99 points an index past
    // the vertices.
    const size_t firstTriangle = offsetOf(&sq->geometry.triangles[0]);
    const size_t linksCount = offsetOf(&sq->links);
    // The parts link, 4 bytes past the parts count.
    const size_t partsLink = offsetOf(&sq->parts) + 4;

    // Writes v as 4 raw bytes at offset at, in the machine's byte order.
    auto put32 = [](std::string& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Case
    {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* expected;
        // A long name is kept whole in front of the reason.
        std::string file = "damaged.bin";
    };
    // Offsets 8 and 12 are header range fields and 28 is the layer count, as the case names show.
    // 32768 and -32769 are each one step outside the 16-bit key range.
    const std::vector<Case> cases = {
        {"layer cells beyond the end", [&](std::string& b) { put32(b, layerCells + 4, 0x7fff0000); }, "layer cells"},
        {"long name", [&](std::string& b) { put32(b, layerCells + 4, 0x7fff0000); }, "bad layer cells",
         std::string(240, 'd') + ".bin"},
        {"cell count differs from the range", [&](std::string& b) { put32(b, layerCells, 3); }, "layer cell"},
        {"negative layer count", [&](std::string& b) { put32(b, 28, -4); }, "layers"},
        {"range past the last key", [&](std::string& b) { put32(b, 8, 32768); }, "bad range"},
        {"range before the first key", [&](std::string& b) { put32(b, 12, -32769); }, "bad range"},
        {"triangle index past the vertices", [&](std::string& b) { b[firstTriangle] = 99; }, "triangle index"},
        {"link count differs from triangles", [&](std::string& b) { put32(b, linksCount, 1); }, "triangle links"},
        {"misaligned parts", [&](std::string& b) {
             int32_t d;
             std::memcpy(&d, &b[partsLink], 4);
             // Adding 1 to the self-relative link moves the parts array one byte off its
             // alignment.
             put32(b, partsLink, d + 1);
         }, "parts"},
    };
    // Each case damages a fresh copy of the good bytes, so exactly one field is wrong in each
    // file.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string damaged = bytes;
        c.damage(damaged);
        dir.write(c.file, damaged);
        const std::string path = dir / c.file;
        // Each case opens through its own mapping.
        misc::MappedFile mapping;
        FILETIME t;
        const std::string message = errorOf([&] { lSquaresFile::open(path.c_str(), mapping, t); });
        // Every refusal carries the same prefix, the file's name and the case's reason.
        EXPECT_NE(message.find("damaged SURFACE file"), std::string::npos) << message;
        EXPECT_NE(message.find(c.file), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(SquaresFile, FileWriteTime)
{
    testing_support::TempDir dir;
    // t starts out nonzero to show that a missing file clears it.
    FILETIME t{1, 1};
    // A missing file gives false.
    EXPECT_FALSE(getFileWriteTime((dir / "none").c_str(), t));
    EXPECT_EQ(t.dwLowDateTime | t.dwHighDateTime, 0u);
    // Any existing file has a write time.
    dir.write("x.bin", "x");
    EXPECT_TRUE(getFileWriteTime((dir / "x.bin").c_str(), t));
    EXPECT_NE(t.dwLowDateTime | t.dwHighDateTime, 0u);
}
} // namespace

TEST(SquaresFile, BoxTouchesSeaOrLakeAnywhereTheDefaultSeaLies)
{
    testing_support::TempDir dir;
    SquareMaker maker;
    TerrainSpec spec;
    // Four land keys, 10 and 11 by 16 and 17, with (11, 17) typed as Sea.
    spec.x0 = 10, spec.x1 = 11, spec.z0 = 16, spec.z1 = 17;
    spec.type = [](SquareKey key) { return key == SquareKey(11, 17) ? "Sea" : "Land"; };
    // A sea at height -5, used as the level-0 default of the first file only.
    Square* sea = maker.grid(SquareKey(0, 0), 1, [](float, float) { return -5.0f; }, "Sea");
    const std::string withSea = dir / "sea.bin", without = dir / "land.bin";
    std::string errors;
    std::set<SquareKey> failed;
    buildSquaresFile(withSea.c_str(), nullptr, makeSquares(maker, spec), sea, nullptr, errors, failed);
    // The second file has no default, so outside its keys nothing is sea. Both builds share errors
    // and failed, so the check below covers both of them.
    buildSquaresFile(without.c_str(), nullptr, makeSquares(maker, spec), nullptr, nullptr, errors, failed);
    ASSERT_TRUE(errors.empty()) << errors;
    OpenedFile f(withSea), g(without);
    ASSERT_NE(f.root, nullptr);
    ASSERT_NE(g.root, nullptr);

    // A box of 200 by 200 around the centre of a square, from y0 to y1.
    auto around = [](int x, int z, float y0 = -20, float y1 = 20) {
        // squareCenter gives the world position of the key's centre.
        const Vector3 c = squareCenter(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)));
        return Box3(Vector3(c.x - 100, y0, c.z - 100), Vector3(c.x + 100, y1, c.z + 100));
    };
    // A box from the lower corner of the first square's box to the upper corner of the second
    // square's box.
    auto spanning = [&](int x0, int z0, int x1, int z1) { return Box3(around(x0, z0).min, around(x1, z1).max); };
    struct Case
    {
        const char* name;
        Box3 box;
        bool withSea, without;
    };
    // withSea is the answer expected from the file with the sea default, without the answer from
    // the file with none. A box wholly above the sea, from 100 to 200, misses it even far out.
    const std::vector<Case> cases = {
        {"the sea square", around(11, 17), true, true},
        {"a land square", around(10, 16), false, false},
        {"one beyond the terrain", around(12, 16), true, false},
        {"two beyond", around(13, 16), true, false},
        {"far beyond", around(100, -50), true, false},
        {"below the terrain's minimum", around(5, 16), true, false},
        {"from land to far out", spanning(10, 16, 40, 16), true, false},
        {"from far out to far out across the land", spanning(0, 16, 30, 16), true, false},
        {"far out, above the sea", around(13, 16, 100, 200), false, false},
        {"a land square, low", around(10, 16, -100, -50), false, false},
        {"from a rounding step inside the sea square", Box3(Vector3(14900, -20, 19999.998f), Vector3(15100, 20, 20500)), true,
         true},
        // Past the keys' 16 bits, where keys cut short would name squares of the terrain.
        {"beyond every key", Box3(Vector3(6.55255e8f, -20, 15000), Vector3(6.55256e8f, 20, 15100)), true, false},
        {"across the end of the keys", Box3(Vector3(3.276e8f, -20, 15000), Vector3(3.278e8f, 20, 15100)), true, false},
        {"over every key and beyond", Box3(Vector3(-1e15f, -20, -1e15f), Vector3(1e15f, 20, 1e15f)), true, true},
    };
    // Each box is asked of both files.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.root->boxTouchesSeaOrLake(c.box), c.withSea);
        EXPECT_EQ(g.root->boxTouchesSeaOrLake(c.box), c.without);
    }
}

namespace
{
// A file of one square written as given, with no check: what another writer could leave.
void writeUnchecked(const std::string& path, const Square& square)
{
    // An arena for one file, opened on path with room for 64 << 20 bytes (64 MiB).
    misc::ImageArena arena(8);
    arena.open(path.c_str(), 64 << 20);
    lSquaresFile* root = new (arena) lSquaresFile();
    // A range of 0 to 1 on both axes: a single cell at (0, 0).
    root->maxX = root->maxZ = 1;
    // Two empty default slots and a single layer, which init sets up before its cell (0, 0) is
    // filled.
    root->defaultSquares.create(2, arena);
    root->layers.create(1, arena);
    root->layers[0].init(*root, 0, arena);
    Square* copy = new (arena) Square();
    // The square is copied with an empty material map and placed in the cell with no check of its
    // records.
    copy->copyFrom(square, SurfaceMaterialMap(), arena);
    *root->layers[0].cell(SquareKey(0, 0)) = copy;
    // Writes the arena's contents to path.
    arena.writeFile();
}
} // namespace

// Squares whose records the reader refuses (triangle links beyond 16 bits or fewer than the
// triangles, a start triangle that is none of them): the builder names them and writes no file,
// and the reader refuses a file that holds one all the same. A bad default square fails the build
// whole.
TEST(SquaresFile, SquaresTheReaderRefusesAreNotWritten)
{
    testing_support::TempDir dir;
    SquareMaker maker;
    misc::ImageArena& arena = maker.arena();
    // Links written for more triangles than 16-bit links reach.
    const int n = squareMaxLinkedTriangles + 1;
    const Vector3 v[3] = {Vector3(-5000, 0, -5000), Vector3(-5000, 0, 5000), Vector3(5000, 0, -5000)};
    // Every triangle uses the same three vertices; only their count matters.
    const std::vector<IndexTriangle> t(static_cast<size_t>(n), IndexTriangle(0, 1, 2));
    SquareGeometry* g = new (arena) SquareGeometry();
    g->setVertices(v, 3, &arena);
    g->setTriangles(t.data(), n, &arena);
    SquarePart* p = new (arena) SquarePart(g, 0, 0, n, 3, new (arena) SurfaceMaterial("Land", "Land"));
    Square* overfull = new (arena) Square();
    overfull->BuildSquare(true, {g}, {p}, arena);
    const std::vector<TriangleLinks> links(static_cast<size_t>(n));
    // One link per triangle, n of them, so the count matches the triangles and only its size is
    // bad.
    overfull->setLinks(links.data(), n, &arena);
    // Links for one of its two triangles.
    Square* short_ = maker.grid(SquareKey(0, 0), 1, flat, "Land", true);
    short_->setLinks(links.data(), 1, &arena);
    // Start triangles before the first and past the last of two.
    Square* before = maker.grid(SquareKey(0, 0), 1, flat);
    before->startTriangle = -7;
    Square* past = maker.grid(SquareKey(0, 0), 1, flat);
    // triangleCount() is one past the last valid triangle index.
    past->startTriangle = past->triangleCount();

    struct Bad
    {
        const char* name;
        const Square* square;
        std::string what;
    };
    const Bad bads[] = {{"links beyond 16 bits", overfull, "triangle links"},
                        {"fewer links than triangles", short_, "triangle links"},
                        {"a start triangle before the first", before, "start triangle"},
                        {"a start triangle past the last", past, "start triangle"}};
    // Each bad square is built as a level-0 square, then as the default square, then written
    // unchecked and opened.
    for (const Bad& b : bads)
    {
        SCOPED_TRACE(b.name);
        const Square* bad = b.square;
        const std::string path = dir / (std::string(b.name) + ".bin");
        std::string errors;
        std::set<SquareKey> failed;
        std::map<lSquareInputKey, const Square*> input;
        input[lSquareInputKey{SquareKey(4, 7), 0, 0}] = bad;
        // A valid square beside the bad one, which still does not get a file written.
        input[lSquareInputKey{SquareKey(5, 7), 0, 0}] = maker.grid(SquareKey(5, 7), 1, flat);
        buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
        // The message names the key, the layer and the reason, and ends with a newline.
        EXPECT_EQ(errors, "square (4, 7) of layer 0: bad " + b.what + "\n");
        EXPECT_EQ(failed, std::set<SquareKey>{SquareKey(4, 7)});
        EXPECT_FALSE(std::filesystem::exists(path));

        const std::string message = errorOf([&] {
            // As the level-0 default, the bad square makes the build throw instead of being
            // collected. errors and failed still hold what the first build left in them.
            buildSquaresFile(path.c_str(), nullptr, {{lSquareInputKey{SquareKey(0, 0), 0, 0}, maker.grid(SquareKey(0, 0), 1, flat)}},
                             bad, nullptr, errors, failed);
        });
        EXPECT_EQ(message, "default square of level 0: bad " + b.what);
        EXPECT_FALSE(std::filesystem::exists(path));

        // The same square in a file written with no builder check, to show that the reader checks
        // it on its own.
        writeUnchecked(path, *bad);
        misc::MappedFile mapping;
        FILETIME time;
        const std::string refused = errorOf([&] { lSquaresFile::open(path.c_str(), mapping, time); });
        EXPECT_NE(refused.find("damaged SURFACE file"), std::string::npos) << refused;
        EXPECT_NE(refused.find("bad " + b.what), std::string::npos) << refused;
    }
}

// Keys a file cannot hold are refused and named, and no file is written (an older one stays):
// level-0 keys past 32766, where a layer's exclusive maximum would be no key, on any layer; keys of
// higher levels whose squares begin past it, or before the first key; a level its layer is not of;
// a layer that is none, or past the layers a file counts. What a file holds opens, a block reaching
// past the last key included.
TEST(SquaresFile, BuildRefusesKeysAFileCannotHold)
{
    struct Row
    {
        const char* name;
        lSquareInputKey key;
        const char* error; // null: the file holds it
        int32_t maxX;      // and the file's range ends there
    };
    // Each row builds one square of height 33 at its key, and maxX is the stored maximum expected
    // for rows that are accepted. (16383, 3) at level 1 covers level-0 x 32766 and 32767, yet maxX
    // stays 32767, as for the last level-0 key. (-16384, 3) covers -32768 and -32767, giving
    // -32766. 16384 << 1 = 32768, -16385 << 1 = -32770 and 8192 << 2 = 32768 all leave the keys
    // and are refused.
    const Row rows[] = {
        {"the last key along x", {SquareKey(32766, 0), 0, 0}, nullptr, 32767},
        {"the last key along z", {SquareKey(0, 32766), 1, 0}, nullptr, 1},
        {"the first key", {SquareKey(-32768, -32768), 0, 0}, nullptr, -32767},
        {"the last block", {SquareKey(16383, 3), 2, 1}, nullptr, 32767},
        {"the first block", {SquareKey(-16384, 3), 2, 1}, nullptr, -32766},
        {"the last square of level 2", {SquareKey(8191, 3), 3, 2}, nullptr, 32767},
        {"past the last key along x", {SquareKey(32767, 0), 0, 0},
         "square (32767, 0) of layer 0 lies outside the keys a squares file holds", 0},
        {"past the last key along z", {SquareKey(0, 32767), 0, 0},
         "square (0, 32767) of layer 0 lies outside the keys a squares file holds", 0},
        {"past the last key on layer 1", {SquareKey(32767, 5), 1, 0},
         "square (32767, 5) of layer 1 lies outside the keys a squares file holds", 0},
        {"a block past the last key", {SquareKey(16384, 3), 2, 1},
         "square (16384, 3) of layer 2 lies outside the keys a squares file holds", 0},
        {"a block before the first key", {SquareKey(-16385, 3), 2, 1},
         "square (-16385, 3) of layer 2 lies outside the keys a squares file holds", 0},
        {"level 2 past the last key", {SquareKey(8192, 3), 3, 2},
         "square (8192, 3) of layer 3 lies outside the keys a squares file holds", 0},
        {"a level its layer is not of", {SquareKey(3, 3), 0, 3},
         "square (3, 3) of layer 0: level 3, where the layer is of level 0", 0},
        {"a layer that is none", {SquareKey(3, 3), -1, 0}, "square (3, 3) of layer -1: no such layer", 0},
        {"the last layer a count reaches", {SquareKey(3, 3), INT32_MAX, 11},
         "square (3, 3) of layer 2147483647 lies past the layers a squares file holds", 0},
        {"the first layer past an image", {SquareKey(3, 3), lSquaresFile::layersTo, 11},
         "square (3, 3) of layer 4006499 lies past the layers a squares file holds", 0},
    };
    testing_support::TempDir dir;
    SquareMaker maker;
    const std::string older = dir / "older.bin", path = dir / "terrain.bin";
    TerrainSpec spec;
    // The older file, a terrain from the default spec, which is restored before each row.
    writeTerrain(older, spec);
    const std::string olderBytes = dir.read("older.bin");
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Each row starts from the older bytes, so a refused build can be compared against them.
        dir.write("terrain.bin", olderBytes);
        std::string errors;
        std::set<SquareKey> failed;
        const Square* square = maker.grid(r.key.key, 1, [](float, float) { return 33.0f; });
        // A single square, with no defaults and no older file to merge.
        buildSquaresFile(path.c_str(), nullptr, {{r.key, square}}, nullptr, nullptr, errors, failed);
        if (r.error)
        {
            EXPECT_EQ(errors, std::string(r.error) + "\n");
            EXPECT_EQ(failed, std::set<SquareKey>{r.key.key});
            // A refused key leaves the older file unchanged, byte for byte.
            EXPECT_EQ(dir.read("terrain.bin"), olderBytes);
            continue;
        }
        ASSERT_EQ(errors, "");
        OpenedFile f(path);
        ASSERT_NE(f.root, nullptr);
        EXPECT_EQ(f.root->maxX, r.maxX);
        // The square is looked up on its own layer.
        const Square* found = f.root->findSquare(r.key.key, static_cast<unsigned>(r.key.layer));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->maxHeight(), 33.0f);
        landscape::lSurfaceImpl surface;
        // The file is also opened through the surface; the result is not checked, so the row fails
        // only if this throws.
        surface.open(nullptr, path.c_str());
    }
}

// Keys spanning more cells than an image can address fail the build whole, as an arena that
// runs out does, and leave the older file.
TEST(SquaresFile, RangesBeyondAnImageFailWhole)
{
    testing_support::TempDir dir;
    SquareMaker maker;
    const std::string path = dir / "wide.bin";
    // An older file of five bytes, checked below to be untouched.
    dir.write("wide.bin", "older");
    const Square* square = maker.grid(SquareKey(0, 0), 1, flat);
    std::map<lSquareInputKey, const Square*> input;
    // Opposite corners span 32766 - (-32768) + 1 = 65535 keys per axis, which is 4,294,836,225
    // cells in a level-0 layer.
    input[lSquareInputKey{SquareKey(-32768, -32768), 0, 0}] = square;
    input[lSquareInputKey{SquareKey(32766, 32766), 0, 0}] = square;
    std::string errors;
    std::set<SquareKey> failed;
    // This failure throws instead of going into errors.
    const std::string message = errorOf([&] { buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed); });
    EXPECT_EQ(message.rfind("Memory overflow", 0), 0u) << message;
    EXPECT_EQ(dir.read("wide.bin"), "older");
}

// Squares of layers above level 1 are kept at every key of their layer's range, in a new file and
// through a merge, however far from the level-0 squares their keys lie.
TEST(SquaresFile, SquaresOfHigherLevelsAreKeptWhereverTheirKeysLie)
{
    testing_support::TempDir dir;
    SquareMaker maker;
    const std::string path = dir / "levels.bin";
    struct Placed
    {
        lSquareInputKey key;
        float height;
    };
    // The level-0 squares span keys 20 to 31, blocks 10 to 15.
    const Placed placed[] = {
        {{SquareKey(6, 0), 3, 2}, 300},  // level-0 keys 24 to 27
        {{SquareKey(3, 0), 4, 3}, 400},  // 24 to 31
        {{SquareKey(1, 0), 6, 5}, 500},  // 32 to 63
        {{SquareKey(12, 0), 2, 1}, 600}, // 24 to 25
    };
    std::map<lSquareInputKey, const Square*> input;
    // Four flat level-0 squares at x 20 to 23.
    for (int x = 20; x < 24; ++x) input[lSquareInputKey{SquareKey(x, 0), 0, 0}] = maker.grid(SquareKey(x, 0), 1, flat);
    for (const Placed& p : placed)
        input[p.key] = maker.grid(SquareKey(0, 0), 1, [h = p.height](float, float) { return h; });
    std::string errors;
    std::set<SquareKey> failed;
    buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    ASSERT_EQ(errors, "");
    // The same again over the file, with one new level-0 square.
    const std::map<lSquareInputKey, const Square*> update = {
        {lSquareInputKey{SquareKey(21, 0), 0, 0}, maker.grid(SquareKey(21, 0), 1, [](float, float) { return 20.0f; })}};
    // The first pass checks the new file built above; the second merges update over it and checks
    // the same squares again.
    for (const char* old : {static_cast<const char*>(nullptr), path.c_str()})
    {
        SCOPED_TRACE(old ? "merged" : "new");
        // The merge names path as both the older file and the output.
        if (old) buildSquaresFile(path.c_str(), old, update, nullptr, nullptr, errors, failed);
        ASSERT_EQ(errors, "");
        OpenedFile f(path);
        ASSERT_NE(f.root, nullptr);
        for (const Placed& p : placed)
        {
            SCOPED_TRACE(p.height);
            const Square* s = f.root->findSquare(p.key.key, static_cast<unsigned>(p.key.layer));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->maxHeight(), p.height);
        }
        // The level-0 square at 21 stands at 10 until the update replaces it with one at 20.
        EXPECT_EQ(f.root->findSquare(SquareKey(21, 0), 0)->maxHeight(), old ? 20.0f : 10.0f);
    }
}

// Many layers naming one large cell array: their visits grow with the square of the file's size,
// so the reader refuses the file rather than walk them.
TEST(SquaresFile, ManyLayersNamingOneCellArrayAreDamaged)
{
    // The 100 layer records of 536 bytes begin at layersAt, and the single cell array follows them
    // at 4144 + 536 * 100 = 57744.
    constexpr int32_t layers = 100, cells = 16384, layersAt = 4144, cellsAt = layersAt + 536 * layers;
    // The file ends with the cell array: 16384 cells of 4 bytes each, all zero.
    std::string bytes(static_cast<size_t>(cellsAt + 4 * cells), '\0');
    auto put = [&bytes](int32_t offset, int32_t v) { std::memcpy(&bytes[static_cast<size_t>(offset)], &v, 4); };
    put(0, lSquaresFile::currentVersion);
    put(28, layers);
    // The layer count goes at 28, and at 32 a link measured from its own position, so the stored
    // value is layersAt - 32.
    put(32, layersAt - 32);
    // The layer count is also written just before the first record.
    put(layersAt - 4, layers);
    for (int32_t i = 0; i < layers; ++i)
    {
        const int32_t r = layersAt + 536 * i;
        put(r + 12, cells << 16 | 1); // range (0, 0) to (1, cells)
        // A cell count that matches the range, 1 * 16384.
        put(r + 16, cells);
        // Every layer's link points to the same cell array at cellsAt.
        put(r + 20, cellsAt - (r + 20));
    }
    testing_support::TempDir dir;
    dir.write("shared.bin", bytes);
    misc::MappedFile mapping;
    FILETIME t;
    const std::string message = errorOf([&] { lSquaresFile::open((dir / "shared.bin").c_str(), mapping, t); });
    // The reader reports the shared records instead of walking 100 layers of 16384 cells each.
    EXPECT_NE(message.find("bad shared records"), std::string::npos) << message;
}

// Every layer's first and last key on each axis is built into a file that opens and holds the
// square there, beside level-0 squares at the same end of the keys; the keys one
// beyond are refused and write nothing.
TEST(SquaresFile, EveryLayerTakesItsKeysToTheLimits)
{
    testing_support::TempDir dir;
    SquareMaker maker;
    const std::string path = dir / "limits.bin";
    // A square of height 33 for the layer under test, and flat ground for level 0.
    const Square* square = maker.grid(SquareKey(0, 0), 1, [](float, float) { return 33.0f; });
    const Square* ground = maker.grid(SquareKey(0, 0), 1, flat);
    for (int layer = 0; layer <= 9; ++layer)
    {
        const int level = static_cast<int>(layerLevel(static_cast<unsigned>(layer)));
        // A level's keys are those whose level-0 keys stay within -32768 to 32766; for level 2
        // that is -8192 to 8191.
        const int first = -32768 >> level, last = 32766 >> level;
        for (int axis = 0; axis < 2; ++axis)
            for (int k : {first - 1, first, last, last + 1})
                for (int16_t beside : {int16_t(k < 0 ? -32768 : 32766), int16_t(k < 0 ? -32767 : 32765)})
                {
                    // The key on the other axis stays at 0.
                    const int other = 0;
                    const SquareKey key = axis == 0 ? SquareKey(static_cast<int16_t>(k), static_cast<int16_t>(other))
                                                    : SquareKey(static_cast<int16_t>(other), static_cast<int16_t>(k));
                    SCOPED_TRACE(testing::Message() << "layer " << layer << " key " << key.x << ", " << key.z << " beside "
                                                    << beside);
                    // Five bytes of older content that a refused build must leave in place.
                    dir.write("limits.bin", "older");
                    std::map<lSquareInputKey, const Square*> input;
                    input[lSquareInputKey{key, layer, level}] = square;
                    // A level-0 ground square at the same end of the keys as k, on one of the two
                    // outermost level-0 keys.
                    const SquareKey near = axis == 0 ? SquareKey(beside, 0) : SquareKey(0, beside);
                    // Layer 0 tests its own key on its own.
                    if (layer != 0) input[lSquareInputKey{near, 0, 0}] = ground;
                    std::string errors;
                    std::set<SquareKey> failed;
                    // No key here may make the build throw; refusals must go into errors.
                    const std::string thrown = errorOf([&] { buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed); });
                    ASSERT_EQ(thrown, "none");
                    // first - 1 and last + 1 are the keys that must be refused.
                    if (k < first || k > last)
                    {
                        EXPECT_NE(errors, "");
                        EXPECT_EQ(failed.count(key), 1u);
                        EXPECT_EQ(dir.read("limits.bin"), "older");
                        continue;
                    }
                    ASSERT_EQ(errors, "");
                    OpenedFile f(path);
                    ASSERT_NE(f.root, nullptr);
                    const Square* found = f.root->findSquare(key, static_cast<unsigned>(layer));
                    ASSERT_NE(found, nullptr);
                    EXPECT_EQ(found->maxHeight(), 33.0f);
                    // The ground square beside it is kept as well.
                    if (layer != 0) { EXPECT_NE(f.root->findSquare(near, 0), nullptr); }
                    landscape::lSurfaceImpl surface;
                    // Opening the file through the surface must not throw.
                    surface.open(nullptr, path.c_str());
                }
    }
}
