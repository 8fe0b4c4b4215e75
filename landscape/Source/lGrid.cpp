// Terrain grid conversions and the surface-type table.
#include "landscape/include/lGrid.h"

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace
{
// Keeps a grid index of a far-away or non-finite coordinate inside int range before the cast.
int clampIndex(double v)
{
    if (!(v > -1073741824.0)) return -1073741824;
    if (!(v < 1073741824.0)) return 1073741823;
    return static_cast<int>(v);
}

// worldToSquareKey's level-0 index along one axis, before it is cut to the key's 16 bits.
int roundedIndex(float v, float origin)
{
    return clampIndex(std::floor((v - origin) / 10000.0f));
}

const SurfaceTypeInfo surfaceTypes[] = {
    {"Sea", 1, 1, -2.0f, 0x620000},
    {"Lake", 7, 1, -2.0f, 0x800000},
    {"Island", 8, 2, 3.0f, 0x008000},
    {"Land", 0, 2, 3.0f, 0x626262},
    {"Field", 22, 3, 0.0f, 0x006200},
    {"Beach", 3, 3, 0.0f, 0x008080},
    {"Plant", 24, 4, 0.0f, 0xFF80FF},
    {"Town", 5, 5, 1.0f, 0x0000FF},
    {"River", 4, 6, 2.0f, 0xFF0000},
    {"Channel", 15, 6, -2.0f, 0xFF8000},
    {"Road", 2, 7, 5.0f, 0x6280FF},
    {"Rail", 9, 8, 5.0f, 0x000000},
    {"Runway", 23, 10, 5.0f, 0x808080},
    {"Building", 26, 11, 0.0f, 0x000000},
    {"ELT", 25, 12, 0.0f, 0xFFFF80},
    {"Undef", 33, 1, 0.0f, 0x000000},
    {nullptr, 33, 10, 0.0f, 0x000000},
};

struct NameLess
{
    bool operator()(const char* a, const char* b) const { return compareNoCase(a, b) < 0; }
};

const std::map<const char*, const SurfaceTypeInfo*, NameLess>& surfaceTypeByName()
{
    static const std::map<const char*, const SurfaceTypeInfo*, NameLess> index = [] {
        std::map<const char*, const SurfaceTypeInfo*, NameLess> m;
        for (const SurfaceTypeInfo* row = surfaceTypes; row->name; ++row) m.emplace(row->name, row);
        return m;
    }();
    return index;
}
} // namespace

