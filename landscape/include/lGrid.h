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

// Level-0 key of a world point, shifted right by the level (computed in single precision).
SquareKey worldToSquareKey(float x, float z, unsigned level);
SquareKey blockKeyAt(const Vector3& point, unsigned level);
// Level-0 square that holds a world point: the key of worldToSquareKey, moved by one along an
// axis where its single-precision rounding put a point a step from a border on the wrong side.
SquareKey squareKeyHolding(float x, float z);
// The level-0 index along one axis (origin gridOriginX or gridOriginZ) of worldToSquareKey and of
// squareKeyHolding, before it is cut to a key's 16 bits: held within +-2^30.
int squareIndexAt(float v, float origin);
int squareIndexHolding(float v, float origin);
// Whether the square of a world point has a key: its coordinates are finite and the level-0
// indices that worldToSquare, worldToSquareKey and squareKeyHolding find for it fit 16 bits.
// Off the grid a point lies beyond every square a file can hold, and those keys are cut short.
bool onSquareGrid(float x, float z);
// A finite point in the frame of the level-0 square holding it, however far out: x and z within
// +-5000, y 0.
Vector3 localInSquare(float x, float z);

// Block of a world point, computed in double precision, with the block's centre.
void worldToBlockIndex(float x, float z, int& bx, int& bz, Vector3& centre);
SquareKey worldToBlockKey(float x, float z, Vector3& centre);
// Square within a block (half index held at 1 at most); the centre moves to the square's centre.
void squareWithinBlock(float x, float z, int& hx, int& hz, Vector3& centre);
SquareKey squareWithinBlockKey(float x, float z, Vector3& centre);
// Level-0 key of a world point through its block: the conversion of the surface queries.
SquareKey worldToSquare(float x, float z, Vector3* centre = nullptr);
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
