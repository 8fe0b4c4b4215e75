// Surface-parts merge: per level, square and group the pieces become shared geometries, equal cells
// are stored once, and flagged pieces feed the named tables.
#include "landscape/include/lSurfaceMerge.h"

#include "common/include/dprintf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace
{
// Records and arrays of the output are placed at offsets that suit their fields even in an arena
// of alignment 1: only triangle arrays have sizes that are not a multiple of 4, and 2 zero bytes
// after an odd one keep the next record aligned.
void padTo(misc::ImageArena& arena, int32_t alignment)
{
    // The remainder says how far the arena's fill is past the last boundary; e.g. 6 bytes used and
    // alignment 4 give 2, so 2 bytes are taken and the fill becomes 8. A fill already on a
    // boundary takes nothing.
    const int32_t rest = arena.used() % alignment;
    if (rest == 0) return;
    int32_t offset = 0;
    // Only the growth matters; the offset of the padding bytes is not used.
    arena.allocOffset(static_cast<size_t>(alignment - rest), offset);
}

template <class T> constexpr int32_t blockAlignment()
{
    // An element type whose RelArray reports hasWord() gets at least 4-byte alignment; any other
    // array is aligned only to its element type.
    return misc::RelArray<T>::hasWord() ? std::max<int32_t>(4, alignof(T)) : static_cast<int32_t>(alignof(T));
}

template <class T> void createArray(misc::RelArray<T>& array, int32_t n, misc::ImageArena& arena)
{
    // A zero or negative count leaves the array empty and adds no padding, so empty channels cost
    // no bytes in the arena.
    if (n <= 0) return;
    padTo(arena, blockAlignment<T>());
    array.create(n, arena);
}

template <class T> T* place(misc::ImageArena& arena)
{
    padTo(arena, alignof(T));
    return new (arena) T();
}

template <class T> void copyWhole(misc::RelArray<T>& dst, const misc::RelArray<T>& src, misc::ImageArena& arena)
{
    const int32_t n = src.size();
    // A destination that already has elements is left as it is, so each array is filled at most
    // once; an empty source copies nothing.
    if (n <= 0 || dst.size()) return;
    createArray(dst, n, arena);
    std::memcpy(static_cast<void*>(dst.begin()), src.begin(), sizeof(T) * static_cast<size_t>(n));
}

[[noreturn]] void badPart(const char* what);

template <class T>
void copyRange(misc::RelArray<T>& dst, const misc::RelArray<T>& src, int32_t first, int32_t n, misc::ImageArena& arena)
{
    if (!src.size() || n <= 0) return;
    // The end is computed in 64 bits, so first + n cannot wrap before it is compared with the
    // source size.
    if (first < 0 || static_cast<int64_t>(first) + n > src.size()) badPart("range outside the geometry");
    createArray(dst, n, arena);
    // The elements are copied unchanged; callers that need vertex indices relative to the copy
    // shift them afterwards.
    std::memcpy(static_cast<void*>(dst.begin()), src.begin() + first, sizeof(T) * static_cast<size_t>(n));
}

// Hashes only pick candidates for an exact comparison and are never stored, so any mix will do;
// eight bytes a step keep large merged geometries cheap to register.
uint64_t hashBytes(const void* data, size_t n, uint64_t h)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Whole 8-byte words are read through memcpy, which allows any alignment of the data; the
    // remaining 0 to 7 bytes are mixed in one at a time below.
    for (; n >= 8; n -= 8, p += 8)
    {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    for (; n > 0; --n, ++p)
    {
        h ^= *p;
        h *= 0x100000001b3ull;
    }
    return h;
}

constexpr uint64_t hashSeed = 0xcbf29ce484222325ull;

template <class T> uint64_t hashArray(const misc::RelArray<T>& a, uint64_t h)
{
    const int32_t n = a.size();
    // The element count is mixed in before the contents, so arrays that follow each other keep
    // their boundary: two triangles then no segments hash differently from no triangles then the
    // same bytes as segments.
    h = hashBytes(&n, sizeof n, h);
    if (n > 0) h = hashBytes(a.begin(), sizeof(T) * static_cast<size_t>(n), h);
    return h;
}

unsigned char foldCase(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Hash of a name field as compareNoCase sees it: up to the terminator or 32 bytes, ASCII case folded.
uint64_t hashName(const char* name, uint64_t h)
{
    // The field is read the way compareNoCase reads it: at most 32 bytes, stopping early at a
    // terminator, with letters folded so that names differing only in case hash alike.
    for (size_t i = 0; i < 32 && name[i]; ++i)
    {
        h ^= foldCase(static_cast<unsigned char>(name[i]));
        h *= 0x100000001b3ull;
    }
    // A fixed one-byte separator after each name keeps "AB" then "C" apart from "A" then "BC".
    return hashBytes("", 1, h);
}

uint64_t materialHash(const SurfaceMaterial* m, uint64_t h)
{
    // A missing material mixes in a marker byte and no fields, so it hashes differently from any
    // present material.
    if (!m) return hashBytes("-", 1, h);
    h = hashName(m->name, h);
    h = hashName(m->name2, h);
    const int32_t n = m->textures.size();
    h = hashBytes(&n, sizeof n, h);
    for (int32_t i = 0; i < n; ++i)
    {
        // Each texture contributes its used flag and its name in array order, so the same textures
        // in another order hash differently.
        const int32_t used = m->textures[i].used;
        h = hashBytes(&used, sizeof used, h);
        h = hashName(m->textures[i].name, h);
    }
    return h;
}

// The upper-cased surface-type name of a material (at most 32 characters).
std::string upperName(const char* field)
{
    std::string name;
    // Only ASCII lower-case letters change; the name ends at the first terminator or after 32
    // bytes.
    for (size_t i = 0; i < 32 && field[i]; ++i) name += static_cast<char>(foldCase(static_cast<unsigned char>(field[i])));
    return name;
}

[[noreturn]] void badPart(const char* what)
{
    // The message is prefixed with the function name, and the thrown misc::error ends the whole
    // merge.
    throw misc::error("mergeSquareParts: %s", what);
}

// A source part must stay inside its geometry, and its indices inside its own vertex range.
void checkSource(const SquarePart& part)
{
    const SquareGeometry* g = part.geometry.get();
    if (!g) badPart("part without geometry");
    // A geometry with triangles is indexed by them; otherwise firstTriangle and triangleCount
    // index its segments.
    const int64_t elements = g->triangles.size() ? g->triangles.size() : g->segments.size();
    if (part.firstTriangle < 0 || part.triangleCount < 0 ||
        static_cast<int64_t>(part.firstTriangle) + part.triangleCount > elements)
        badPart("triangle range outside the geometry");
    // The end of the vertex range is computed in 64 bits so that a large first vertex plus count
    // cannot wrap.
    const int64_t vertexEnd = static_cast<int64_t>(part.firstVertex) + part.vertexCount;
    if (part.firstVertex < 0 || part.vertexCount < 0 || vertexEnd > g->vertices.size())
        badPart("vertex range outside the geometry");
    // A channel of size 0 is absent and allowed; a present one must reach the part's vertex end.
    // For example, with 100 vertices, a part at 10 of 20 vertices and 25 normals, the end 30
    // exceeds 25 and the part is rejected.
    auto channelShort = [&](int32_t n) { return n != 0 && n < vertexEnd; };
    if (channelShort(g->normals.size()) || channelShort(g->colours.size())) badPart("vertex channel shorter than the vertices");
    for (int k = 0; k < 4; ++k)
        if (channelShort(g->uv[k].size())) badPart("vertex channel shorter than the vertices");
    auto outside = [&](int16_t index) {
        // Indices are read as unsigned 16-bit values, so a stored -1 counts as 65535 and lies
        // outside any range that ends below it.
        const int v = static_cast<uint16_t>(index);
        return v < part.firstVertex || v >= vertexEnd;
    };
    for (int32_t i = 0; i < part.triangleCount; ++i)
    {
        if (g->triangles.size())
        {
            const IndexTriangle& t = g->triangles[part.firstTriangle + i];
            if (outside(t.a) || outside(t.b) || outside(t.c)) badPart("triangle index outside the part's vertices");
        }
        else
        {
            const IndexEdge& e = g->segments[part.firstTriangle + i];
            if (outside(e.a) || outside(e.b)) badPart("segment index outside the part's vertices");
        }
    }
}

// Writes a source part into a merged part at the given offsets; the merged counts stay.
void copyPartAt(const SquarePart& merged, const SquarePart& source, int32_t triangleOffset, int32_t vertexOffset)
{
    SquareGeometry& dst = *merged.geometry.get();
    const SquareGeometry& src = *source.geometry.get();
    // t and w are where this source starts inside the merged arrays; shift moves its indices
    // there. For example, a source whose first vertex is 40, written at vertex 100, gets shift 60,
    // so index 42 becomes 102.
    const int32_t t = merged.firstTriangle + triangleOffset;
    const int32_t w = merged.firstVertex + vertexOffset;
    const int shift = w - source.firstVertex;
    if (source.triangleCount > 0)
    {
        // The destination's element kind decides the case, and a source of the other kind stops
        // the merge rather than writing into the wrong array.
        if (dst.triangles.size())
        {
            if (!src.triangles.size()) badPart("a line mesh in a group of triangle meshes");
            for (int32_t i = 0; i < source.triangleCount; ++i)
                dst.triangles[t + i] = src.triangles[source.firstTriangle + i].offset(shift);
        }
        else
        {
            if (!src.segments.size() || !dst.segments.size()) badPart("a triangle mesh in a group of line meshes");
            for (int32_t i = 0; i < source.triangleCount; ++i)
            {
                const IndexEdge& e = src.segments[source.firstTriangle + i];
                // The shifted index is stored back in 16 bits; mergeSquareParts keeps each merged
                // geometry at no more than 65536 vertices, so the value still reads back correctly
                // as unsigned.
                dst.segments[t + i] = IndexEdge(static_cast<int16_t>(e.a + shift), static_cast<int16_t>(e.b + shift));
            }
        }
    }
    for (int32_t i = 0; i < source.vertexCount; ++i)
    {
        const int32_t s = source.firstVertex + i;
        dst.vertices[w + i] = src.vertices[s];
        // A channel is copied only when both sides have it; a destination channel whose source
        // lacks it keeps those slots untouched.
        if (dst.normals.size() && src.normals.size()) dst.normals[w + i] = src.normals[s];
        if (dst.colours.size() && src.colours.size()) dst.colours[w + i] = src.colours[s];
        for (int k = 0; k < 4; ++k)
            if (dst.uv[k].size() && src.uv[k].size()) dst.uv[k][w + i] = src.uv[k][s];
    }
}

// Every field of a part but its geometry, which the output gets once the geometries are copied.
void copyPartFields(SquarePart& dst, const SquarePart& src, SurfaceMaterial* material)
{
    // The material comes from the caller because output parts must point at the output copies of
    // materials, not at the scratch twins.
    dst.material = material;
    dst.firstTriangle = src.firstTriangle;
    dst.firstVertex = src.firstVertex;
    dst.triangleCount = src.triangleCount;
    dst.vertexCount = src.vertexCount;
    dst.bounds = src.bounds;
    dst.code = src.code;
    dst.codeExtra = src.codeExtra;
}

// A level of the work state: the key range and, per square and group key, the pieces.
struct LevelWork
{
    // Inclusive lower corner of the squares seen on this level.
    SquareKey min;
    // Exclusive upper corner: each coordinate is one past the largest seen.
    SquareKey max;
    // False until the first key, which sets both corners instead of widening them.
    bool any = false;
    // Keyed by square and then by group key; the maps give a fixed order of visiting, and with it
    // of the output.
    std::map<SquareKey, std::map<int32_t, std::vector<const SquarePart*>>> squares;

    void include(SquareKey key)
    {
        // Keys (2,5) and then (0,7) give min (0,5) and max (3,8).
        if (!any)
        {
            min = key;
            max = SquareKey(static_cast<int16_t>(key.x + 1), static_cast<int16_t>(key.z + 1));
            any = true;
            return;
        }
        min = SquareKey(std::min(min.x, key.x), std::min(min.z, key.z));
        max = SquareKey(std::max<int16_t>(max.x, static_cast<int16_t>(key.x + 1)),
                        std::max<int16_t>(max.z, static_cast<int16_t>(key.z + 1)));
    }
};

int64_t rangeCount(SquareKey min, SquareKey max)
{
    // The number of squares in [min, max); e.g. min (0,5) and max (3,8) give 3 * 3 = 9. Callers
    // clamp a non-positive result to 0.
    return static_cast<int64_t>(max.x - min.x) * (max.z - min.z);
}

int32_t rangeIndex(SquareKey key, SquareKey min, SquareKey max)
{
    // Squares are laid out by x, with z running within each x row: with min (0,5) and max (3,8),
    // key (1,6) gets 1 * 3 + 1 = 4.
    return (key.x - min.x) * (max.z - min.z) + (key.z - min.z);
}

// A cell written to the output: its scratch original (for comparisons) and its copy, with the
// registry index of every part's geometry.
struct DistinctCell
{
    // The cell built in scratch, kept so later cells can be compared against it.
    const lSurfaceCell* scratch = nullptr;
    // The cell's copy in the output arena, which is what the level and named tables point to.
    lSurfaceCell* out = nullptr;
    // Registry index per entry of out->parts, used at the end to point each part at the output
    // copy of its geometry.
    std::vector<int> partGeometry;
    // Registry index per entry of out->merged, used the same way.
    std::vector<int> mergedGeometry;
};

// Cells are stored once each: a hash picks candidates, and equal() decides.
class CellSet
{
public:
    explicit CellSet(const lGeometryRegistry& registry) : registry_(registry) {}

    uint64_t hash(const lSurfaceCell& c) const
    {
        uint64_t h = hashSeed;
        const int32_t n = c.parts.size();
        h = hashBytes(&n, sizeof n, h);
        for (int32_t i = 0; i < n; ++i)
        {
            const lCellPart& e = c.parts[i];
            // The geometry enters as its registry index and not its address, so the hash matches
            // the address comparison in equal() for registered geometries. code fills the low 16
            // bits and codeExtra the high 16; code 3 with codeExtra 1 gives 0x00010003.
            const int32_t fields[7] = {registry_.indexOf(e.part.geometry.get()), e.part.firstTriangle, e.part.firstVertex,
                                       e.part.triangleCount, e.part.vertexCount,
                                       static_cast<int32_t>(static_cast<uint16_t>(e.part.code)) |
                                           static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(e.part.codeExtra)) << 16),
                                       e.groupCode};
            h = hashBytes(fields, sizeof fields, h);
            // The material is hashed by content, so equal materials at different addresses hash
            // alike, as equal() requires.
            h = materialHash(e.part.material.get(), h);
        }
        return h;
    }

    // Equal parts in order: same geometry, ranges, code word, group code and equal materials.
    static bool equal(const lSurfaceCell& a, const lSurfaceCell& b)
    {
        const int32_t n = a.parts.size();
        if (n != b.parts.size()) return false;
        for (int32_t i = 0; i < n; ++i)
        {
            const lCellPart& x = a.parts[i];
            const lCellPart& y = b.parts[i];
            // Geometries are compared by address: mergeSquareParts replaces every new geometry
            // that equals a registered one with that registered one, so equal contents share one
            // address.
            if (x.part.geometry.get() != y.part.geometry.get() || x.part.firstTriangle != y.part.firstTriangle ||
                x.part.firstVertex != y.part.firstVertex || x.part.triangleCount != y.part.triangleCount ||
                x.part.vertexCount != y.part.vertexCount || x.part.code != y.part.code ||
                x.part.codeExtra != y.part.codeExtra || x.groupCode != y.groupCode)
                return false;
            const SurfaceMaterial* ma = x.part.material.get();
            const SurfaceMaterial* mb = y.part.material.get();
            // Two materials match when they are the same pointer, or both are present and
            // materialsEqual holds.
            if (ma != mb && (!ma || !mb || !materialsEqual(*ma, *mb))) return false;
        }
        return true;
    }

    DistinctCell* find(const lSurfaceCell& c, uint64_t h)
    {
        // Every cell stored under the same hash is compared through its scratch copy, so hash
        // collisions cannot merge different cells.
        auto [first, last] = byHash_.equal_range(h);
        for (auto it = first; it != last; ++it)
            if (equal(*cells_[it->second].scratch, c)) return &cells_[it->second];
        return nullptr;
    }

    DistinctCell& add(uint64_t h)
    {
        // The index is taken before emplace_back, so it is the position of the cell being added.
        byHash_.emplace(h, static_cast<int>(cells_.size()));
        return cells_.emplace_back();
    }

    std::deque<DistinctCell>& cells() { return cells_; }

private:
    const lGeometryRegistry& registry_;
    // A deque, so the named tables may keep pointers to the cells.
    std::deque<DistinctCell> cells_;
    // Maps each hash to indices into cells_; more than one cell may share a hash.
    std::unordered_multimap<uint64_t, int> byHash_;
};

