// Surface-parts image: the checked reader, the named-part point test and the cell prefetch.
#include "landscape/include/lSurfaceParts.h"

#include "common/include/dprintf.h"
#include "landscape/include/lImageCheck.h"
#include "landscape/include/lPointOnSurface.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace
{
// Keys are tested half-open: min is inside and max is not, on both axes. With min (0,0) and max
// (3,2), key (2,1) is inside and (3,1) is not.
bool inRange(SquareKey key, SquareKey min, SquareKey max)
{
    return key.x >= min.x && key.x < max.x && key.z >= min.z && key.z < max.z;
}

// The x width is widened to 64 bits before the multiply, so large ranges cannot overflow int. For
// min (4,1) and max (7,3) the count is 3*2 = 6. An inverted range gives a negative count, which
// the checker reports on its own.
int64_t cellCount(SquareKey min, SquareKey max)
{
    return static_cast<int64_t>(max.x - min.x) * (max.z - min.z);
}

// Cells are stored row by row with x as the slow axis and the z width as the row length. For min
// (4,1), max (7,3) and key (5,2) the index is (5-4)*2 + (2-1) = 3. The caller must have tested the
// key with inRange first.
int cellIndex(SquareKey key, SquareKey min, SquareKey max)
{
    return (key.x - min.x) * (max.z - min.z) + (key.z - min.z);
}

// Gives the sign of a cross product in the x-z plane. It is zero when the point is on the line
// through u and v, and the sign tells the side. For u (0,0,0), v (0,0,10) and a point at x 5, z 5
// it gives 10*5 - 5*0 = 50.
float orient(const Vector3& u, const Vector3& v, float px, float pz)
{
    return (v.z - u.z) * (px - u.x) - (pz - u.z) * (v.x - u.x);
}

// Checks the part's range of triangles, from firstTriangle for triangleCount entries, in the
// shared geometry. The point holds if no edge test is negative, so points on an edge count. For
// vertices (0,0,0), (0,0,10), (10,0,0) and point x 1, z 1 the three tests give 10, 80 and 10, so
// it holds. Missing or empty geometry, or a zero count, gives false.
bool partHolds(const SquarePart& part, float x, float z)
{
    const SquareGeometry* g = part.geometry.get();
    if (!g || !g->triangles.size()) return false;
    for (int32_t i = 0; i < part.triangleCount; ++i)
    {
        const IndexTriangle& t = g->triangles[part.firstTriangle + i];
        const Vector3& a = g->vertices[static_cast<uint16_t>(t.a)];
        const Vector3& b = g->vertices[static_cast<uint16_t>(t.b)];
        const Vector3& c = g->vertices[static_cast<uint16_t>(t.c)];
        if (orient(a, b, x, z) >= 0.0f && orient(b, c, x, z) >= 0.0f && orient(c, a, x, z) >= 0.0f) return true;
    }
    return false;
}

// Whether a part of the table's list at the key holds the square-local point.
bool tableHolds(const lSurfacePart& table, SquareKey key, float x, float z)
{
    // cell() gives null for a key outside the table's range. An empty link means the square has no
    // list. Null entries in the list are skipped, and the first part that holds the point ends the
    // walk.
    const misc::RelPointer<lPartList>* cell = table.cell(key);
    if (!cell || !*cell) return false;
    const lPartList& list = *cell->get();
    for (int32_t p = 0; p < list.size(); ++p)
        if (const SquarePart* part = list[p].get())
            if (partHolds(*part, x, z)) return true;
    return false;
}

// Range and count checks run on every level and named table before any query reads them. Each
// cells array must have exactly cellCount entries, so cell() can index any in-range key without a
// further bound test.
void checkSurfaceParts(const lSurfaceParts& root, const misc::MappedFile& file, const char* fileName)
{
    landscape::ImageCheck check(file.data(), file.size(), "surface-parts", fileName);
    // Shared records are checked once per kind: bytes met as a cell and linked again as a part list
    // must pass as a part list too. Records of different kinds may overlap; each reading is checked
    // on its own and nothing writes through them.
    std::unordered_set<const void*> seenCells, seenLists;
    const int32_t levels = check.array(root.levels, "levels");
    for (int32_t i = 0; i < levels; ++i)
    {
        const lPartLevel& level = root.levels[i];
        if (level.max.x < level.min.x || level.max.z < level.min.z) check.fail("level range");
        if (check.array(level.cells, "level cells") != cellCount(level.min, level.max)) check.fail("level cell count");
        check.walk(level.cells.size());
        for (int32_t c = 0; c < level.cells.size(); ++c)
        {
            const lSurfaceCell* cell = check.record(level.cells[c], "cell");
            // A null record adds nothing. A cell reached through several links has its arrays and
            // parts checked only the first time.
            if (!cell || !seenCells.insert(cell).second) continue;
            const int32_t np = check.array(cell->parts, "cell parts");
            check.walk(np);
            for (int32_t p = 0; p < np; ++p) check.part(cell->parts[p].part);
            const int32_t nm = check.array(cell->merged, "merged parts");
            check.walk(nm);
            for (int32_t p = 0; p < nm; ++p) check.part(cell->merged[p]);
        }
    }
    const int32_t named = check.array(root.named, "named parts");
    for (int32_t i = 0; i < named; ++i)
    {
        const lSurfacePart& table = root.named[i];
        if (table.max.x < table.min.x || table.max.z < table.min.z) check.fail("named part range");
        if (check.array(table.cells, "named part cells") != cellCount(table.min, table.max))
            check.fail("named part cell count");
        check.walk(table.cells.size());
        for (int32_t c = 0; c < table.cells.size(); ++c)
        {
            const lPartList* list = check.record(table.cells[c], "part list");
            // Part lists are deduplicated the same way as cells, but in their own set. Bytes
            // already checked as a cell are therefore still checked as a list.
            if (!list || !seenLists.insert(list).second) continue;
            const int32_t n = check.array(*list, "part list");
            check.walk(n);
            for (int32_t p = 0; p < n; ++p)
                if (const SquarePart* part = check.record((*list)[p], "listed part")) check.part(*part);
        }
    }
}
} // namespace

