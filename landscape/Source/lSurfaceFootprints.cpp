// Building footprints per terrain square, merged into a surface-parts file.
#include "landscape/include/lSurfaceFootprints.h"

#include "common/include/dprintf.h"
#include "image/include/error.h"

#include <algorithm>
#include <vector>

namespace
{
// The footprints of one group, in parts of at most footprintGroupCapacity quads.
struct Group
{
    int32_t filled = 0;
    std::vector<SquareGeometry*> geometries;

    // Geometries of the counted size, so each is placed once at its final size.
    void make(int32_t count, misc::ImageArena& arena)
    {
        for (int32_t left = count; left > 0; left -= footprintGroupCapacity)
        {
            const int32_t n = std::min(left, footprintGroupCapacity);
            SquareGeometry* geometry = new (arena) SquareGeometry();
            geometry->vertices.create(4 * n, arena);
            geometry->triangles.create(2 * n, arena);
            geometries.push_back(geometry);
        }
    }

    void add(const Box3& box, const Matrix4& placement, const SquareSpot& square)
    {
        SquareGeometry* geometry = geometries[static_cast<size_t>(filled / footprintGroupCapacity)];
        const int32_t k = filled++ % footprintGroupCapacity;
        const float y = box.min.y;
        const Vector3 corners[4] = {{box.min.x, y, box.min.z}, {box.min.x, y, box.max.z}, {box.max.x, y, box.min.z},
                                    {box.max.x, y, box.max.z}};
        for (int c = 0; c < 4; ++c) geometry->vertices[4 * k + c] = square.localOf(placement.transformPoint(corners[c]));
        auto index = [k](int c) { return static_cast<int16_t>(static_cast<uint16_t>(4 * k + c)); };
        geometry->triangles[2 * k] = IndexTriangle(index(0), index(1), index(2));
        geometry->triangles[2 * k + 1] = IndexTriangle(index(1), index(3), index(2));
    }

    // One item per part that received footprints.
    int addItems(SquareKey key, int32_t levelMask, SurfaceMaterial& material, misc::ImageArena& arena,
                 std::vector<lSurfaceItem>& items) const
    {
        int added = 0;
        for (size_t i = 0; i < geometries.size(); ++i)
        {
            const int32_t n = std::min<int32_t>(filled - static_cast<int32_t>(i) * footprintGroupCapacity, footprintGroupCapacity);
            if (n <= 0) break;
            SquarePart* part = new (arena) SquarePart(geometries[i], 0, 0, 2 * n, 4 * n, &material);
            items.emplace_back(key, levelMask, 2, part);
            ++added;
        }
        return added;
    }
};
} // namespace

bool footprintQualifies(const lFootprintObject& object)
{
    return object.drawOnMap && object.hasUserName && object.vis >= 1.01f;
}

bool footprintIsHigh(const lFootprintObject& object)
{
    return object.vis >= 3.0f || object.userName == "bridge";
}

int addSquareFootprints(SquareKey key, const std::vector<lFootprintObject>& objects, SurfaceMaterial& material,
                        misc::ImageArena& arena, std::vector<lSurfaceItem>& items)
{
    int32_t lowCount = 0, highCount = 0;
    for (const lFootprintObject& object : objects)
        if (footprintQualifies(object)) ++(footprintIsHigh(object) ? highCount : lowCount);
    Group low, high;
    low.make(lowCount, arena);
    high.make(highCount, arena);

    const SquareSpot square = squareSpot(key);
    for (const lFootprintObject& object : objects)
    {
        if (!footprintQualifies(object) || !object.hasModel) continue;
        Box3 box = object.modelBox;
        const bool bridge = object.userName == "bridge";
        if (bridge)
        {
            box.min = box.min * 2.0f;
            box.max = box.max * 2.0f;
        }
        (bridge || footprintIsHigh(object) ? high : low).add(box, object.placement, square);
    }
    return low.addItems(key, 1, material, arena, items) + high.addItems(key, 3, material, arena, items);
}

bool buildSurfacePartsFile(SquareKey min, SquareKey max, const lFootprintQuery& query, const char* fileName)
{
    // An unnamed arena keeps its image in memory only: nothing would be written.
    if (!fileName || !*fileName) throw misc::error("the surface-parts file needs a name");
    // The footprints link to their geometries and material inside this one arena.
    misc::ImageArena scratch(4);
    scratch.open("", misc::ImageArena::kLargestSize);
    SurfaceMaterial* material = new (scratch) SurfaceMaterial("Building_map", "Building");
    std::vector<lSurfaceItem> items;
    std::vector<lFootprintObject> found;
    // The progress leaves its line open: an error raised after it goes on a line of its own.
    bool lineOpen = false;
    try
    {
        for (int x = min.x; x < max.x; ++x)
        {
            for (int z = min.z; z < max.z; ++z)
            {
                const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
                // The square's extent from its exact centre, 10000 high either way.
                const SquareSpot square = squareSpot(key);
                const Box3 volume(square.worldOf(Vector3(-gridHalfSquare, -10000.0f, -gridHalfSquare)),
                                  square.worldOf(Vector3(gridHalfSquare, 10000.0f, gridHalfSquare)));
                found.clear();
                query(key, volume, found);
                if (found.empty()) continue;
                addSquareFootprints(key, found, *material, scratch, items);
                dprintf(".");
                lineOpen = true;
            }
            dprintf("\n%d", x);
            lineOpen = true;
        }
        // A file shorter than the root is no surface-parts file: an empty merge writes nothing.
        if (items.empty()) return false;
        // The largest square's objects are not needed again: their room goes back before the output grows.
        std::vector<lFootprintObject>().swap(found);
        misc::ImageArena out;
        out.open(fileName, misc::ImageArena::kLargestSize);
        mergeSurfaceParts(items, out, scratch);
        out.writeFile();
        return true;
    }
    catch (...)
    {
        if (lineOpen) dprintf("\n");
        throw;
    }
}