// A flagged part waiting to be folded into the cell's merged parts.
struct FlaggedKey
{
    // Registry index of the part's geometry.
    int geometry;
    int32_t firstTriangle;
    // All 32 bytes of the material's name2, zero when the part has no material.
    std::array<char, 32> name2;

    bool operator<(const FlaggedKey& o) const
    {
        // Entries are ordered by geometry, then by first triangle, then by the raw name2 bytes
        // with case kept, so parts that lie next to each other in one geometry become neighbours
        // in the map.
        if (geometry != o.geometry) return geometry < o.geometry;
        if (firstTriangle != o.firstTriangle) return firstTriangle < o.firstTriangle;
        return std::memcmp(name2.data(), o.name2.data(), name2.size()) < 0;
    }
};

struct FlaggedPart
{
    // The first part of a run; its first triangle and first vertex stay the start of the folded
    // part.
    const SquarePart* source;
    // Counts and bounds grow as following parts are folded in.
    int32_t triangleCount;
    int32_t vertexCount;
    SquareBounds bounds;
};

// The merged parts of a new cell: its flagged entries, ordered by geometry, first triangle and
// name2, with each run that continues the previous one in the same geometry and name2 folded in.
void buildMergedParts(DistinctCell& d, const lSurfaceCell& scratch, const lGeometryRegistry& registry,
                      const std::unordered_map<const SurfaceMaterial*, SurfaceMaterial*>& outMaterial,
                      misc::ImageArena& arena)
{
    std::map<FlaggedKey, FlaggedPart> flagged;
    for (int32_t i = 0; i < scratch.parts.size(); ++i)
    {
        const lCellPart& e = scratch.parts[i];
        // Only entries with a negative group code are flagged; all others stay out of the merged
        // parts.
        if (e.groupCode >= 0) continue;
        FlaggedKey key{registry.indexOf(e.part.geometry.get()), e.part.firstTriangle, {}};
        if (const SurfaceMaterial* m = e.part.material.get()) std::memcpy(key.name2.data(), m->name2, 32);
        // emplace keeps the first of two entries with the same geometry, first triangle and name2,
        // so a duplicate adds nothing.
        flagged.emplace(key, FlaggedPart{&e.part, e.part.triangleCount, e.part.vertexCount, e.part.bounds});
    }
    std::vector<std::pair<FlaggedKey, FlaggedPart>> kept;
    for (const auto& [key, part] : flagged)
    {
        if (!kept.empty())
        {
            auto& [prevKey, prev] = kept.back();
            // A part is folded in when it continues the previous one in both triangles and
            // vertices within the same geometry and name2. For example, a previous part at
            // triangle 10 with 5 triangles and vertices 0 to 19 absorbs one at triangle 15 whose
            // first vertex is 20.
            if (prevKey.geometry == key.geometry && prevKey.name2 == key.name2 &&
                key.firstTriangle == prevKey.firstTriangle + prev.triangleCount &&
                part.source->firstVertex == prev.source->firstVertex + prev.vertexCount)
            {
                prev.triangleCount += part.triangleCount;
                prev.vertexCount += part.vertexCount;
                // The folded part's bounds cover its whole new vertex range.
                const SquareGeometry* g = prev.source->geometry.get();
                // The bounds are recomputed over the combined vertex range, starting at the first
                // part's first vertex.
                prev.bounds.compute(&g->vertices[prev.source->firstVertex], prev.vertexCount);
                continue;
            }
        }
        kept.emplace_back(key, part);
    }
    // With no flagged entries the count is 0 and createArray leaves merged empty.
    createArray(d.out->merged, static_cast<int32_t>(kept.size()), arena);
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const FlaggedPart& f = kept[i].second;
        SquarePart& dst = d.out->merged[static_cast<int32_t>(i)];
        const SurfaceMaterial* m = f.source->material.get();
        // Materials are scratch twins here; at() maps each one to its output copy, and throws
        // std::out_of_range for a material that is not in the map.
        copyPartFields(dst, *f.source, m ? outMaterial.at(m) : nullptr);
        dst.triangleCount = f.triangleCount;
        dst.vertexCount = f.vertexCount;
        dst.bounds = f.bounds;
        // The registry index is kept so the part can be pointed at the output geometry once those
        // are created.
        d.mergedGeometry.push_back(kept[i].first.geometry);
    }
}