// Returns the link slot for the key, or null outside the range. The slot itself may hold an empty
// link.
const misc::RelPointer<lSurfaceCell>* lPartLevel::cell(SquareKey key) const
{
    if (!inRange(key, min, max)) return nullptr;
    return &cells[cellIndex(key, min, max)];
}

const misc::RelPointer<lPartList>* lSurfacePart::cell(SquareKey key) const
{
    if (!inRange(key, min, max)) return nullptr;
    return &cells[cellIndex(key, min, max)];
}

void lSurfaceParts::check(const lSurfaceParts& root, const misc::MappedFile& file, const char* fileName)
{
    checkSurfaceParts(root, file, fileName);
}

// When the file cannot be opened, raiseIfUnreadable is given the chance to report it before null
// is returned. A wrong magic or a nonzero version returns null without the structural check. The
// root is read through file, so the caller keeps file alive while it uses the root, as
// loadSurfaceParts does.
const lSurfaceParts* lSurfaceParts::open(const char* fileName, misc::MappedFile& file)
{
    if (!file.open(fileName, true))
    {
        file.raiseIfUnreadable();
        return nullptr;
    }
    lSurfaceParts* root = nullptr;
    file.get(0, root, "lSurfaceParts");
    if (std::memcmp(root->magic, "sup2", 4) != 0 || root->version != 0) return nullptr;
    checkSurfaceParts(*root, file, fileName);
    return root;
}

// The name is compared without case over the whole fixed field. The first table of that name with
// a non-empty list at the key gives the answer. A later table of the same name is not consulted,
// even when that answer is false.
bool lSurfaceParts::containsPoint(const char* name, const Vector3& point) const
{
    // The square holding the point; beyond the keys it lies past every cell of the image.
    const SquareSpot spot = squareSpot(point.x, point.z);
    if (!spot.keyed()) return false;
    const SquareKey key = spot.key();
    const float x = spot.local.x, z = spot.local.z;
    // The first table of the name with a list at the key decides.
    for (int32_t i = 0; i < named.size(); ++i)
    {
        const lSurfacePart& table = named[i];
        if (compareNoCase(table.name, name, sizeof table.name) != 0) continue;
        const misc::RelPointer<lPartList>* cell = table.cell(key);
        if (cell && *cell) return tableHolds(table, key, x, z);
    }
    return false;
}

// Unlike containsPoint, names are ignored. Every table whose list holds the point is collected in
// table order, until maxCount is reached. The return value is the number written to out, which
// needs maxCount slots.
int lSurfaceParts::partsAt(const Vector3& point, const lSurfacePart** out, int maxCount) const
{
    const SquareSpot spot = squareSpot(point.x, point.z);
    if (!spot.keyed()) return 0;
    const SquareKey key = spot.key();
    const float x = spot.local.x, z = spot.local.z;
    int found = 0;
    for (int32_t i = 0; i < named.size() && found < maxCount; ++i)
        if (tableHolds(named[i], key, x, z)) out[found++] = &named[i];
    return found;
}

