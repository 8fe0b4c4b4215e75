// Grid conversions, sides and borders, layer levels and the surface-type table.
#include "landscape/include/lGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>

namespace
{
// Each case gives a point, a level and the expected key. A level-L key is the level-0 key shifted
// right by L with its sign kept. So half a unit below the origin is -1 at level 0 and still -1 at
// level 2, and 55000 past the origin is 5 at level 0 and 5 >> 2 = 1 at level 2.
TEST(Grid, WorldToSquareKeyShiftsArithmeticallyByLevel)
{
    struct Case
    {
        float x, z;
        unsigned level;
        int kx, kz;
    };
    const Case cases[] = {
        {gridOriginX, gridOriginZ, 0, 0, 0},
        {gridOriginX - 0.5f, gridOriginZ, 0, -1, 0},
        {gridOriginX - 0.5f, gridOriginZ, 2, -1, 0},
        {gridOriginX + 55000.0f, gridOriginZ + 15000.0f, 2, 1, 0},
        {gridOriginX + 55000.0f, gridOriginZ + 15000.0f, 0, 5, 1},
        {1e30f, -1e30f, 0, -1, 0}, // far values stay defined (and wrap in the 16-bit key)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z << " level " << c.level);
        const SquareKey k = worldToSquareKey(c.x, c.z, c.level);
        // The far case only has to return; its wrapped key is not compared.
        if (c.x < 1e29f)
        {
            EXPECT_EQ(k.x, c.kx);
            EXPECT_EQ(k.z, c.kz);
        }
    }
}

// -90000 is the low border of square 1, whose centre is -85000, and exactly the centre of block 0,
// so the block centre comes back unchanged.
TEST(Grid, WorldToSquareGoesThroughTheBlock)
{
    Vector3 centre;
    const SquareKey k = worldToSquare(-90000.0f, -150000.0f, &centre);
    EXPECT_EQ(k.x, 1);
    EXPECT_EQ(k.z, 1);
    EXPECT_EQ(centre.x, -85000.0f);
    EXPECT_EQ(centre.y, 0.0f);
    EXPECT_EQ(centre.z, -145000.0f);

    // The square centre of the key agrees with the one the conversion gives.
    const Vector3 c2 = squareCenter(k);
    EXPECT_EQ(c2.x, centre.x);
    EXPECT_EQ(c2.z, centre.z);

    Vector3 bc;
    const SquareKey b = worldToBlock(-90000.0f, -150000.0f, &bc);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.z, 0);
    EXPECT_EQ(bc.x, -90000.0f);
    EXPECT_EQ(bc.z, -150000.0f);
    EXPECT_EQ(blockCenter(b).x, bc.x);
}

// Every conversion of a world point takes the square that holds it: a point on a border starts
// the square above it, one a float step below stays below, however far out.
TEST(Grid, EveryConversionTakesTheSquareHoldingThePoint)
{
    struct Case
    {
        float x;
        int key;
    };
    // Zero world x is the border between squares 9 and 10. Each large pair is two neighbouring
    // floats either side of a border. 32767, the largest 16-bit key, is the last square held.
    const Case cases[] = {
        {-1e-30f, 9},          {1e-30f, 10},          {gridOriginX, 0},        {std::nextafter(gridOriginX, -1e9f), -1},
        {267910000.0f, 26801}, {267909984.0f, 26800}, {268649984.0f, 26874}, {268650016.0f, 26875},
        {-268649984.0f, -26855}, {327579968.0f, 32767},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::setprecision(10) << c.x);
        EXPECT_EQ(squareIndexAt(c.x, gridOriginX), c.key);
        EXPECT_EQ(worldToSquare(c.x, -155000.0f).x, c.key);
        EXPECT_EQ(worldToSquareKey(c.x, -155000.0f, 0).x, c.key);
        // Level 1 halves the index with the sign kept: -26855 becomes -13428.
        EXPECT_EQ(worldToSquareKey(c.x, -155000.0f, 1).x, c.key >> 1);
        EXPECT_TRUE(onSquareGrid(c.x, -155000.0f));
        // Along z, from its own origin, where the shift to it is exact.
        if (std::fabs(c.x) > 1.0f && static_cast<double>(c.x - 60000.0f) == static_cast<double>(c.x) - 60000.0)
        {
            EXPECT_EQ(worldToSquare(-95000.0f, c.x - 60000.0f).z, c.key);
        }
    }
    // 327580000 is the first float past square 32767, and a NaN lies in no square.
    EXPECT_FALSE(onSquareGrid(327580000.0f, 0.0f));
    EXPECT_FALSE(onSquareGrid(0.0f, NAN));
}