// One named table of the work state.
struct NamedWork
{
    // Corners of the table's square range, built from every key that lists a part under this name.
    SquareKey min;
    SquareKey max;
    // One cell per square; emplace keeps the first cell stored for a key.
    std::map<SquareKey, const DistinctCell*> cells;
    // One list per distinct cell, so squares that share a cell also share its list in the output.
    std::unordered_map<const DistinctCell*, lPartList*> lists;
};
} // namespace

void lPartLevel::init(SquareKey min_, SquareKey max_, misc::ImageArena& arena)
{
    min = min_;
    max = max_;
    // One slot per square in [min, max), or none at all when the range is empty.
    createArray(cells, static_cast<int32_t>(std::max<int64_t>(0, rangeCount(min, max))), arena);
}

void lSurfacePart::init(const char* name_, SquareKey min_, SquareKey max_, misc::ImageArena& arena)
{
    // A name of 32 characters fills the field without a terminator.
    std::memset(name, 0, sizeof name);
    // strnlen stops at the field size, so a longer name is cut to 32 bytes.
    std::memcpy(name, name_, strnlen(name_, sizeof name));
    min = min_;
    max = max_;
    createArray(cells, static_cast<int32_t>(std::max<int64_t>(0, rangeCount(min, max))), arena);
}