std::string lSurfaceParts::dumpLevel(unsigned level) const
{
    std::string text;
    // A level past the end gives an empty string.
    if (level >= static_cast<unsigned>(levels.size())) return text;
    const lPartLevel& l = levels[static_cast<int32_t>(level)];
    text.reserve(10000);
    char header[64];
    std::snprintf(header, sizeof header, "%d, %d - %d, %d\n", l.min.x, l.min.z, l.max.x, l.max.z);
    text += header;
    // One text row per x and one character per z. For a level (0,0)-(2,3) with only cell (1,2)
    // filled, the text is the header "0, 0 - 2, 3", then "...", then "..*".
    for (int x = l.min.x; x < l.max.x; ++x)
    {
        for (int z = l.min.z; z < l.max.z; ++z)
        {
            const misc::RelPointer<lSurfaceCell>* cell = l.cell(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)));
            text += cell && *cell ? '*' : '.';
        }
        text += '\n';
    }
    return text;
}

// Splits the box into n by m samples and tests the centre of each. For x from 0 to 100 with n 4,
// the step is 25 and the samples are at 12.5, 37.5, 62.5 and 87.5. Each found table whose name has
// a surface-type row writes its colour, so a later table overwrites an earlier one. Samples with
// no match are left as they were.
void lSurfaceParts::drawPartsMap(const Box3& box, matrixMN<3>& grid) const
{
    const int32_t n = grid.getN(), m = grid.getM();
    const float sx = (box.max.x - box.min.x) / static_cast<float>(n);
    const float sz = (box.max.z - box.min.z) / static_cast<float>(m);
    for (int32_t i = 0; i < n; ++i)
    {
        for (int32_t j = 0; j < m; ++j)
        {
            const Vector3 c(box.min.x + static_cast<float>(i) * sx + sx / 2.0f, 0.0f,
                            box.min.z + static_cast<float>(j) * sz + sz / 2.0f);
            const lSurfacePart* found[10];
            const int count = partsAt(c, found, 10);
            for (int k = 0; k < count; ++k)
            {
                // The name field may fill all 32 bytes.
                char name[sizeof found[k]->name + 1] = {};
                std::memcpy(name, found[k]->name, sizeof found[k]->name);
                if (const SurfaceTypeInfo* row = findSurfaceType(name))
                {
                    uint8_t* cell = grid.row(i).at(j);
                    // The colour is stored low byte first: bits 0-7, then 8-15, then 16-23.
                    cell[0] = static_cast<uint8_t>(row->colour);
                    cell[1] = static_cast<uint8_t>(row->colour >> 8);
                    cell[2] = static_cast<uint8_t>(row->colour >> 16);
                }
            }
        }
        // Prints one dot per finished column as progress.
        dprintf(".");
    }
}

// Adds the word sums of every array of the geometry into sum, including all four uv sets, so each
// array's bytes are read. The sum is unsigned and wraps on overflow.
void touchGeometry(const SquareGeometry& g, uint32_t& sum)
{
    sum += g.triangles.sumWords() + g.segments.sumWords() + g.vertices.sumWords() + g.normals.sumWords();
    for (int k = 0; k < 4; ++k) sum += g.uv[k].sumWords();
    sum += g.colours.sumWords();
}

// Adds nothing for a level past the end or a key without a cell. Otherwise it sums the geometry of
// the plain parts and of the merged parts, then the merged array itself.
void lSurfaceParts::touchCell(SquareKey key, unsigned level, uint32_t& sum) const
{
    if (level >= static_cast<unsigned>(levels.size())) return;
    const misc::RelPointer<lSurfaceCell>* link = levels[level].cell(key);
    if (!link || !*link) return;
    const lSurfaceCell& cell = *link->get();
    for (int32_t i = 0; i < cell.parts.size(); ++i)
        if (const SquareGeometry* g = cell.parts[i].part.geometry.get()) touchGeometry(*g, sum);
    for (int32_t i = 0; i < cell.merged.size(); ++i)
        if (const SquareGeometry* g = cell.merged[i].geometry.get()) touchGeometry(*g, sum);
    sum += cell.merged.sumWords();
}
