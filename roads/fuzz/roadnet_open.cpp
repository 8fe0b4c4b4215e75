// Opens arbitrary bytes as an "rn2 " road-network file and asks every query of the image.
#include "common/include/dprintf.h"
#include "landscape/include/lGrid.h"
#include "roads/include/RoadNetImage.h"
#include "roads/tests/NetworkFixture.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = nullptr;
    fixture::NetworkSpec straight;
    fixture::RoadSpec road;
    // A single straight road from the origin to (12000, 0, 300), with no crossroads.
    road.segments = {RoadSegment(Vector3(0, 0, 0), Vector3(12000, 0, 300))};
    straight.roads = {road};
    std::vector<std::string> seeds;
    for (const fixture::NetworkSpec& spec : {straight, fixture::junction()})
        seeds.push_back(fixture::networkBytes("fuzz_roadnet_seed.bin", spec));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_roadnet_open.bin";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    misc::MappedFile file;
    const RoadNetImageHeader* image = nullptr;
    try
    {
        image = openRoadNetImage(path.c_str(), file);
    }
    catch (const misc::error&)
    {
        return 0;
    }
    if (!image) return 0;
    float sum = 0.0f;
    // Every road is asked for its length and both end directions.
    for (const Road& r : image->roads)
    {
        sum += r.length() + r.startDirection().x + r.endDirection().z;
        for (const RoadItemRef& ref : r.items)
        {
            RoadPoint p = itemPoint(ref);
            // The point is updated before it is read.
            p.updatePoint();
            sum += static_cast<float>(p.point.x) + p.direction().x;
        }
        for (const RoadLink* link : {&r.startLink, &r.endLink})
        {
            sum += link->direction().x + link->endPosition().z + link->crossroadLocation().x;
            // The other crossroad may be null, as at the open ends of the straight seed road.
            if (link->otherCrossroad()) sum += 1.0f;
        }
    }
    for (const CrossroadNode& c : image->crossroads)
        for (int32_t i = 0; i < c.links.size(); ++i)
        {
            const RoadLink* link = c.links[i].get();
            sum += link->direction().z + link->firstLinkInwardDirection().x;
            // A link may have no road, so its road point is read only when one is present.
            if (link->road()) sum += link->roadPoint().parameter;
        }
    for (const RoadSceneItem& item : image->items)
        if (const Road* r = item.road.get()) sum += r->width;
    const SquareKey lo = image->lowKey, hi = image->highKey;
    std::vector<RoadPoint> hits;
    // The scan starts one square below the low key and stops at the high key or after 9 squares
    // per axis: with lo.x = 2 and hi.x = 20, x runs from 1 to 9.
    for (int32_t x = lo.x - 1; x <= hi.x && x < lo.x + 8; ++x)
        for (int32_t z = lo.z - 1; z <= hi.z && z < lo.z + 8; ++z)
        {
            // The loop counts in int32_t and the key stores each component as int16_t.
            const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
            const Vector3 c = squareCenter(key);
            for (float d : {-4000.0f, 0.0f, 2500.0f})
            {
                // Three points per square: with d = -4000 the point is (c.x - 4000, 0, c.z +
                // 2000), and with d = 0 it is the square's center.
                const Vector3 p(c.x + d, 0.0f, c.z - d / 2);
                RoadPoint out;
                if (image->roadAt(p, &out)) sum += out.parameter;
                // cell gives null for keys that have no cell in the image.
                if (const SquareCell* cell = image->cell(key))
                {
                    int32_t segment = 0;
                    float best = 1e10f;
                    cell->nearestSegment(p, segment, best);
                }
                // The segment runs from p to the point mirrored in x and 7000 further along z,
                // crossing the square.
                sum += static_cast<float>(image->intersectSegment(p, Vector3(c.x - d, 0.0f, c.z + 7000.0f), hits));
            }
        }
    return sum == 12345.0f ? 1 : 0;
}
