// Building footprints per terrain square, merged into a surface-parts file.
#include "landscape/include/lSurfaceFootprints.h"

#include "common/include/dprintf.h"

#include <algorithm>

namespace
{
struct Group
{
    int32_t capacity = 0;
    int32_t filled = 0;
    int32_t dropped = 0;
    SquareGeometry* geometry = nullptr;

    // A geometry of the counted size, so each is placed once at its final size.
    void make(int32_t count, misc::ImageArena& arena)
    {
        capacity = std::min(count, footprintGroupCapacity);
        if (capacity == 0) return;
        geometry = new (arena) SquareGeometry();
        geometry->vertices.create(4 * capacity, arena);
        geometry->triangles.create(2 * capacity, arena);
    }

    void add(const Box3& box, const Matrix4& placement, const Vector3& centre)
    {
        if (filled == capacity)
        {
            ++dropped;
            return;
        }
        const int32_t k = filled++;
        const float y = box.min.y;
        const Vector3 corners[4] = {{box.min.x, y, box.min.z}, {box.min.x, y, box.max.z}, {box.max.x, y, box.min.z},
                                    {box.max.x, y, box.max.z}};
        for (int c = 0; c < 4; ++c) geometry->vertices[4 * k + c] = placement.transformPoint(corners[c]) - centre;
        auto index = [k](int c) { return static_cast<int16_t>(static_cast<uint16_t>(4 * k + c)); };
        geometry->triangles[2 * k] = IndexTriangle(index(0), index(1), index(2));
        geometry->triangles[2 * k + 1] = IndexTriangle(index(1), index(3), index(2));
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
    const size_t seen = std::min(objects.size(), static_cast<size_t>(footprintQueryCapacity));
    if (seen < objects.size())
        dprintf("square %d, %d: %zu objects beyond the query buffer of %d left out\n", key.x, key.z,
                objects.size() - seen, footprintQueryCapacity);

    int32_t lowCount = 0, highCount = 0;
    for (size_t i = 0; i < seen; ++i)
        if (footprintQualifies(objects[i])) ++(footprintIsHigh(objects[i]) ? highCount : lowCount);
    Group low, high;
    low.make(lowCount, arena);
    high.make(highCount, arena);

    Vector3 centre = squareCenter(key);
    centre.y = 0.0f;
    for (size_t i = 0; i < seen; ++i)
    {
        const lFootprintObject& object = objects[i];
        if (!footprintQualifies(object) || !object.hasModel) continue;
        Box3 box = object.modelBox;
        const bool bridge = object.userName == "bridge";
        if (bridge)
        {
            box.min = box.min * 2.0f;
            box.max = box.max * 2.0f;
        }
        (bridge || footprintIsHigh(object) ? high : low).add(box, object.placement, centre);
    }

    int added = 0;
    for (Group* g : {&low, &high})
    {
        if (g->dropped)
            dprintf("square %d, %d: %d footprints beyond the %d of one part left out\n", key.x, key.z, g->dropped,
                    footprintGroupCapacity);
        if (g->filled == 0) continue;
        SquarePart* part = new (arena) SquarePart(g->geometry, 0, 0, 2 * g->filled, 4 * g->filled, &material);
        items.emplace_back(key, g == &low ? 1 : 3, 2, part);
        ++added;
    }
    return added;
}

void buildSurfacePartsFile(SquareKey min, SquareKey max, const lFootprintQuery& query, const char* fileName)
{
    // The footprints link to their geometries and material inside this one arena.
    misc::ImageArena scratch(4);
    scratch.open("", 1 << 30);
    SurfaceMaterial* material = new (scratch) SurfaceMaterial("Building_map", "Building");
    std::vector<lSurfaceItem> items;
    std::vector<lFootprintObject> found;
    for (int x = min.x; x < max.x; ++x)
    {
        for (int z = min.z; z < max.z; ++z)
        {
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            Box3 square;
            squareBox(key, square, 0);
            const Box3 volume(Vector3(square.min.x, -10000.0f, square.min.z), Vector3(square.max.x, 10000.0f, square.max.z));
            found.clear();
            query(key, volume, found);
            if (found.empty()) continue;
            addSquareFootprints(key, found, *material, scratch, items);
            dprintf(".");
        }
        dprintf("\n%d", x);
    }
    misc::ImageArena out;
    out.open(fileName, 16 * 1048576);
    mergeSurfaceParts(items, out);
    out.writeFile();
}