uint64_t geometryHash(const SquareGeometry& g)
{
    // Each array is hashed with its count, in a fixed order, so the result depends only on content
    // and not on where the geometry lies.
    uint64_t h = hashSeed;
    h = hashArray(g.triangles, h);
    h = hashArray(g.segments, h);
    h = hashArray(g.vertices, h);
    h = hashArray(g.normals, h);
    for (int k = 0; k < 4; ++k) h = hashArray(g.uv[k], h);
    return hashArray(g.colours, h);
}

SquareGeometry* lGeometryRegistry::findEqual(const SquareGeometry& g) const
{
    // A version for callers that do not need the hash.
    uint64_t hash = 0;
    return findEqual(g, hash);
}

SquareGeometry* lGeometryRegistry::findEqual(const SquareGeometry& g, uint64_t& hash) const
{
    // A registered geometry met again is its own equal: no registered other can be.
    if (const int index = indexOf(&g); index >= 0) return entries_[static_cast<size_t>(index)].source;
    // The hash is handed back so that add() can use it without hashing the arrays a second time.
    hash = geometryHash(g);
    auto [first, last] = byHash_.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (*entries_[static_cast<size_t>(it->second)].source == g) return entries_[static_cast<size_t>(it->second)].source;
    return nullptr;
}

int lGeometryRegistry::add(SquareGeometry* g)
{
    return add(g, geometryHash(*g));
}

