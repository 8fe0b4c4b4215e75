// Surface-parts image: the checked reader, the named-part point test and the cell prefetch.
#include "landscape/include/lSurfaceParts.h"

#include "landscape/Source/lImageCheck.h"

#include <cstring>
#include <unordered_set>

namespace
{
bool inRange(SquareKey key, SquareKey min, SquareKey max)
{
    return key.x >= min.x && key.x < max.x && key.z >= min.z && key.z < max.z;
}

int64_t cellCount(SquareKey min, SquareKey max)
{
    return static_cast<int64_t>(max.x - min.x) * (max.z - min.z);
}

int cellIndex(SquareKey key, SquareKey min, SquareKey max)
{
    return (key.x - min.x) * (max.z - min.z) + (key.z - min.z);
}

float orient(const Vector3& u, const Vector3& v, float px, float pz)
{
    return (v.z - u.z) * (px - u.x) - (pz - u.z) * (v.x - u.x);
}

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

void checkSurfaceParts(const lSurfaceParts& root, const misc::MappedFile& file, const char* fileName)
{
    landscape::ImageCheck check(file.data(), file.size(), "surface-parts", fileName);
    std::unordered_set<const void*> seen;
    const int32_t levels = check.array(root.levels, "levels");
    for (int32_t i = 0; i < levels; ++i)
    {
        const lPartLevel& level = root.levels[i];
        if (level.max.x < level.min.x || level.max.z < level.min.z) check.fail("level range");
        if (check.array(level.cells, "level cells") != cellCount(level.min, level.max)) check.fail("level cell count");
        for (int32_t c = 0; c < level.cells.size(); ++c)
        {
            const lSurfaceCell* cell = check.record(level.cells[c], "cell");
            if (!cell || !seen.insert(cell).second) continue;
            const int32_t np = check.array(cell->parts, "cell parts");
            for (int32_t p = 0; p < np; ++p) check.part(cell->parts[p].part);
            const int32_t nm = check.array(cell->merged, "merged parts");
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
        for (int32_t c = 0; c < table.cells.size(); ++c)
        {
            const lPartList* list = check.record(table.cells[c], "part list");
            if (!list || !seen.insert(list).second) continue;
            const int32_t n = check.array(*list, "part list");
            for (int32_t p = 0; p < n; ++p)
                if (const SquarePart* part = check.record((*list)[p], "listed part")) check.part(*part);
        }
    }
}
} // namespace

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

const lSurfaceParts* lSurfaceParts::open(const char* fileName, misc::MappedFile& file)
{
    if (!file.open(fileName, true)) return nullptr;
    lSurfaceParts* root = nullptr;
    file.get(0, root, "lSurfaceParts");
    if (std::memcmp(root->magic, "sup2", 4) != 0 || root->version != 0) return nullptr;
    checkSurfaceParts(*root, file, fileName);
    return root;
}

bool lSurfaceParts::containsPoint(const char* name, const Vector3& point) const
{
    const SquareKey key = blockKeyAt(point, 0);
    const Vector3 centre = squareCenter(key);
    const float x = point.x - centre.x, z = point.z - centre.z;
    for (int32_t i = 0; i < named.size(); ++i)
    {
        const lSurfacePart& table = named[i];
        if (compareNoCase(table.name, name, sizeof table.name) != 0) continue;
        const misc::RelPointer<lPartList>* cell = table.cell(key);
        if (!cell || !*cell) continue;
        const lPartList& list = *cell->get();
        for (int32_t p = 0; p < list.size(); ++p)
            if (const SquarePart* part = list[p].get())
                if (partHolds(*part, x, z)) return true;
        return false;
    }
    return false;
}

void touchGeometry(const SquareGeometry& g, uint32_t& sum)
{
    sum += g.triangles.sumWords() + g.segments.sumWords() + g.vertices.sumWords() + g.normals.sumWords();
    for (int k = 0; k < 4; ++k) sum += g.uv[k].sumWords();
    sum += g.colours.sumWords();
}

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
