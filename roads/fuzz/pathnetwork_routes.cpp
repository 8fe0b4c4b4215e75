// Arbitrary bytes as an "rn2 " file taken into a path network: nearest roads, heights and routes
// between points of the image and far from it, searched again after a clear.
#include "common/include/dprintf.h"
#include "roads/include/PathNetwork.h"
#include "roads/include/RoadNetImage.h"
#include "roads/tests/NetworkFixture.h"
#include "tools/fuzz/ScratchFile.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using fixture::roadThrough;
} // namespace

// Three seeds: the chain, the same chain with kind 2, and the fixture's junction network.
std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = nullptr;
    // A chain with a loop, a raised span in its middle and a road apart.
    fixture::NetworkSpec chain;
    chain.crossroads = {Vector3(1000, 0, 0), Vector3(2000, 0, 0), Vector3(3000, 0, 0)};
    chain.roads = {roadThrough({Vector3(0, 0, 0), Vector3(1000, 0, 0)}, -1, 0),
                   roadThrough({Vector3(1000, 0, 0), Vector3(1500, 5, 100), Vector3(2000, 0, 0)}, 0, 1, 0x2),
                   roadThrough({Vector3(2000, 0, 0), Vector3(2300, 0, 300), Vector3(2000, 0, 600), Vector3(2000, 0, 0)}, 1, 1),
                   roadThrough({Vector3(2000, 0, 0), Vector3(3000, 0, 0)}, 1, 2, 0x48),
                   roadThrough({Vector3(3000, 0, 0), Vector3(14000, 0, 0)}, 2, -1),
                   roadThrough({Vector3(0, 0, 5000), Vector3(3000, 0, 5000)}, -1, -1)};
    chain.kind = 0;
    fixture::NetworkSpec air = chain;
    air.kind = 2;
    std::vector<std::string> seeds;
    for (const fixture::NetworkSpec& spec : {chain, air, fixture::junction()})
        seeds.push_back(fixture::networkBytes("fuzz_pathnetwork_seed.bin", spec));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_pathnetwork_routes.bin";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    path::PathNetworkImpl network;
    const RoadNetImageHeader* image = nullptr;
    try
    {
        image = network.loadNetwork(path.c_str());
    }
    catch (const misc::error&)
    {
        return 0;
    }
    if (!image) return 0;

    // Points at the crossroads, along the roads, and far off.
    std::vector<Vector3> points{Vector3(0, 0, 0), Vector3(1e30f, 0, -1e30f), Vector3(NAN, 0, 0)};
    for (int32_t i = 0; i < image->crossroads.size() && i < 8; ++i) points.push_back(image->crossroads[i].location());
    for (int32_t i = 0; i < image->roads.size() && i < 8; ++i)
    {
        const Road& r = image->roads[i];
        // A road with no segments has no start or end to average, so it is skipped.
        if (r.count() == 0) continue;
        const Vector3 a = r.segments[0].start, b = r.segments.back().end;
        // This is the midpoint between the road's first and last points, moved 20 along z off the
        // line: a road from (0,0,0) to (1000,0,0) gives (500,0,20).
        points.push_back((a + b) * 0.5f + Vector3(0, 0, 20));
    }
    float sum = 0.0f;
    // The second round repeats every query after the network is cleared and the same image is
    // added again.
    for (int round = 0; round < 2; ++round)
    {
        std::vector<RouteEnd> ends;
        for (const Vector3& p : points)
        {
            sum += network.isOnRoad(p) ? 1.0f : 0.0f;
            // Each point is asked once without and once with the filter.
            for (bool filtered : {false, true})
            {
                RouteEnd end;
                // Points with no nearest road point add nothing. Each point adds at most two ends.
                if (!network.nearestRoadPoint(p, end, filtered)) continue;
                sum += end.height() + end.normal().y;
                ends.push_back(end);
            }
        }
        // Routes join every ordered pair of the first six ends, each end with itself included.
        for (size_t i = 0; i < ends.size() && i < 6; ++i)
            for (size_t k = 0; k < ends.size() && k < 6; ++k)
            {
                std::unique_ptr<Road> between(network.buildRouteBetween(ends[i], ends[k], 2.0f));
                if (between) sum += between->length();
            }
        for (size_t i = 0; i < points.size() && i < 5; ++i)
        {
            RouteEnd a, b;
            // Each point is paired with its mirror from the end of the list: with 10 points that
            // gives 0 with 9, 1 with 8, up to 4 with 5. With 5 points, point 2 is routed to
            // itself.
            std::unique_ptr<Road> route(network.buildRoute(points[i], points[points.size() - 1 - i], 0.0f, a, b));
            if (route) sum += route->length();
        }
        // Clearing and re-adding the image makes the next round search a rebuilt network.
        network.clear();
        network.addNetwork(image);
    }
    return sum == 12345.0f ? 1 : 0;
}