int lGeometryRegistry::add(SquareGeometry* g, uint64_t hash)
{
    // The new entry's index is its position in entries_; the output copy stays null until
    // createSquareGeometries fills it.
    const int index = static_cast<int>(entries_.size());
    entries_.push_back({g, nullptr});
    // No duplicate check is made: callers look up with findEqual before they add.
    byHash_.emplace(hash, index);
    byAddress_.emplace(g, index);
    return index;
}

int lGeometryRegistry::indexOf(const SquareGeometry* g) const
{
    auto it = byAddress_.find(g);
    // A geometry that was never added gives -1.
    return it == byAddress_.end() ? -1 : it->second;
}

int32_t lSurfaceItem::groupKey() const
{
    // The id fills the key; when levelMask lacks bit 0 the top bit is cleared, and the mask is
    // ORed in from bit 16. For example, id 5 with levelMask 1 gives 0x00010005.
    uint32_t key = static_cast<uint32_t>(id);
    if (!(levelMask & 1)) key &= 0x7FFFFFFFu;
    key |= static_cast<uint32_t>(levelMask) << 16;
    return static_cast<int32_t>(key);
}

void lSurfaceItem::initTransformed(SquareKey key_, int32_t levelMask_, int32_t id_, const SquarePart& source,
                                   const Position& placement, misc::ImageArena& arena)
{
    // The part's range is first copied into a geometry of its own, with its indices rebased to 0.
    padTo(arena, alignof(SquareGeometry));
    SquareGeometry* g = new (arena) SquareGeometry(source, arena);
    padTo(arena, alignof(SquarePart));
    // The copy covers the whole new geometry, so both its first triangle and its first vertex are
    // 0.
    SquarePart* copy = new (arena) SquarePart(g, 0, 0, source.triangleCount, source.vertexCount, source.material.get());
    copy->code = source.code;
    // Vertices are moved in place by the placement, and the bounds below are computed from the
    // moved positions.
    for (int32_t i = 0; i < g->vertices.size(); ++i) g->vertices[i] = placement.transform(g->vertices[i]);
    copy->computeBounds();
    key = key_;
    levelMask = levelMask_;
    id = id_;
    part = copy;
}

SquareGeometry::SquareGeometry(const SquarePart& part, misc::ImageArena& arena)
{
    const SquareGeometry* src = part.geometry.get();
    if (!src) badPart("part without geometry");
    checkSource(part);
    // Both element arrays are copied with the same range; copyRange skips the one that is empty in
    // the source.
    copyRange(triangles, src->triangles, part.firstTriangle, part.triangleCount, arena);
    copyRange(segments, src->segments, part.firstTriangle, part.triangleCount, arena);
    copyRange(vertices, src->vertices, part.firstVertex, part.vertexCount, arena);
    copyRange(normals, src->normals, part.firstVertex, part.vertexCount, arena);
    for (int k = 0; k < 4; ++k) copyRange(uv[k], src->uv[k], part.firstVertex, part.vertexCount, arena);
    copyRange(colours, src->colours, part.firstVertex, part.vertexCount, arena);
    // Indices are rebased so the copy's vertex 0 is the part's first vertex; with a first vertex
    // of 40, index 42 becomes 2.
    const int shift = -part.firstVertex;
    for (int32_t i = 0; i < triangles.size(); ++i) triangles[i] = triangles[i].offset(shift);
    for (int32_t i = 0; i < segments.size(); ++i)
        segments[i] = IndexEdge(static_cast<int16_t>(segments[i].a + shift), static_cast<int16_t>(segments[i].b + shift));
}

void SquareGeometry::copyMainArrays(const SquareGeometry& src, misc::ImageArena& arena)
{
    // The main arrays get their own pass so that, over all geometries, they come before any extra
    // channel in the arena.
    copyWhole(vertices, src.vertices, arena);
    copyWhole(triangles, src.triangles, arena);
    copyWhole(segments, src.segments, arena);
}

void SquareGeometry::copyExtraArrays(const SquareGeometry& src, misc::ImageArena& arena)
{
    copyWhole(normals, src.normals, arena);
    for (int k = 0; k < 4; ++k) copyWhole(uv[k], src.uv[k], arena);
    copyWhole(colours, src.colours, arena);
}

void SquarePart::forEachVertex(void (*fn)(Vector3& vertex, void* context), void* context) const
{
    SquareGeometry* g = geometry.get();
    // A part with no geometry, no vertices or a range past the vertex array visits nothing.
    if (!g || firstVertex < 0 || vertexCount <= 0 ||
        static_cast<int64_t>(firstVertex) + vertexCount > static_cast<int64_t>(g->vertices.size()))
        return;
    for (int32_t i = 0; i < vertexCount; ++i) fn(g->vertices[firstVertex + i], context);
}

