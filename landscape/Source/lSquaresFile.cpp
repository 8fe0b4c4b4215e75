// Squares file: the checked reader, the grid lookups, and the builder that writes the file.
#include "landscape/include/lSquaresFile.h"

#include "landscape/include/lImageCheck.h"
#include "platform/win32/files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace
{
// Widths come from 16-bit keys, so the product is taken in 64 bits; an inverted range gives a
// negative count, which tableCount turns into zero.
int64_t cellCount(SquareKey min, SquareKey max)
{
    return static_cast<int64_t>(max.x - min.x) * (max.z - min.z);
}

// Half-open on both axes: min is inside, max is not, so a range with min equal to max holds no
// key.
bool inRange(SquareKey key, SquareKey min, SquareKey max)
{
    return key.x >= min.x && key.x < max.x && key.z >= min.z && key.z < max.z;
}

// Row-major with x as the major axis. For example, with min (2, 3) and max (6, 8) a row is 5 keys
// long, so key (4, 5) gives (4 - 2) * 5 + (5 - 3) = 12. Callers check inRange first.
int cellIndex(SquareKey key, SquareKey min, SquareKey max)
{
    return (key.x - min.x) * (max.z - min.z) + (key.z - min.z);
}

// The count of a table of n cells of `bytes` each; a table no image can address raises the
// arena's own overflow, as one the arena lacks room for does.
int32_t tableCount(int64_t n, size_t bytes, misc::ImageArena& arena)
{
    // The allocation here only serves to raise the arena's overflow. Its offset is never used.
    if (n > INT32_MAX)
    {
        int32_t offset;
        arena.allocOffset(static_cast<size_t>(n) * bytes, offset);
    }
    // A negative count, from a range whose max lies below its min, becomes an empty table.
    return static_cast<int32_t>(std::max<int64_t>(0, n));
}

// Range at a level of the level-0 range [minX, maxX) by [minZ, maxZ): minimum shifted, (maximum -
// 1) shifted plus one.
void levelRange(int32_t minX, int32_t maxX, int32_t minZ, int32_t maxZ, int level, SquareKey& min, SquareKey& max)
{
    // The right shift floors negative keys too. With minX -3 and maxX 5 at level 1, min becomes -2
    // and max becomes (4 >> 1) + 1 = 3, so level-0 keys -3..4 map onto level-1 keys -2..2.
    min = SquareKey(static_cast<int16_t>(minX >> level), static_cast<int16_t>(minZ >> level));
    max = SquareKey(static_cast<int16_t>(((maxX - 1) >> level) + 1), static_cast<int16_t>(((maxZ - 1) >> level) + 1));
}

// Same as the overload above, over the root's level-0 range.
void levelRange(const lSquaresFile& root, int level, SquareKey& min, SquareKey& max)
{
    levelRange(root.minX, root.maxX, root.minZ, root.maxZ, level, min, max);
}

// Every record the root reaches, checked before any query uses it.
void checkSquaresFile(const lSquaresFile& r, const misc::MappedFile& file, const char* fileName)
{
    // check.array vouches only for the array's own span. Requiring each layer's and height level's
    // count to equal its range area is what keeps cellIndex inside the array for every key that
    // passes inRange.
    landscape::ImageCheck check(file.data(), file.size(), "SURFACE", fileName);
    if (!lSquaresFile::holdsRange(r.minX, r.maxX, r.minZ, r.maxZ)) check.fail("range");
    const int32_t defaults = check.array(r.defaultSquares, "default squares");
    check.walk(defaults);
    for (int32_t i = 0; i < defaults; ++i) check.square(r.defaultSquares[i], "default square");
    const int32_t layers = check.array(r.layers, "layers");
    for (int32_t i = 0; i < layers; ++i)
    {
        const lSquareLayer& layer = r.layers[i];
        if (!lSquaresFile::holdsRange(layer.min.x, layer.max.x, layer.min.z, layer.max.z)) check.fail("layer range");
        if (check.array(layer.cells, "layer cells") != cellCount(layer.min, layer.max)) check.fail("layer cell count");
        check.walk(layer.cells.size());
        for (int32_t c = 0; c < layer.cells.size(); ++c) check.square(layer.cells[c], "layer cell");
    }
    const int32_t levels = check.array(r.heightLevels, "height levels");
    for (int32_t i = 0; i < levels; ++i)
    {
        const lHeightLevel& level = r.heightLevels[i];
        if (!lSquaresFile::holdsRange(level.min.x, level.max.x, level.min.z, level.max.z))
            check.fail("height level range");
        if (check.array(level.heights, "height values") != cellCount(level.min, level.max))
            check.fail("height value count");
    }
}

// Mixes in each byte by xor, then multiplies by a fixed 64-bit odd constant, modulo 2^64.
uint64_t hashBytes(uint64_t h, const void* data, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The count is hashed first, and an empty array never touches element 0.
template <class T> uint64_t hashArray(uint64_t h, const misc::RelArray<T>& a)
{
    const int32_t n = a.size();
    h = hashBytes(h, &n, sizeof n);
    return n ? hashBytes(h, &a[0], sizeof(T) * n) : h;
}

// A key of the squares that can be equal: equal squares always have equal keys.
uint64_t squareHash(const Square& s)
{
    // The parts themselves are not hashed, only their count. Squares that differ only in part
    // contents share a bucket, and addSquareIndexed tells them apart with a full comparison.
    uint64_t h = 14695981039346656037ull;
    h = hashArray(h, s.geometry.triangles);
    h = hashArray(h, s.geometry.vertices);
    h = hashBytes(h, &s.startTriangle, sizeof s.startTriangle);
    const int32_t np = s.parts.size();
    return hashBytes(h, &np, sizeof np);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Records

void lSquareLayer::init(const lSquaresFile& root, int32_t layerNumber, misc::ImageArena& arena)
{
    // The layer's level sets both its key range, which is the root range shifted down to that
    // level, and which default square it falls back on.
    layer = layerNumber;
    level = static_cast<int32_t>(layerLevel(static_cast<unsigned>(layerNumber)));
    levelRange(root, level, min, max);
    cells.create(tableCount(cellCount(min, max), sizeof(misc::RelPointer<Square>), arena), arena);
}

// Null for keys outside the layer's range. A non-null result can still hold an empty pointer.
misc::RelPointer<Square>* lSquareLayer::cell(SquareKey key)
{
    if (!inRange(key, min, max)) return nullptr;
    return &cells[cellIndex(key, min, max)];
}

const misc::RelPointer<Square>* lSquareLayer::cell(SquareKey key) const
{
    if (!inRange(key, min, max)) return nullptr;
    return &cells[cellIndex(key, min, max)];
}

// One float per key of the level's range, with the same layout as a layer's cells.
void lHeightLevel::init(const lSquaresFile& root, int32_t level, misc::ImageArena& arena)
{
    levelRange(root, level, min, max);
    heights.create(tableCount(cellCount(min, max), sizeof(float), arena), arena);
}

misc::Packed<float>* lHeightLevel::value(SquareKey key)
{
    if (!inRange(key, min, max)) return nullptr;
    return &heights[cellIndex(key, min, max)];
}

const misc::Packed<float>* lHeightLevel::value(SquareKey key) const
{
    if (!inRange(key, min, max)) return nullptr;
    return &heights[cellIndex(key, min, max)];
}

// Lexicographic: key, then layer, then level. In a std::map, every input for one square key sits
// together.
bool lSquareInputKey::operator<(const lSquareInputKey& o) const
{
    if (key < o.key) return true;
    if (o.key < key) return false;
    if (layer != o.layer) return layer < o.layer;
    return level < o.level;
}

// ---------------------------------------------------------------------------------------------
// Reader and lookups

bool getFileWriteTime(const char* fileName, FILETIME& writeTime)
{
    // Zeroed before any early return, so every failure path leaves a zero write time.
    writeTime.dwLowDateTime = 0;
    writeTime.dwHighDateTime = 0;
    if (!fileName) return false;
    HANDLE h = CreateFileA(fileName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileTime(h, nullptr, nullptr, &writeTime);
    CloseHandle(h);
    if (!ok)
    {
        writeTime.dwLowDateTime = 0;
        writeTime.dwHighDateTime = 0;
        return false;
    }
    return true;
}

// The write time is read after mapping, and a failure there is ignored. A version mismatch returns
// null without running the record checks; otherwise every record is checked before the root is
// handed back.
lSquaresFile* lSquaresFile::open(const char* fileName, misc::MappedFile& file, FILETIME& writeTime)
{
    writeTime.dwLowDateTime = 0;
    writeTime.dwHighDateTime = 0;
    if (!file.open(fileName, true)) return nullptr;
    getFileWriteTime(fileName, writeTime);
    lSquaresFile* root = nullptr;
    file.get(0, root, "lSquaresFile");
    if (root->version != currentVersion) return nullptr;
    checkSquaresFile(*root, file, fileName);
    return root;
}

// Takes 64-bit bounds so that wider or shifted values can be tested without wrapping. An empty
// range (min == max) inside the limits passes.
bool lSquaresFile::holdsRange(int64_t minX, int64_t maxX, int64_t minZ, int64_t maxZ)
{
    return keysFrom <= minX && minX <= maxX && maxX <= keysTo && keysFrom <= minZ && minZ <= maxZ && maxZ <= keysTo;
}

// Only levels 0 to 15 are accepted. The key must fall inside the whole key space shifted to that
// level.
bool lSquaresFile::holdsKey(SquareKey key, int level)
{
    if (level < 0 || level > 15) return false;
    SquareKey min, max;
    levelRange(keysFrom, keysTo, keysFrom, keysTo, level, min, max);
    return inRange(key, min, max);
}

// Taken from layer 0, or (0, 0) when the file has no layers.
SquareKey lSquaresFile::getMinKey() const
{
    return layers.size() ? layers[0].min : SquareKey(0, 0);
}

SquareKey lSquaresFile::getMaxKey() const
{
    return layers.size() ? layers[0].max : SquareKey(0, 0);
}

// A key inside the layer's range returns its cell as stored, even when the cell is empty. Only a
// key outside the range falls back to the default square.
const Square* lSquaresFile::findSquare(SquareKey key, unsigned layer) const
{
    if (layer >= static_cast<unsigned>(layers.size())) return nullptr;
    const lSquareLayer& l = layers[layer];
    if (const misc::RelPointer<Square>* cell = l.cell(key)) return cell->get();
    return defaultSquare(layer);
}

// Indexed by the layer's level, so layers of the same level share one default.
const Square* lSquaresFile::defaultSquare(unsigned layer) const
{
    if (layer >= static_cast<unsigned>(layers.size())) return nullptr;
    const lSquareLayer& l = layers[layer];
    if (l.level >= 0 && l.level < defaultSquares.size()) return defaultSquares[l.level].get();
    return nullptr;
}

// A level or key out of range reads as height 0.
float lSquaresFile::getMaxHeight(SquareKey key, int level) const
{
    if (level < 0 || level >= heightLevels.size()) return 0.0f;
    const misc::Packed<float>* v = heightLevels[level].value(key);
    return v ? v->get() : 0.0f;
}

namespace
{
// A part with no material never counts. Otherwise only type ids 1 and 7 do.
bool isSeaOrLake(const SquarePart& part)
{
    const SurfaceMaterial* m = part.material.get();
    if (!m) return false;
    const int32_t id = m->typeId();
    return id == 1 || id == 7;
}

// The first key of [lo, hi] where `holds` turns true (hi + 1 when it never does); `holds` must be
// false then true along the keys.
int firstKeyWhere(int lo, int hi, const std::function<bool(int)>& holds)
{
    // The midpoint is taken as lo + (hi - lo) / 2 so the sum cannot overflow. With lo 0, hi 7 and
    // `holds` true from 5 on: mid 3 fails and lo becomes 4; mid 5 holds and hi becomes 4; mid 4
    // fails and lo becomes 5, which is returned.
    while (lo <= hi)
    {
        const int mid = lo + (hi - lo) / 2;
        if (holds(mid))
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return lo;
}
} // namespace

bool lSquaresFile::boxTouchesSeaOrLake(const Box3& box) const
{
    if (!layers.size()) return false;
    // The indices are not cut to a key's 16 bits: past them the box lies beyond every key of the
    // layer, over the default square alone.
    struct Range
    {
        int x, z;
    };
    // Corner indices per axis. They bound the keys whose square the box can reach.
    const Range lo{squareIndexAt(box.min.x, gridOriginX), squareIndexAt(box.min.z, gridOriginZ)};
    const Range hi{squareIndexAt(box.max.x, gridOriginX), squareIndexAt(box.max.z, gridOriginZ)};
    // A coordinate in the frame of square index i along an axis, exact up to the one rounding.
    auto inFrame = [](float v, int i, float origin) { return static_cast<float>(v - squareCentreAlong(i, origin)); };
    // The box moved into the frame of square (x, z), against a part's box.
    auto meets = [&box, &inFrame](const Box3& part, int x, int z) {
        // Closed intervals on all three axes, so a box that only touches a part's face counts.
        // Only x and z move with the key's frame.
        return inFrame(box.min.x, x, gridOriginX) <= part.max.x && inFrame(box.max.x, x, gridOriginX) >= part.min.x &&
               box.min.y <= part.max.y && box.max.y >= part.min.y && inFrame(box.min.z, z, gridOriginZ) <= part.max.z &&
               inFrame(box.max.z, z, gridOriginZ) >= part.min.z;
    };

    // Keys inside layer 0: each its own square.
    const lSquareLayer& l = layers[0];
    // The loops are clamped to layer 0's half-open range, hence max - 1 as the last key.
    for (int x = std::max<int>(lo.x, l.min.x); x <= std::min<int>(hi.x, l.max.x - 1); ++x)
        for (int z = std::max<int>(lo.z, l.min.z); z <= std::min<int>(hi.z, l.max.z - 1); ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            // A key inside the range with an empty cell gives null and is skipped. It does not
            // fall back to the default.
            const Square* s = findSquare(key, 0);
            if (!s) continue;
            for (int i = 0; i < s->parts.size(); ++i)
                if (isSeaOrLake(s->parts[i]) && meets(s->parts[i].bounds.box, x, z)) return true;
        }

    // Keys outside it all give the default square of its level, however far out they lie; only
    // the frame of the test moves with the key. Along each axis the box meets a part's box over
    // one run of keys, found by halving, and the answer is whether that run reaches outside.
    const Square* d = l.level >= 0 && l.level < defaultSquares.size() ? defaultSquares[l.level].get() : nullptr;
    // With no default square, only keys inside the layer can answer, and those were all tried
    // above.
    if (!d) return false;
    for (int i = 0; i < d->parts.size(); ++i)
    {
        if (!isSeaOrLake(d->parts[i])) continue;
        const Box3& part = d->parts[i].bounds.box;
        // Height does not depend on the key, so a part missing the box in y is ruled out once for
        // every key.
        if (!(box.min.y <= part.max.y && box.max.y >= part.min.y)) continue;
        // As x grows, the square centre moves up and the box's coordinates in that frame fall. The
        // test is therefore false, then true, as firstKeyWhere needs. ax is the first key whose
        // frame brings the box low enough.
        const int ax = firstKeyWhere(lo.x, hi.x, [&](int x) { return inFrame(box.min.x, x, gridOriginX) <= part.max.x; });
        // Negating the test on the box's max edge turns true-then-false into false-then-true.
        // Subtracting one gives bx, the last key still meeting the part.
        const int bx =
            firstKeyWhere(lo.x, hi.x, [&](int x) { return !(inFrame(box.max.x, x, gridOriginX) >= part.min.x); }) - 1;
        const int az = firstKeyWhere(lo.z, hi.z, [&](int z) { return inFrame(box.min.z, z, gridOriginZ) <= part.max.z; });
        const int bz =
            firstKeyWhere(lo.z, hi.z, [&](int z) { return !(inFrame(box.max.z, z, gridOriginZ) >= part.min.z); }) - 1;
        // Each axis test is separate, so the keys that meet the part form the rectangle [ax, bx]
        // by [az, bz]. Either run being empty means no key meets it.
        if (ax > bx || az > bz) continue;
        // A rectangle not wholly inside layer 0's range holds at least one key that gets the
        // default square, and that key meets the part.
        if (ax < l.min.x || bx >= l.max.x || az < l.min.z || bz >= l.max.z) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Builder

namespace
{
using SquareIndex = std::unordered_map<uint64_t, std::vector<Square*>>;

// "square (x, z) of layer n", the subject of a square's messages.
std::string squareName(SquareKey key, int layer)
{
    return "square (" + std::to_string(key.x) + ", " + std::to_string(key.z) + ") of layer " + std::to_string(layer);
}

// Why no file takes an input square as keyed (empty when one does).
std::string refusal(const lSquareInputKey& in)
{
    // Checks run in order and the first failure is reported: the layer must exist and fit in a
    // file, the level must match the layer's, and the key must lie in the key space of that level.
    if (in.layer < 0) return squareName(in.key, in.layer) + ": no such layer";
    if (!lSquaresFile::holdsLayer(in.layer)) return squareName(in.key, in.layer) + " lies past the layers a squares file holds";
    const int level = static_cast<int>(layerLevel(static_cast<unsigned>(in.layer)));
    if (in.level != level)
        return squareName(in.key, in.layer) + ": level " + std::to_string(in.level) + ", where the layer is of level " +
               std::to_string(level);
    if (!lSquaresFile::holdsKey(in.key, level))
        return squareName(in.key, in.layer) + " lies outside the keys a squares file holds";
    return "";
}

// The reader's checks of a square copied into the image: one it would refuse raises misc::error
// "<subject>: bad <what>".
void checkCopy(const Square& copy, misc::ImageArena& arena, const std::string& subject)
{
    // The checker sees the arena's bytes from offset 0 up to what is used so far, the same layout
    // the reader will map.
    landscape::ImageCheck(arena.pointerAt(0), static_cast<uint32_t>(arena.used()), subject).squareRecord(copy);
}

Square* addSquareIndexed(const Square& input, std::vector<Square*>& written, SquareIndex& index,
                         const SurfaceMaterialMap& materials, misc::ImageArena& arena, std::string& errors,
                         const std::string& subject)
{
    // An equal square already written is returned as is, so cells with equal squares share one
    // record.
    const uint64_t h = squareHash(input);
    std::vector<Square*>& bucket = index[h];
    for (Square* w : bucket)
        if (*w == input) return w;
    // The arena's fill before the copy. On failure, everything the copy and its records took is
    // given back to this mark.
    const int32_t mark = arena.used();
    try
    {
        Square* s = new (arena) Square();
        s->copyFrom(input, materials, arena);
        checkCopy(*s, arena, subject);
        written.push_back(s);
        bucket.push_back(s);
        return s;
    }
    catch (const char* text)
    {
        // Each failure adds its message and then one newline to `errors`. Null tells the caller
        // the square was not written.
        errors += text;
    }
    catch (const misc::error& e)
    {
        errors += e.message();
    }
    errors += "\n";
    // The failed copy's records are given back.
    if (arena.isOpen() && arena.used() >= mark) arena.setUsed(mark);
    return nullptr;
}
} // namespace

Square* lSquaresFile::addSquare(const Square& input, std::vector<Square*>& written, const SurfaceMaterialMap& materials,
                                misc::ImageArena& arena, std::string& errors)
{
    // The index is rebuilt from `written` on every call, a pass over every square written so far.
    SquareIndex index;
    for (Square* w : written) index[squareHash(*w)].push_back(w);
    return addSquareIndexed(input, written, index, materials, arena, errors, "square");
}

void lSquaresFile::buildHeightLevels(int count, misc::ImageArena& arena)
{
    // Levels 0 through count, each over the root range shifted to its level.
    heightLevels.create(count + 1, arena);
    for (int i = 0; i <= count && i < heightLevels.size(); ++i)
    {
        lHeightLevel& level = heightLevels[i];
        level.init(*this, i, arena);
        if (i > 0)
        {
            const lHeightLevel& below = heightLevels[i - 1];
            // Each cell of the level below raises its parent (x >> 1, z >> 1) to its own value.
            // Cells (4, 6) and (5, 7), for example, both feed (2, 3). So a level holds the maximum
            // over all cells beneath it.
            for (int x = below.min.x; x < below.max.x; ++x)
                for (int z = below.min.z; z < below.max.z; ++z)
                {
                    misc::Packed<float>* v = level.value(SquareKey(x >> 1, z >> 1));
                    // Read unchecked: the loops stay inside the level below's own range, so the
                    // value exists.
                    const float b = *below.value(SquareKey(x, z));
                    if (v && b > *v) *v = b;
                }
        }
        // Layer 0's squares feed level 0 and layer 2's feed level 1. This comes after the fold, so
        // a level ends as the maximum of both.
        int feeding = -1;
        if (i == 0 && layers.size() > 0) feeding = 0;
        if (i == 1 && layers.size() > 2) feeding = 2;
        if (feeding < 0) continue;
        const lSquareLayer& layer = layers[feeding];
        for (int x = level.min.x; x < level.max.x; ++x)
            for (int z = level.min.z; z < level.max.z; ++z)
            {
                const misc::RelPointer<Square>* cell = layer.cell(SquareKey(x, z));
                if (!cell || !*cell) continue;
                misc::Packed<float>* v = level.value(SquareKey(x, z));
                const float h = cell->get()->maxHeight();
                if (h > *v) *v = h;
            }
    }
}

void buildSquaresFile(const char* fileName, const char* oldFileName, const std::map<lSquareInputKey, const Square*>& input,
                      const Square* defaultLevel0, const Square* defaultLevel1, std::string& errors,
                      std::set<SquareKey>& failedKeys)
{
    // Range of the input in level-0 units, and its layer count. A square reaching past the last
    // key a file holds (one of a level above 0 may) stretches the range to that key only.
    bool haveRange = false;
    // Level-0 key range, half-open, plus the layer count. It stays all zero when nothing is
    // accepted.
    int minX = 0, maxX = 0, minZ = 0, maxZ = 0, layerCount = 0;
    auto extend = [&](int x0, int z0, int x1, int z1) {
        // Only the max is clamped. Mins come from keys that refusal already held to the key space.
        x1 = std::min(x1, lSquaresFile::keysTo), z1 = std::min(z1, lSquaresFile::keysTo);
        if (!haveRange)
        {
            minX = x0, minZ = z0, maxX = x1, maxZ = z1;
            haveRange = true;
            return;
        }
        minX = std::min(minX, x0), minZ = std::min(minZ, z0);
        maxX = std::max(maxX, x1), maxZ = std::max(maxZ, z1);
    };
    // Refused inputs are reported, and their keys marked failed. They neither widen the range nor
    // add layers.
    for (const auto& [key, square] : input)
    {
        if (const std::string fault = refusal(key); !fault.empty())
        {
            errors += fault + "\n";
            failedKeys.insert(key.key);
            continue;
        }
        // A key at level L covers 2^L level-0 keys along each axis. For example, key x 3 at level
        // 2 spans level-0 keys [12, 16).
        const int x = key.key.x * (1 << key.level), z = key.key.z * (1 << key.level);
        extend(x, z, x + (1 << key.level), z + (1 << key.level));
        layerCount = std::max(layerCount, key.layer + 1);
    }

    misc::MappedFile oldMapping;
    FILETIME oldTime;
    // A file that opens but fails the version test gives null here, just like a missing one.
    const lSquaresFile* old = oldFileName ? lSquaresFile::open(oldFileName, oldMapping, oldTime) : nullptr;
    if (!old) oldMapping.raiseIfUnreadable();
    if (old)
    {
        // The old file's range and layers widen the new ones, so every old square still has a
        // cell.
        extend(old->minX, old->minZ, old->maxX, old->maxZ);
        layerCount = std::max<int>(layerCount, old->layers.size());
    }

    misc::ImageArena arena(8);
    // The mapping gets the old file's size plus a fixed 0x2000000 bytes, capped at INT32_MAX.
    arena.open(fileName, static_cast<int32_t>(std::min<int64_t>(int64_t(old ? oldMapping.size() : 0) + 0x2000000, INT32_MAX)));
    lSquaresFile* root = new (arena) lSquaresFile();
    root->minX = minX, root->maxX = maxX, root->minZ = minZ, root->maxZ = maxZ;
    root->layers.create(layerCount, arena);
    root->defaultSquares.create(2, arena);
    // Layers are set up only after the root's range is stored, because init reads it.
    for (int i = 0; i < layerCount; ++i) root->layers[i].init(*root, i, arena);

    // Every material once.
    SurfaceMaterialMap materials;
    // Materials are keyed by pointer, so emplace keeps the first entry of each.
    auto collect = [&](const Square* s) {
        if (!s) return;
        for (int i = 0; i < s->parts.size(); ++i)
            if (const SurfaceMaterial* m = s->parts[i].material.get()) materials.emplace(m, nullptr);
    };
    for (const auto& entry : input) collect(entry.second);
    if (old)
    {
        for (int i = 0; i < old->layers.size(); ++i)
            for (int c = 0; c < old->layers[i].cells.size(); ++c) collect(old->layers[i].cells[c].get());
        for (int i = 0; i < old->defaultSquares.size(); ++i) collect(old->defaultSquares[i].get());
    }
    // Materials are copied before any square, since each square copy takes the map.
    copySurfaceMaterials(materials, arena);

    std::vector<Square*> written;
    SquareIndex index;
    // Unlike place, a failing check here is not caught and leaves the whole build. Indexing the
    // copy lets later equal squares reuse it.
    auto copyDefault = [&](int slot, const Square* s) {
        if (!s) return;
        Square* copy = new (arena) Square();
        copy->copyFrom(*s, materials, arena);
        checkCopy(*copy, arena, "default square of level " + std::to_string(slot));
        written.push_back(copy);
        index[squareHash(*copy)].push_back(copy);
        root->defaultSquares[slot] = copy;
    };
    // An old default carries over to its own slot, so a merge keeps the level-1 default too.
    for (int slot = 0; slot < 2; ++slot)
    {
        const Square* given = slot == 0 ? defaultLevel0 : defaultLevel1;
        if (given)
            copyDefault(slot, given);
        else if (old && slot < old->defaultSquares.size())
            copyDefault(slot, old->defaultSquares[slot].get());
    }

    // Input wins over the old file. For a key outside the old layer's range, old->findSquare gives
    // the old default, so such cells may end up sharing the default's record.
    auto place = [&](SquareKey key, int layer) {
        const int level = static_cast<int>(layerLevel(static_cast<unsigned>(layer)));
        const Square* source = nullptr;
        auto it = input.find(lSquareInputKey{key, layer, level});
        if (it != input.end())
            source = it->second;
        else if (old)
            source = old->findSquare(key, static_cast<unsigned>(layer));
        if (!source) return;
        // Null when the key lies outside this layer's range in the new file. The square is then
        // dropped.
        misc::RelPointer<Square>* cell = root->layers[layer].cell(key);
        if (!cell) return;
        Square* s = addSquareIndexed(*source, written, index, materials, arena, errors, squareName(key, layer));
        if (s)
            *cell = s;
        else
            failedKeys.insert(key);
    };

    // Layers 0 and 1 are both walked over the level-0 range, and keys outside a layer's own range
    // drop out at cell().
    for (int x = minX; x < maxX; ++x)
        for (int z = minZ; z < maxZ; ++z)
            for (int layer = 0; layer < 2 && layer < layerCount; ++layer) place(SquareKey(x, z), layer);

    // Layers of blocks and above, each over its own range; the pyramid once every square is in,
    // where the range has a row of blocks.
    for (int layer = 2; layer < layerCount; ++layer)
    {
        const lSquareLayer& l = root->layers[layer];
        for (int x = l.min.x; x < l.max.x; ++x)
            for (int z = l.min.z; z < l.max.z; ++z) place(SquareKey(x, z), layer);
    }
    // Only x is tested. For example, minX 0 and maxX 1 give 0 < 0, so no pyramid is built; maxX 2
    // gives 0 < 1, so one is.
    if ((minX >> 1) < (maxX >> 1)) root->buildHeightLevels(5, arena);

    oldMapping.close();
    // Any failed key, including a refused input, discards the whole image, and no file is written.
    if (!failedKeys.empty())
    {
        arena.release();
        return;
    }
    arena.writeFile();
}
