// path::PathNetworkImpl: images taken into paths and crossings, the nearest road to a point.
#include "roads/include/PathNetwork.h"

#include "landscape/include/lGrid.h"
#include "roads/include/RoadNetImage.h"

#include <limits>

namespace path
{
namespace
{
// Images of this kind get AirCrossImpl and AirPathImpl objects; every other kind gets the plain
// ones.
constexpr int kAirKind = 2;
// Largest ring index searched is one less than this, so rings reach at most 9 squares from the
// point's square.
constexpr int kSearchRings = 10;

// Used as the segment filter when nearestRoadPoint is asked to filter: segments with mask A are
// passed over.
bool keepOrdinarySegment(const RoadSegment& s)
{
    return !s.hasMaskA();
}
} // namespace

PathNetworkImpl::PathNetworkImpl() = default;
PathNetworkImpl::~PathNetworkImpl() = default;

// The caller owns the returned network.
PathNetwork* createPathNetwork()
{
    return new PathNetworkImpl();
}

// Registers the image and marks the search graph stale. It then builds crosses before paths,
// because PathImpl's constructor looks up the crosses of both its ends. Objects are keyed by
// record address, so a record already seen is skipped and keeps its first object.
bool PathNetworkImpl::addNetwork(const RoadNetImageHeader* image)
{
    images_.push_back(image);
    searchGraphReady_ = false;
    const bool air = image->kind == kAirKind;
    for (const CrossroadNode& node : image->crossroads)
    {
        auto [it, added] = crosses_.try_emplace(&node);
        if (!added) continue;
        it->second = air ? std::make_unique<AirCrossImpl>(&node) : std::make_unique<CrossImpl>(&node);
        crossIndex_[&node] = it->second.get();
        for (int32_t i = 0; i < node.links.size(); ++i)
            if (const RoadLink* link = node.links[i].get()) linkIndex_.try_emplace(link, LinkSlot{it->second.get(), i});
    }
    const int64_t n = image->roads.size();
    for (int64_t j = 0; j < n; ++j)
    {
        const Road* road = &image->roads[static_cast<int32_t>(j)];
        auto [it, added] = paths_.try_emplace(road);
        if (!added) continue;
        it->second = air ? std::make_unique<AirPathImpl>(road, *this) : std::make_unique<PathImpl>(road, *this);
        // Spreads the image's roads evenly over 0 to 16777215 in index order, computed in float
        // and truncated. For example, with n 4 and j 2, 33554430 / 4 gives 8388607.
        it->second->setUserValue(static_cast<int32_t>(static_cast<float>(j * 16777215) / static_cast<float>(n)));
        pathIndex_[road] = it->second.get();
    }
    return true;
}

const RoadNetImageHeader* PathNetworkImpl::loadNetwork(const char* fileName)
{
    // The mapping goes with the unique pointer whenever the image is not kept.
    auto file = std::make_unique<misc::MappedFile>();
    // The returned header points into the mapping. Keeping the file in files_ on success keeps the
    // image readable for as long as the network holds it.
    const RoadNetImageHeader* image = openRoadNetImage(fileName, *file);
    if (!image || !addNetwork(image)) return nullptr;
    files_.push_back(std::move(file));
    return image;
}

// Index maps are emptied before the objects they point to are destroyed. images_ and files_ are
// left as they are.
void PathNetworkImpl::clear()
{
    pathIndex_.clear();
    crossIndex_.clear();
    linkIndex_.clear();
    searchGraphReady_ = false;
    paths_.clear();
    crosses_.clear();
    counter_ = 0;
}

PathImpl* PathNetworkImpl::pathOfRoad(const Road* road) const
{
    const auto it = pathIndex_.find(road);
    return it == pathIndex_.end() ? nullptr : it->second;
}

CrossImpl* PathNetworkImpl::crossOfCrossroad(const CrossroadNode* crossroad) const
{
    const auto it = crossIndex_.find(crossroad);
    return it == crossIndex_.end() ? nullptr : it->second;
}

// Looks only in the square containing the point, in each registered image, and stops at the first
// image whose cell finds a road there.
bool PathNetworkImpl::isOnRoad(const Vector3& point)
{
    const SquareKey key = worldToSquare(point.x, point.z);
    for (const RoadNetImageHeader* image : images_)
    {
        const SquareCell* cell = image->cell(key);
        if (cell && cell->findRoad(point, nullptr)) return true;
    }
    return false;
}

PathImpl* PathNetworkImpl::nearestRoadPoint(const Vector3& point, RouteEnd& end, bool filtered)
{
    // Off the grid the point's square has no key: the rings are counted from its index, so that
    // they reach no square whose key that index would be cut to.
    int x0, z0;
    if (onSquareGrid(point.x, point.z))
    {
        const SquareKey k0 = worldToSquare(point.x, point.z);
        x0 = k0.x, z0 = k0.z;
    }
    else
        x0 = squareIndexAt(point.x, gridOriginX), z0 = squareIndexAt(point.z, gridOriginZ);
    const RoadSegmentFilter filter = filtered ? keepOrdinarySegment : nullptr;
    float best = 1e10f;
    const Road* found = nullptr;
    int32_t segment = 0;
    // Ring r visits the border of the (2r+1)-square block around the point's square; interior
    // squares were covered by earlier rings.
    for (int r = 0; r < kSearchRings; ++r)
    {
        for (int j = -r; j <= r; ++j)
            for (int k = -r; k <= r; ++k)
            {
                if (j != r && j != -r && k != r && k != -r) continue;
                const int x = x0 + j, z = z0 + k;
                // Squares whose indices fall outside int16 are skipped, since a SquareKey cannot
                // hold them.
                if (x < std::numeric_limits<int16_t>::min() || x > std::numeric_limits<int16_t>::max() ||
                    z < std::numeric_limits<int16_t>::min() || z > std::numeric_limits<int16_t>::max())
                    continue;
                const SquareKey key(static_cast<int16_t>(x), static_cast<int16_t>(z));
                Vector3 c;
                squareCenter(key, c, 0);
                const float dx = c.x - point.x, dz = c.z - point.z;
                const float reach = best + 5000.0f;
                // Skips a square when its centre's squared distance exceeds (best + 5000)² +
                // 2.5e7. While nothing has been found, best is 1e10, so no square is skipped.
                if (reach * reach < dx * dx + dz * dz - 2.5e7f) continue;
                for (const RoadNetImageHeader* image : images_)
                {
                    const SquareCell* cell = image->cell(key);
                    if (!cell) continue;
                    // nearestSegment lowers best and sets segment only on a closer hit. found
                    // follows the road of the latest improvement, so found, segment and best stay
                    // consistent.
                    if (const Road* road = cell->nearestSegment(point, segment, best, filter)) found = road;
                }
            }
        // A hit never ends the search in ring 0, so ring 1 is always searched as well. A hit in
        // ring 1 or later stops after that ring.
        if (r > 0 && found) break;
    }
    if (!found) return nullptr;
    // The segment comes from the cell search; the exact parameter and point come from projecting
    // onto that segment. end.path is null when the road has no registered path.
    static_cast<RoadPoint&>(end) = RoadPoint(found, segment, 0.0f);
    end.path = pathOfRoad(found);
    RoadPoint nearest;
    found->segment(segment)->nearestPoint(point, nearest);
    end.parameter = nearest.parameter;
    end.point = nearest.point;
    return end.path;
}

// Meant for roads created with new, as returned by join or extractNew.
void PathNetworkImpl::deleteRoute(Road* road)
{
    delete road;
}
} // namespace path