// The source geometry of a lone part that covers every element of it, when it lies in the merge's
// own arena: the merged geometry would copy it byte for byte, so the source serves instead and
// the merge keeps one geometry where it held two. A source elsewhere is always copied, as links
// never leave an arena.
SquareGeometry* wholeGeometry(const SquarePart& part, const misc::ImageArena& arena)
{
    SquareGeometry* g = part.geometry.get();
    // The arena's base and fill bound the bytes it holds; std::less gives a total order on
    // pointers, so the range test holds even for unrelated addresses.
    const char* base = static_cast<const char*>(arena.pointerAt(0));
    const char* at = reinterpret_cast<const char*>(g);
    const std::less<const char*> before;
    if (!base || before(at, base) || !before(at, base + arena.used())) return nullptr;
    // Only a part that starts at element 0 and vertex 0 can stand for its whole geometry.
    if (part.firstVertex != 0 || part.firstTriangle != 0) return nullptr;
    // Every channel must be absent or exactly as long as the part, or the source would hold data
    // the part does not cover.
    auto fits = [](int32_t size, int32_t n) { return size == 0 || size == n; };
    const int32_t nv = part.vertexCount, nt = part.triangleCount;
    if (!fits(g->vertices.size(), nv) || !fits(g->normals.size(), nv) || !fits(g->colours.size(), nv)) return nullptr;
    for (int k = 0; k < 4; ++k)
        if (!fits(g->uv[k].size(), nv)) return nullptr;
    // A geometry with both element kinds would lose its segments in the copy.
    if (!fits(g->triangles.size(), nt) || !fits(g->segments.size(), nt) || (g->triangles.size() && g->segments.size()))
        return nullptr;
    return g;
}

void mergeSquareParts(const std::vector<const SquarePart*>& parts, const SurfaceMaterialMap& materials,
                      lGeometryRegistry& registry, std::vector<SquarePart*>& merged,
                      std::vector<SquareGeometry*>& geometries, misc::ImageArena& arena)
{
    struct Source
    {
        // The source part; parts stay in the caller's order until sorted.
        const SquarePart* part;
        int format;
        // The material's entry in the caller's map, which is the pointer the merged parts receive.
        const SurfaceMaterial* material;
        int16_t code;
    };
    std::vector<Source> sources;
    sources.reserve(parts.size());
    for (const SquarePart* p : parts)
    {
        // A null part or one that checkSource rejects stops the merge before anything is placed.
        if (!p) badPart("null part");
        checkSource(*p);
        const SurfaceMaterial* material = nullptr;
        if (const SurfaceMaterial* m = p->material.get())
        {
            auto it = materials.find(m);
            // Every material must be in the map with a non-null value.
            if (it == materials.end() || !it->second) badPart("material missing from the material map");
            material = it->second;
        }
        sources.push_back({p, p->geometry->formatCode(), material, p->code});
    }
    // The copies lie in one arena in map order, so their addresses order as the map does.
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
        if (a.format != b.format) return a.format < b.format;
        if (a.material != b.material) return std::less<const SurfaceMaterial*>()(a.material, b.material);
        return a.code < b.code;
    });

    // Per format one geometry, unless its parts together pass what 16-bit indices reach: then the
    // format goes on in a further geometry, and a material group cut there becomes two merged
    // parts. Every merged part is placed before any geometry, so a geometry given back to the
    // arena takes nothing else with it.
    struct Run
    {
        size_t begin, end;
        SquarePart* merged;
    };
    std::vector<std::vector<Run>> chunks;
    for (size_t i = 0; i < sources.size();)
    {
        // formatEnd is one past the last source with this format; each format starts at least one
        // new chunk.
        size_t formatEnd = i + 1;
        while (formatEnd < sources.size() && sources[formatEnd].format == sources[i].format) ++formatEnd;
        chunks.emplace_back();
        int64_t vertices = 0;
        for (size_t s = i; s < formatEnd; ++s)
        {
            const int64_t nv = sources[s].part->vertexCount;
            // One part larger than 65536 vertices cannot fit in any geometry.
            if (nv > 65536) badPart("more vertices than 16-bit indices reach");
            // A part that would carry the chunk past 65536 vertices starts a new one; parts of
            // 40000 and 30000 vertices end up in two geometries.
            if (vertices + nv > 65536)
            {
                chunks.emplace_back();
                vertices = 0;
            }
            std::vector<Run>& runs = chunks.back();
            // A source joins the previous run when material and code match; after a cut the
            // chunk's run list is empty, so a group cut there starts a new merged part.
            if (!runs.empty() && sources[s].material == sources[s - 1].material && sources[s].code == sources[s - 1].code)
                runs.back().end = s + 1;
            else
                runs.push_back({s, s + 1, nullptr});
            vertices += nv;
        }
        i = formatEnd;
    }
    for (std::vector<Run>& runs : chunks)
        for (Run& run : runs) run.merged = place<SquarePart>(arena);

    for (const std::vector<Run>& runs : chunks)
    {
        // The fill before this geometry, so an equal registered one can take its place and the
        // bytes be given back.
        const int32_t usedBefore = arena.used();
        SquareGeometry* whole =
            runs.size() == 1 && runs[0].end - runs[0].begin == 1 ? wholeGeometry(*sources[runs[0].begin].part, arena) : nullptr;
        SquareGeometry* g = whole ? whole : place<SquareGeometry>(arena);
        int64_t triangles = 0, vertices = 0;
        const size_t firstMerged = merged.size();
        for (const Run& run : runs)
        {
            SquarePart& m = *run.merged;
            m.geometry = g;
            // The part holds a non-const material pointer; materials here are the entries given in
            // the map.
            m.material = const_cast<SurfaceMaterial*>(sources[run.begin].material);
            m.code = sources[run.begin].code;
            // Runs are packed one after another: each starts where the previous ended in triangles
            // and vertices.
            m.firstTriangle = static_cast<int32_t>(triangles);
            m.firstVertex = static_cast<int32_t>(vertices);
            for (size_t s = run.begin; s < run.end; ++s)
            {
                m.triangleCount += sources[s].part->triangleCount;
                m.vertexCount += sources[s].part->vertexCount;
            }
            triangles += m.triangleCount;
            vertices += m.vertexCount;
            merged.push_back(&m);
        }

        if (!whole)
        {
            // Which channels the merged geometry has is decided by the chunk's last source.
            const SquareGeometry& sample = *sources[runs.back().end - 1].part->geometry.get();
            const int32_t nv = static_cast<int32_t>(vertices), nt = static_cast<int32_t>(triangles);
            if (sample.vertices.size()) createArray(g->vertices, nv, arena);
            if (sample.normals.size()) createArray(g->normals, nv, arena);
            if (sample.colours.size()) createArray(g->colours, nv, arena);
            for (int k = 0; k < 4; ++k)
                if (sample.uv[k].size()) createArray(g->uv[k], nv, arena);
            if (sample.triangles.size()) createArray(g->triangles, nt, arena);
            if (sample.segments.size()) createArray(g->segments, nt, arena);
        }

        for (const Run& run : runs)
        {
            SquarePart& m = *run.merged;
            int32_t t = 0, v = 0;
            if (!whole)
                for (size_t s = run.begin; s < run.end; ++s)
                {
                    // t and v advance by each source's counts, so sources follow each other inside
                    // the run.
                    copyPartAt(m, *sources[s].part, t, v);
                    t += sources[s].part->triangleCount;
                    v += sources[s].part->vertexCount;
                }
            // A reused geometry is not copied; bounds are still computed over its data.
            m.computeBounds();
        }

        uint64_t hash = 0;
        // Every part of this chunk is pointed at the known geometry, and the fill goes back to
        // usedBefore, which drops g and its arrays together.
        if (SquareGeometry* known = registry.findEqual(*g, hash))
        {
            for (size_t k = firstMerged; k < merged.size(); ++k)
                if (merged[k]->geometry.get() == g) merged[k]->geometry = known;
            // A reused source geometry was not allocated here, so there is nothing to give back.
            if (!whole) arena.setUsed(usedBefore);
            geometries.push_back(known);
        }
        else
        {
            registry.add(g, hash);
            geometries.push_back(g);
        }
    }
}