// Neighbour sides 0 to 3 step -z, +z, -x, +x; any other side gives the key back. borderSide
// answers one more (1 to 4), or 0 when the points share no border, and writes u and v only on a
// hit.
TEST(Grid, NeighboursAndBorders)
{
    const SquareKey k(3, 4);
    EXPECT_EQ(neighbourKey(k, 0), SquareKey(3, 3));
    EXPECT_EQ(neighbourKey(k, 1), SquareKey(3, 5));
    EXPECT_EQ(neighbourKey(k, 2), SquareKey(2, 4));
    EXPECT_EQ(neighbourKey(k, 3), SquareKey(4, 4));
    EXPECT_EQ(neighbourKey(k, 7), k);

    float u = -1.0f, v = -1.0f;
    EXPECT_EQ(borderSide(20000, Vector3(-10000, 5, 3), Vector3(-10000, 5, 8), u, v), 3);
    EXPECT_EQ(u, 3.0f);
    EXPECT_EQ(v, 8.0f);
    u = v = -1.0f;
    EXPECT_EQ(borderSide(10000, Vector3(-10000, 5, 3), Vector3(-10000, 5, 8), u, v), 0);
    EXPECT_EQ(u, -1.0f);
    EXPECT_EQ(borderSide(10000, Vector3(1, 0, -5000), Vector3(2, 0, -5000), u, v), 1);
    EXPECT_EQ(borderSide(10000, Vector3(1, 0, 5000), Vector3(2, 0, 5000), u, v), 2);
    EXPECT_EQ(borderSide(10000, Vector3(5000, 0, 1), Vector3(5000, 0, 2), u, v), 4);
    // Only exact equality counts.
    EXPECT_EQ(borderSide(10000, Vector3(4999.999f, 0, 1), Vector3(5000, 0, 2), u, v), 0);
}

TEST(Grid, LayerLevels)
{
    // Layers 0 and 1 share level 0, layer n takes n - 1, and the level stops at 11.
    const unsigned expected[] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11};
    for (unsigned layer = 0; layer < 14; ++layer) EXPECT_EQ(layerLevel(layer), expected[layer]) << layer;
    EXPECT_EQ(layerLevel(40), 11u);
}

TEST(Grid, SurfaceTypeTable)
{
    // Names match regardless of case; unknown or null names give 33, and ids without a row get
    // priority 100.
    EXPECT_EQ(surfaceTypeId("Runway"), 23);
    EXPECT_EQ(surfaceTypeId("rUnWAY"), 23);
    EXPECT_EQ(surfaceTypeId("Nowhere"), 33);
    EXPECT_EQ(surfaceTypeId(nullptr), 33);
    EXPECT_EQ(surfaceTypePriority(23), 10);
    EXPECT_EQ(surfaceTypePriority(33), 100);
    EXPECT_EQ(surfaceTypePriority(6), 100);
    EXPECT_EQ(surfaceTypePriority(-1), 100);
    ASSERT_NE(findSurfaceTypeById(33), nullptr);
    EXPECT_STREQ(findSurfaceTypeById(33)->name, "Undef");
    EXPECT_EQ(findSurfaceTypeById(6), nullptr);
    EXPECT_EQ(findSurfaceType("lake")->colour, 0x800000u);

    int rows = 0;
    // The table ends at a row with a null name.
    for (const SurfaceTypeInfo* r = surfaceTypeTable(); r->name; ++r) ++rows;
    EXPECT_EQ(rows, 16);
    for (int id : {1, 4, 7, 15}) EXPECT_TRUE(isWaterType(id)) << id;
    for (int id : {0, 2, 3, 5, 8, 33}) EXPECT_FALSE(isWaterType(id)) << id;
}
} // namespace
