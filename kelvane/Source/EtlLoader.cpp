// The ETL loader and the road-file check.
#include "kelvane/Source/EtlLoader.h"

#include "kelvane/Source/RoadnetworkFile.h"
#include "math/Position.h"
#include "platform/win32/paths.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Storages/SceneDirectory.h"
#include "world/Source/viObjectManager.h"

#include <cstdio>
#include <memory>

namespace kelvane
{
namespace
{
constexpr const char* kEtlFolder = "vudur\\terrain\\scenes\\";
constexpr int32_t kMostEtlPoints = 1000;

// Along the line from `from` to `to`, turned a quarter about y, standing at `at`.
Position etlPlacement(const Vector3& from, const Vector3& to, double degrees, const Vector3& at)
{
    Position p;
    p.X = to - from;
    p.Y = Vector3(0.0f, 1.0f, 0.0f);
    p.Z = p.X.cross(p.Y);
    p.orthonormalizeYZ();
    p.rotateYDegrees(degrees);
    p.origin = at;
    return p;
}

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
} // namespace

bool LoadEtl()
{
    std::unique_ptr<std::FILE, FileCloser> file(platform::openFile(std::string(kEtlFolder) + "etl.fsc", "rb"));
    if (!file)
    {
        std::printf("Incorrect or missing in file %setl.fsc \n", kEtlFolder);
        return false;
    }
    viObjectManager* manager = globalObjectManager;
    // Objects pass their registry id to the creators as the link to the line's latest object.
    auto create = [manager](const char* shape, const Position& p, int32_t link) -> int32_t {
        lLandObject* o = manager ? manager->createObject(shape, p, 1, link) : nullptr;
        return o ? manager->objectId(static_cast<viObject*>(o)) : 0;
    };
    for (int32_t line = 0;; ++line)
    {
        int32_t n = 0;
        if (std::fread(&n, sizeof n, 1, file.get()) != 1) break;
        if (n < 0 || n >= kMostEtlPoints)
        {
            // The rest of the file cannot be told apart from points.
            std::printf("Invalid ETL: %d: point count %d\n", line, n);
            return false;
        }
        Vector3 previous, current;
        int32_t link = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            if (std::fread(&current, sizeof current, 1, file.get()) != 1) break;
            if (i >= 1)
            {
                const Position p = etlPlacement(previous, current, -90.0, previous);
                if (i == 1)
                    link = create("lap-house", p, link);
                else
                {
                    if (!isWithinEtlSpan(previous, current)) std::printf("Invalid ETL: %d: (%d-%d)\n", line, i - 1, i);
                    link = create("vyshka", p, link);
                }
                // Every line of two points or more ends in a building, a line of two included.
                if (i == n - 1) create("lap-house", etlPlacement(previous, current, 90.0, current), link);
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