void createSquareGeometries(lGeometryRegistry& registry, misc::ImageArena& arena)
{
    // One output geometry per registry entry, placed in entry order; their arrays are filled
    // later.
    for (lGeometryRegistry::Entry& e : registry.entries()) e.copy = place<SquareGeometry>(arena);
}

// Called once per output geometry with its registry index; it does nothing.
void mergeNoHook(SquareGeometry*, int, misc::ImageArena&) {}

lSurfaceParts* mergeSurfaceParts(const std::vector<lSurfaceItem>& items, misc::ImageArena& arena)
{
    // The scratch arena lives only for this call, and only copies from it reach the output.
    misc::ImageArena scratch(4);
    scratch.open("", misc::ImageArena::kLargestSize);
    return mergeSurfaceParts(items, arena, scratch);
}

lSurfaceParts* mergeSurfaceParts(const std::vector<lSurfaceItem>& items, misc::ImageArena& arena,
                                 misc::ImageArena& scratch)
{
    std::map<unsigned, LevelWork> levels;
    SurfaceMaterialMap materials;
    for (const lSurfaceItem& item : items)
    {
        if (!item.part || !item.part->geometry)
            throw misc::error("mergeSurfaceParts: item of square %d, %d has no part", item.key.x, item.key.z);
        // The exclusive maximum must fit a key.
        if (item.key.x == INT16_MAX || item.key.z == INT16_MAX)
            throw misc::error("mergeSurfaceParts: square %d, %d outside the grid", item.key.x, item.key.z);
        const int32_t group = item.groupKey();
        // An item joins every level whose bit is set in levelMask; mask 5 places it on levels 0
        // and 2.
        for (unsigned level = 0; level < 32; ++level)
        {
            if (!(static_cast<uint32_t>(item.levelMask) & (1u << level))) continue;
            LevelWork& work = levels[level];
            work.squares[item.key][group].push_back(item.part);
            work.include(item.key);
        }
        // Materials are collected with a null value; the loop below reads each value as the
        // material's output copy.
        if (const SurfaceMaterial* m = item.part->material.get()) materials.emplace(m, nullptr);
    }
    if (levels.empty()) return nullptr;

    lSurfaceParts* root = place<lSurfaceParts>(arena);
    // The array reaches the highest level used; levels with no items keep their default slots.
    createArray(root->levels, static_cast<int32_t>(levels.rbegin()->first + 1), arena);
    for (auto& [level, work] : levels)
    {
        // A limit on the square count so that slot indices stay well inside int32.
        if (rangeCount(work.min, work.max) > INT32_MAX / 4)
            throw misc::error("mergeSurfaceParts: level %u spans too many squares", level);
        root->levels[static_cast<int32_t>(level)].init(work.min, work.max, arena);
    }
    copySurfaceMaterials(materials, arena);

    // Per-square records link to each other inside one scratch arena; the output receives copies.
    dprintf("Kelvan\n");
    SurfaceMaterialMap scratchMaterials;
    std::unordered_map<const SurfaceMaterial*, SurfaceMaterial*> outMaterial;
    for (const auto& [source, copy] : materials)
    {
        // Each material gets a twin in scratch; the merge works on twins, and outMaterial leads
        // from each twin to its output copy.
        SurfaceMaterial* twin = place<SurfaceMaterial>(scratch);
        twin->assign(*source, scratch);
        scratchMaterials.emplace(source, twin);
        outMaterial.emplace(twin, copy);
    }

    lGeometryRegistry registry;
    CellSet cells(registry);
    std::map<std::string, NamedWork> named;
    for (auto& [level, work] : levels)
    {
        lPartLevel& out = root->levels[static_cast<int32_t>(level)];
        for (const auto& [key, groups] : work.squares)
        {
            std::vector<SquarePart*> cellParts;
            std::vector<int32_t> codes;
            for (const auto& [group, parts] : groups)
            {
                std::vector<SquarePart*> merged;
                std::vector<SquareGeometry*> geometries;
                // Geometries are merged into scratch; the registry is shared by all squares and
                // levels, so equal geometries anywhere are kept once.
                mergeSquareParts(parts, scratchMaterials, registry, merged, geometries, scratch);
                for (SquarePart* m : merged)
                {
                    cellParts.push_back(m);
                    // Every merged part of a group carries that group's code, so flagged groups
                    // stay recognisable in the cell.
                    codes.push_back(surfaceGroupCode(group));
                }
            }
            if (cellParts.empty()) continue;

            // The fill before the cell, so a cell equal to a stored one can be dropped again.
            const int32_t usedBefore = scratch.used();
            lSurfaceCell* cell = place<lSurfaceCell>(scratch);
            createArray(cell->parts, static_cast<int32_t>(cellParts.size()), scratch);
            for (size_t i = 0; i < cellParts.size(); ++i)
            {
                cell->parts[static_cast<int32_t>(i)].part = *cellParts[i];
                cell->parts[static_cast<int32_t>(i)].groupCode = codes[i];
            }
            // The hash sees registry indices, so cells built from the same merged geometries
            // compare equal.
            const uint64_t h = cells.hash(*cell);
            DistinctCell* d = cells.find(*cell, h);
            if (d)
                scratch.setUsed(usedBefore);
            else
            {
                d = &cells.add(h);
                d->scratch = cell;
                d->out = place<lSurfaceCell>(arena);
                // Only a new cell is copied to the output; a duplicate reuses the existing copy.
                createArray(d->out->parts, cell->parts.size(), arena);
                for (int32_t i = 0; i < cell->parts.size(); ++i)
                {
                    const lCellPart& src = cell->parts[i];
                    lCellPart& dst = d->out->parts[i];
                    const SurfaceMaterial* m = src.part.material.get();
                    copyPartFields(dst.part, src.part, m ? outMaterial.at(m) : nullptr);
                    dst.groupCode = src.groupCode;
                    // The part's geometry still points into scratch; the registry index is kept so
                    // it can be relinked.
                    d->partGeometry.push_back(registry.indexOf(src.part.geometry.get()));
                }
                buildMergedParts(*d, *cell, registry, outMaterial, arena);
                dprintf(".");
            }
            // The level slot points at the shared output cell, whether it is new or a duplicate.
            out.cells[rangeIndex(key, out.min, out.max)] = d->out;

            for (int32_t i = 0; i < d->out->merged.size(); ++i)
            {
                const SurfaceMaterial* m = d->out->merged[i].material.get();
                // Tables are named by the upper-cased name2 of each merged part's material; a part
                // without a material goes to the table with the empty name.
                NamedWork& entry = named[upperName(m ? m->name2 : "")];
                entry.min = SquareKey(std::min(entry.min.x, key.x), std::min(entry.min.z, key.z));
                entry.max = SquareKey(std::max<int16_t>(entry.max.x, static_cast<int16_t>(key.x + 1)),
                                      std::max<int16_t>(entry.max.z, static_cast<int16_t>(key.z + 1)));
                // Level 0 comes first: the tables list the level-0 cell of each key.
                entry.cells.emplace(key, d);
            }
        }
    }

    createArray(root->named, static_cast<int32_t>(named.size()), arena);
    int32_t index = 0;
    for (auto& [name, entry] : named)
    {
        lSurfacePart& table = root->named[index++];
        if (rangeCount(entry.min, entry.max) > INT32_MAX / 4)
            throw misc::error("mergeSurfaceParts: table %s spans too many squares", name.c_str());
        table.init(name.c_str(), entry.min, entry.max, arena);
        for (const auto& [key, d] : entry.cells)
        {
            // The list is built the first time a distinct cell shows up in this table and shared
            // by every later key that uses it.
            lPartList*& list = entry.lists[d];
            if (!list)
            {
                std::vector<SquarePart*> listed;
                for (int32_t i = 0; i < d->out->merged.size(); ++i)
                {
                    const SurfaceMaterial* m = d->out->merged[i].material.get();
                    // Only merged parts whose name2 matches this table case-insensitively are
                    // listed.
                    if (compareNoCase(m ? m->name2 : "", name.c_str(), 32) == 0) listed.push_back(&d->out->merged[i]);
                }
                list = place<lPartList>(arena);
                createArray(*list, static_cast<int32_t>(listed.size()), arena);
                for (size_t i = 0; i < listed.size(); ++i) (*list)[static_cast<int32_t>(i)] = listed[i];
            }
            // The slot index uses the table's own range, not the level's.
            table.cells[rangeIndex(key, table.min, table.max)] = list;
        }
    }

    // Output geometries are placed only after all cells and tables, once the registry knows every
    // geometry.
    createSquareGeometries(registry, arena);
    const std::vector<lGeometryRegistry::Entry>& geometries = registry.entries();
    // Every output part and merged part is pointed at the output copy of its geometry through the
    // registry indices kept for it.
    for (DistinctCell& d : cells.cells())
    {
        for (int32_t i = 0; i < d.out->parts.size(); ++i)
            d.out->parts[i].part.geometry = geometries[static_cast<size_t>(d.partGeometry[static_cast<size_t>(i)])].copy;
        for (int32_t i = 0; i < d.out->merged.size(); ++i)
            d.out->merged[i].geometry = geometries[static_cast<size_t>(d.mergedGeometry[static_cast<size_t>(i)])].copy;
    }
    // Every geometry's vertices and elements are copied before any of its extra channels.
    for (const lGeometryRegistry::Entry& e : geometries) e.copy->copyMainArrays(*e.source, arena);
    for (const lGeometryRegistry::Entry& e : geometries) e.copy->copyExtraArrays(*e.source, arena);
    for (size_t i = 0; i < geometries.size(); ++i) mergeNoHook(geometries[i].copy, static_cast<int>(i), arena);
    return root;
}