int compareNoCase(const char* a, const char* b, size_t limit)
{
    for (size_t i = 0; i < limit; ++i)
    {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

SquareKey worldToSquareKey(float x, float z, unsigned level)
{
    unsigned shift = level > 31 ? 31 : level;
    return SquareKey(roundedIndex(x, gridOriginX) >> shift, roundedIndex(z, gridOriginZ) >> shift);
}

SquareKey blockKeyAt(const Vector3& point, unsigned level)
{
    return worldToSquareKey(point.x, point.z, level);
}

namespace
{
// Index k of the square whose span [k, k + 1) * 10000 + origin holds v, where k is the rounded
// one or its neighbour; a far index is kept.
int holdingIndex(float v, float origin, int k)
{
    const double low = k * 10000.0 + origin;
    if (v < low && v >= low - 10000.0) return k - 1;
    if (v >= low + 10000.0 && v < low + 20000.0) return k + 1;
    return k;
}

bool fitsKey(int64_t index)
{
    return index >= INT16_MIN && index <= INT16_MAX;
}

// The point's coordinate in the frame of the square that holds it along one axis: in [-5000, 5000].
float localAlong(float v, float origin)
{
    // The remainder itself is exact, so even far out the point keeps its place in its square.
    double r = std::fmod(static_cast<double>(v) - origin, 10000.0);
    if (r < 0.0) r += 10000.0;
    return static_cast<float>(r - 5000.0);
}
} // namespace

int squareIndexAt(float v, float origin)
{
    return roundedIndex(v, origin);
}

int squareIndexHolding(float v, float origin)
{
    return holdingIndex(v, origin, roundedIndex(v, origin));
}

SquareKey squareKeyHolding(float x, float z)
{
    return SquareKey(squareIndexHolding(x, gridOriginX), squareIndexHolding(z, gridOriginZ));
}

bool onSquareGrid(float x, float z)
{
    // Well inside, every conversion gives indices far from the 16-bit limits.
    if (std::fabs(x - gridOriginX) < 3.2e8f && std::fabs(z - gridOriginZ) < 3.2e8f) return true;
    if (!std::isfinite(x) || !std::isfinite(z)) return false;
    const int kx = roundedIndex(x, gridOriginX), kz = roundedIndex(z, gridOriginZ);
    if (!fitsKey(kx) || !fitsKey(kz) || !fitsKey(holdingIndex(x, gridOriginX, kx)) ||
        !fitsKey(holdingIndex(z, gridOriginZ, kz)))
        return false;
    int bx, bz, hx, hz;
    Vector3 c;
    worldToBlockIndex(x, z, bx, bz, c);
    squareWithinBlock(x, z, hx, hz, c);
    return fitsKey(2 * int64_t(bx) + hx) && fitsKey(2 * int64_t(bz) + hz);
}

Vector3 localInSquare(float x, float z)
{
    return Vector3(localAlong(x, gridOriginX), 0.0f, localAlong(z, gridOriginZ));
}

void worldToBlockIndex(float x, float z, int& bx, int& bz, Vector3& centre)
{
    bx = clampIndex(std::floor((x - gridOriginX) * gridInvBlock));
    bz = clampIndex(std::floor((z - gridOriginZ) * gridInvBlock));
    centre = Vector3(static_cast<float>(bx * 20000.0 + gridHalfBlock + gridOriginX), 0.0f,
                     static_cast<float>(bz * 20000.0 + gridHalfBlock + gridOriginZ));
}

SquareKey worldToBlockKey(float x, float z, Vector3& centre)
{
    int bx, bz;
    worldToBlockIndex(x, z, bx, bz, centre);
    return SquareKey(bx, bz);
}

void squareWithinBlock(float x, float z, int& hx, int& hz, Vector3& centre)
{
    hx = clampIndex(std::floor((x - centre.x + gridHalfBlock) / 10000.0));
    hz = clampIndex(std::floor((z - centre.z + gridHalfBlock) / 10000.0));
    if (hx >= 1) hx = 1;
    if (hz >= 1) hz = 1;
    centre.x = static_cast<float>(centre.x + hx * 10000.0 - 5000.0);
    centre.z = static_cast<float>(centre.z + hz * 10000.0 - 5000.0);
}

SquareKey squareWithinBlockKey(float x, float z, Vector3& centre)
{
    int hx, hz;
    squareWithinBlock(x, z, hx, hz, centre);
    return SquareKey(hx, hz);
}

SquareKey worldToSquare(float x, float z, Vector3* centre)
{
    int bx, bz, hx, hz;
    Vector3 c;
    worldToBlockIndex(x, z, bx, bz, c);
    squareWithinBlock(x, z, hx, hz, c);
    if (centre) *centre = Vector3(c.x, 0.0f, c.z);
    // Wraps like the int16 key fields do.
    return SquareKey(static_cast<int>(2u * static_cast<unsigned>(bx) + static_cast<unsigned>(hx)),
                     static_cast<int>(2u * static_cast<unsigned>(bz) + static_cast<unsigned>(hz)));
}

SquareKey worldToBlock(float x, float z, Vector3* centre)
{
    int bx, bz;
    Vector3 c;
    worldToBlockIndex(x, z, bx, bz, c);
    if (centre) *centre = c;
    return SquareKey(bx, bz);
}

Vector3 squareCenter(SquareKey key)
{
    return Vector3(key.x * 10000.0f + gridOriginX + 5000.0f, 0.0f, key.z * 10000.0f + gridOriginZ + 5000.0f);
}

Vector3 blockCenter(SquareKey key)
{
    return Vector3(key.x * 20000.0f + gridOriginX + 10000.0f, 0.0f, key.z * 20000.0f + gridOriginZ + 10000.0f);
}

SquareKey neighbourKey(SquareKey key, int16_t side)
{
    switch (side)
    {
    case sideMinusZ: return SquareKey(key.x, key.z - 1);
    case sidePlusZ: return SquareKey(key.x, key.z + 1);
    case sideMinusX: return SquareKey(key.x - 1, key.z);
    case sidePlusX: return SquareKey(key.x + 1, key.z);
    default: return key;
    }
}

int borderSide(int cellEdge, const Vector3& a, const Vector3& b, float& u, float& v)
{
    const float h = cellEdge == 20000 ? 10000.0f : 5000.0f;
    if (a.z == -h && b.z == -h) { u = a.x; v = b.x; return 1; }
    if (a.z == h && b.z == h) { u = a.x; v = b.x; return 2; }
    if (a.x == -h && b.x == -h) { u = a.z; v = b.z; return 3; }
    if (a.x == h && b.x == h) { u = a.z; v = b.z; return 4; }
    return 0;
}

unsigned layerLevel(unsigned layer)
{
    if (layer >= 12) return 11;
    return layer <= 1 ? 0 : layer - 1;
}

const SurfaceTypeInfo* surfaceTypeTable()
{
    return surfaceTypes;
}

const SurfaceTypeInfo* findSurfaceType(const char* name)
{
    if (!name) return nullptr;
    const auto& index = surfaceTypeByName();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

const SurfaceTypeInfo* findSurfaceTypeById(int32_t id)
{
    for (const SurfaceTypeInfo* row = surfaceTypes; row->name; ++row)
        if (row->id == id) return row;
    return nullptr;
}

int32_t surfaceTypeId(const char* name)
{
    const SurfaceTypeInfo* row = findSurfaceType(name);
    return row ? row->id : surfaceTypeUndef;
}

int32_t surfaceTypePriority(int32_t id)
{
    static const std::vector<int32_t> priorities = [] {
        std::vector<int32_t> v(33, 100);
        for (const SurfaceTypeInfo* row = surfaceTypes; row->name; ++row)
            if (row->id >= 0 && row->id < 33) v[row->id] = row->priority;
        return v;
    }();
    if (id < 0 || id >= 33) return 100;
    return priorities[id];
}

bool isWaterType(int32_t id)
{
    return id == 1 || id == 4 || id == 7 || id == 15;
}
