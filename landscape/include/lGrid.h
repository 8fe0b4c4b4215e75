// Terrain grid: keys, levels, sides and borders, layer levels and the surface-type table.
#pragma once

#include "math/MathConstants.h"
#include "math/SquareGrid.h"
#include "math/Vector3.h"

#include <cstddef>
#include <cstdint>

// Compares at most `limit` bytes of two texts without regard to ASCII case (bytes above 127 as
// they are), like strncmp.
int compareNoCase(const char* a, const char* b, size_t limit = static_cast<size_t>(-1));

// Keys order by x, then z.
inline bool operator<(SquareKey a, SquareKey b)
{
    return a.x != b.x ? a.x < b.x : a.z < b.z;
}

// Edges of a level-0 square and of a block (2 by 2 squares, a level-1 square).
static const float gridSquareEdge = 10000.0f;
static const double gridBlockEdge = 20000.0;

// Sides of a square or block: 0 -z, 1 +z, 2 -x, 3 +x; border codes are side + 1.
enum : int16_t
{
    sideMinusZ = 0,
    sidePlusZ = 1,
    sideMinusX = 2,
    sidePlusX = 3,
};

// Where a world point lies on the level-0 grid: the square that holds it, by whole indices (not
// cut to a key's 16 bits; held within +-2^30), and the point in that square's frame, x and z in
// [-5000, 5000). A point on a border belongs to the square it begins (a point of a segment too, as
// the walks judge it). Exact however far out, but for a point closer to the next square than a
// float's step at 5000, which keeps the last float below: the square's centre is never rounded to
// a float. A coordinate that is not finite lies on no square.
struct SquareSpot
{
    double px = 0.0, pz = 0.0; // the world point (for a key's spot, the square's centre)
    int ix = 0, iz = 0;
    Vector3 local;
    bool finite = false;

    // A key names the square: the point is finite and both indices fit 16 bits. Beyond them the
    // point lies past every square a file can hold.
    bool keyed() const;
    // The indices cut to a key's 16 bits.
    SquareKey key() const { return SquareKey(static_cast<int16_t>(ix), static_cast<int16_t>(iz)); }
    // A point given in the frame of the square (ix + dx, iz + dz), in world coordinates; and a
    // world point in that frame. Both are exact up to the one rounding of the result; y is kept.
    Vector3 worldOf(const Vector3& local, int dx = 0, int dz = 0) const;
    Vector3 localOf(const Vector3& world, int dx = 0, int dz = 0) const;
    // The square's centre, rounded once.
    Vector3 centre() const { return worldOf(Vector3()); }
};

// The spot of a world point: the one rule of which square holds a point, for every lookup.
SquareSpot squareSpot(float x, float z);
// The spot at the centre of a key's square of a level (0 by default), whose frame is that
// square's. At level 0 its indices are the key's; above it they are the level's own. Steps (dx,
// dz) are level-0 squares.
SquareSpot squareSpot(SquareKey key, unsigned level = 0);
// squareSpot's index along one axis (origin gridOriginX or gridOriginZ); a coordinate that is not
// finite gets an index beyond every key.
int squareIndexAt(float v, float origin);
// The world coordinate along one axis of the centre of square index i of a level, exact.
double squareCentreAlong(int i, float origin, unsigned level = 0);
// Whether the square of a world point has a key (squareSpot(x, z).keyed()).
bool onSquareGrid(float x, float z);

// The key of the level-0 square holding a world point, shifted right (arithmetically) by the
// level, cut to 16 bits.
SquareKey worldToSquareKey(float x, float z, unsigned level);
SquareKey blockKeyAt(const Vector3& point, unsigned level);
// The key of the level-0 square holding a world point, cut to 16 bits; the optional centre
// receives the square's centre with y 0.
SquareKey worldToSquare(float x, float z, Vector3* centre = nullptr);
// The block (level-1 square) holding a world point, with its centre.
SquareKey worldToBlock(float x, float z, Vector3* centre = nullptr);

// Centres of a level-0 square and of a block.
Vector3 squareCenter(SquareKey key);
Vector3 blockCenter(SquareKey key);

// Key across a side (0 to 3); any other side gives the key itself.
SquareKey neighbourKey(SquareKey key, int16_t side);

// Border code (1 to 4, 0 for none) of the edge a-b relative to the cell centre; exact equality
// only, so only edges lying on the border count. u and v receive the edge's coordinates along it.
int borderSide(int cellEdge, const Vector3& a, const Vector3& b, float& u, float& v);

// Grid level of a squares-file layer: 0, 0, 1, 2, ... 10, then 11 for every layer from 12 up.
unsigned layerLevel(unsigned layer);

// One row of the surface-type table; colour is 0x00BBGGRR.
struct SurfaceTypeInfo
{
    const char* name;
    int32_t id;
    int32_t priority;
    float parameter;
    uint32_t colour;
};

// Id of every unknown name.
constexpr int32_t surfaceTypeUndef = 33;

// The table's first row; the table ends with a row whose name is null.
const SurfaceTypeInfo* surfaceTypeTable();
// Row of a name (case-insensitive), null when unknown.
const SurfaceTypeInfo* findSurfaceType(const char* name);
// First row with the id, null when none (the end row is not searched).
const SurfaceTypeInfo* findSurfaceTypeById(int32_t id);
// Id of a name; 33 for a null or unknown name.
int32_t surfaceTypeId(const char* name);
// Priority of an id; 100 for ids outside 0 to 32 and for ids that no row has.
int32_t surfaceTypePriority(int32_t id);
// Ids 1, 4, 7 and 15 ("Sea", "River", "Lake", "Channel").
bool isWaterType(int32_t id);
