// Terrain grid conversions and the surface-type table.
#include "landscape/include/lGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace
{
// Maps world x and z onto a grid of 10000-unit squares laid from gridOriginX, gridOriginZ, and
// keeps the surface-type table with lookups by name, id and priority. spotAlong handles each axis
// in double precision: a floored quotient, corrected against the exact border, gives the square
// index, and the remainder is the offset from that square's centre. squareSpot pairs the two axes,
// and the key functions narrow indices to 16 bits, shifted right by a level for coarser blocks.
// The name map and the priority vector are built from the table on first use.
constexpr double squareEdge = 10000.0;
// Whole indices are held within +-2^30: far beyond every key, and their borders stay exact.
constexpr double indexLimit = 1073741824.0;
// The origin lies on a square border, so a square's frame repeats every edge from any point.
static_assert(gridOriginX == -10 * 10000.0f && gridOriginZ == -16 * 10000.0f);

// Per-axis result of spotAlong: the square index, held at -2^30 or 2^30 - 1 past the limit, and
// the offset from that square's centre.
struct AxisSpot
{
    int index;
    float local;
};

// A coordinate of a square's frame, in [-5000, 5000) as the square holds it: a point just short of
// the next square that would round onto its border keeps the last float below.
float inSquare(double local)
{
    const float f = static_cast<float>(std::max(local, -gridHalfSquareD));
    return f < gridHalfSquare ? f : std::nextafter(gridHalfSquare, 0.0f);
}

// The square holding a finite coordinate along one axis, and the coordinate in its frame.
AxisSpot spotAlong(float v, float origin)
{
    const double w = v;
    // For x = 5000 on origin -100000: 105000 / 10000 = 10.5, so k = 10, the border below is 0, and
    // the offset is 5000 - (0 + 5000) = 0, the centre.
    double k = std::floor((w - origin) / squareEdge);
    // Below 2^30, k fits an int and k * 10000 stays under 2^44, so the border computed from it is
    // exact in double.
    if (std::fabs(k) < indexLimit)
    {
        // The quotient is rounded and may fall on the far side of a border: the border decides.
        const double low = k * squareEdge + origin;
        if (w < low)
            k -= 1.0;
        else if (w >= low + squareEdge)
            k += 1.0;
        // Exact but for a point within 1e-12 of zero; the hold keeps even that in the square.
        const double local = w - (k * squareEdge + origin + gridHalfSquareD);
        return {static_cast<int>(k), inSquare(local)};
    }
    // Far beyond the keys only the place within the square matters; the remainder is exact.
    double r = std::fmod(w, squareEdge);
    if (r < 0.0) r += squareEdge;
    return {k < 0.0 ? -static_cast<int>(indexLimit) : static_cast<int>(indexLimit) - 1, inSquare(r - gridHalfSquareD)};
}

// SquareKey indices are int16, so only -32768 to 32767 can name a square; the held far indices
// fail here.
bool fitsKey(int index)
{
    return index >= INT16_MIN && index <= INT16_MAX;
}

// Rows of name, id, priority, a float and a colour, closed by a null-named row at which every scan
// here stops. The ids are the ones the water and river tests compare: Sea 1, River 4, Lake 7,
// Channel 15.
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
    // Orders by text without regard to case rather than by pointer, so find with "sea" or "SEA"
    // reaches the Sea row.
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

// Compares at most limit bytes, folding only ASCII A to Z to lower case, and returns -1, 0 or 1 by
// unsigned byte; a shared terminator ends it with 0. "Road" against "ROADS" matches four bytes,
// then 0 is below 's', giving -1.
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

// A non-finite spot, or a far one whose held index fails fitsKey, has no key.
bool SquareSpot::keyed() const
{
    return finite && fitsKey(ix) && fitsKey(iz);
}

// px - local is the square's centre, kept in double; adding v and whole squares before a single
// rounding to float keeps precision far from the origin. localOf is the inverse.
Vector3 SquareSpot::worldOf(const Vector3& v, int dx, int dz) const
{
    return Vector3(static_cast<float>(px + (static_cast<double>(v.x) - local.x) + dx * squareEdge), v.y,
                   static_cast<float>(pz + (static_cast<double>(v.z) - local.z) + dz * squareEdge));
}

Vector3 SquareSpot::localOf(const Vector3& w, int dx, int dz) const
{
    return Vector3(static_cast<float>(local.x + (static_cast<double>(w.x) - px) - dx * squareEdge), w.y,
                   static_cast<float>(local.z + (static_cast<double>(w.z) - pz) - dz * squareEdge));
}

SquareSpot squareSpot(float x, float z)
{
    SquareSpot s;
    s.px = x;
    s.pz = z;
    s.finite = std::isfinite(x) && std::isfinite(z);
    if (!s.finite) return s;
    const AxisSpot ax = spotAlong(x, gridOriginX), az = spotAlong(z, gridOriginZ);
    s.ix = ax.index;
    s.iz = az.index;
    s.local = Vector3(ax.local, 0.0f, az.local);
    return s;
}

SquareSpot squareSpot(SquareKey key, unsigned level)
{
    SquareSpot s;
    s.ix = key.x;
    s.iz = key.z;
    s.px = squareCentreAlong(key.x, gridOriginX, level);
    s.pz = squareCentreAlong(key.z, gridOriginZ, level);
    s.finite = true;
    return s;
}

int squareIndexAt(float v, float origin)
{
    // Not finite: beyond every key (NaN as far as -infinity).
    if (!std::isfinite(v)) return !(v > 0.0f) ? -static_cast<int>(indexLimit) : static_cast<int>(indexLimit) - 1;
    return spotAlong(v, origin).index;
}

// The level, held at 31, scales by 2^level: square 0 at level 1 on origin -100000 gives (0 + 5000)
// * 2 - 100000 = -90000, the middle of the block made of squares 0 and 1.
double squareCentreAlong(int i, float origin, unsigned level)
{
    return (i * squareEdge + gridHalfSquareD) * std::ldexp(1.0, static_cast<int>(std::min(level, 31u))) + origin;
}

bool onSquareGrid(float x, float z)
{
    return squareSpot(x, z).keyed();
}

SquareKey worldToSquareKey(float x, float z, unsigned level)
{
    // Each level halves the index: squares 6 and 7 form block 3 at level 1, and the shift rounds
    // negatives down, so square -1 falls in block -1.
    const unsigned shift = level > 31 ? 31 : level;
    return SquareKey(static_cast<int16_t>(squareIndexAt(x, gridOriginX) >> shift),
                     static_cast<int16_t>(squareIndexAt(z, gridOriginZ) >> shift));
}

SquareKey blockKeyAt(const Vector3& point, unsigned level)
{
    return worldToSquareKey(point.x, point.z, level);
}

SquareKey worldToSquare(float x, float z, Vector3* centre)
{
    const SquareSpot s = squareSpot(x, z);
    if (centre) *centre = s.finite ? s.centre() : squareCenter(s.key());
    return s.key();
}

SquareKey worldToBlock(float x, float z, Vector3* centre)
{
    const SquareKey block = worldToSquareKey(x, z, 1);
    if (centre) *centre = blockCenter(block);
    return block;
}

Vector3 squareCenter(SquareKey key)
{
    Vector3 c;
    return squareCenter(key, c, 0);
}

Vector3 blockCenter(SquareKey key)
{
    Vector3 c;
    return squareCenter(key, c, 1);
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

// Returns 1 when both ends lie on the -z border, 2 on +z, 3 on -x, 4 on +x, else 0, with u and v
// the ends' coordinates along that border; a cellEdge of 20000 puts the borders at ±10000, any
// other value at ±5000.
int borderSide(int cellEdge, const Vector3& a, const Vector3& b, float& u, float& v)
{
    const float h = cellEdge == 20000 ? 10000.0f : 5000.0f;
    if (a.z == -h && b.z == -h) { u = a.x; v = b.x; return 1; }
    if (a.z == h && b.z == h) { u = a.x; v = b.x; return 2; }
    if (a.x == -h && b.x == -h) { u = a.z; v = b.z; return 3; }
    if (a.x == h && b.x == h) { u = a.z; v = b.z; return 4; }
    return 0;
}

// Layers 0 and 1 give level 0, layers 2 to 11 give layer - 1 (layer 5 gives 4), and 12 or more
// give 11.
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
    // Ids 0 to 32 start at 100 and take their row's priority; Undef's 33, like any other id out of
    // range, gets 100.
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
