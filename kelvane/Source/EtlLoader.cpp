// The ETL loader and the road-file check.
#include "kelvane/Source/EtlLoader.h"

#include "kelvane/Source/RoadnetworkFile.h"
#include "math/Position.h"
#include "platform/win32/paths.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Storages/SceneDirectory.h"
#include "world/Source/viObjectManager.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace kelvane
{
namespace
{
constexpr const char* kEtlFolder = "vudur\\terrain\\scenes\\";
constexpr int32_t kMostEtlPoints = 1000;

// Along the heading, turned a quarter about y, standing at `at`.
Position etlPlacement(const Vector3& heading, double degrees, const Vector3& at)
{
    Position p;
    p.X = heading;
    p.Y = Vector3(0.0f, 1.0f, 0.0f);
    p.Z = p.X.cross(p.Y);
    p.orthonormalizeYZ();
    p.rotateYDegrees(degrees);
    p.origin = at;
    return p;
}

} // namespace

bool LoadEtl()
{
    // One read of the whole file, as one state of it.
    std::string bytes;
    if (!platform::readWholeFile(std::string(kEtlFolder) + "etl.fsc", bytes))
    {
        std::printf("Incorrect or missing in file %setl.fsc \n", kEtlFolder);
        return false;
    }
    size_t at = 0;
    // The next value of the file; false when the file ends before all of it.
    auto take = [&bytes, &at](void* to, size_t size) {
        if (bytes.size() - at < size) return false;
        std::memcpy(to, bytes.data() + at, size);
        at += size;
        return true;
    };
    viObjectManager* manager = globalObjectManager;
    // Objects pass their registry id to the creators as the link to the line's latest object.
    auto create = [manager](const char* shape, const Position& p, int32_t link) -> int32_t {
        lLandObject* o = manager ? manager->createObject(shape, p, 1, link) : nullptr;
        return o ? manager->objectId(static_cast<viObject*>(o)) : 0;
    };
    for (int32_t line = 0;; ++line)
    {
        int32_t n = 0;
        if (!take(&n, sizeof n)) break;
        if (n < 0 || n >= kMostEtlPoints)
        {
            // The rest of the file cannot be told apart from points.
            std::printf("Invalid ETL: %d: point count %d\n", line, n);
            return false;
        }
        Vector3 previous, current;
        // A point on top of the one before has no heading of its own and keeps the line's.
        Vector3 heading(1.0f, 0.0f, 0.0f);
        int32_t link = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            if (!take(&current, sizeof current)) break;
            if (!std::isfinite(current.x) || !std::isfinite(current.y) || !std::isfinite(current.z))
            {
                std::printf("Invalid ETL: %d: point %d is not finite\n", line, i);
                return false;
            }
            if (i >= 1)
            {
                // Scaled before its length is taken, so that far-apart points neither overflow
                // nor lose the heading.
                const double dx = double(current.x) - previous.x, dz = double(current.z) - previous.z;
                if (const double l = std::hypot(dx, dz); l > 1e-6)
                    heading = Vector3(static_cast<float>(dx / l), 0.0f, static_cast<float>(dz / l));
                const Position p = etlPlacement(heading, -90.0, previous);
                if (i == 1)
                    link = create("lap-house", p, link);
                else
                {
                    if (!isWithinEtlSpan(previous, current)) std::printf("Invalid ETL: %d: (%d-%d)\n", line, i - 1, i);
                    link = create("vyshka", p, link);
                }
                // Every line of two points or more ends in a building, a line of two included.
                if (i == n - 1) create("lap-house", etlPlacement(heading, 90.0, current), link);
            }
            previous = current;
        }
    }
    return true;
}

void CheckRoadFile(const char* fileName)
{
    RoadnetworkFile file;
    if (!file.open(fileName))
    {
        std::printf("Cant open file %s\n\n", fileName);
        return;
    }
    viObjectManager* manager = globalObjectManager;
    for (int32_t i = 0; i < file.sceneItemCount(); ++i)
    {
        const RoadnetworkFile::SceneItem& item = file.sceneItem(i);
        if (!manager || !manager->findObjectAt(item.name.c_str(), item.placement.origin.x, item.placement.origin.z))
            std::printf("Cant found %d %s\n", i, item.name.c_str());
    }
}
} // namespace kelvane
