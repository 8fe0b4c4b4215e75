// path::PathNetwork: road-network images loaded by file name for the vehicles that move on them:
// a path per road, a crossing per crossroad, the nearest road to a point and routes between points.
#pragma once

#include "image/include/MappedFile.h"
#include "roads/include/Cross.h"
#include "roads/include/Path.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

struct RoadNetImageHeader;

namespace path
{
class PathNetwork
{
public:
    virtual ~PathNetwork() = default;
    // Takes an image into the network; true.
    virtual bool addNetwork(const RoadNetImageHeader* image) = 0;
    // Maps and checks a road-network file and adds its image; null when the file cannot be opened
    // or is no road-network image (nothing is kept then). A damaged file raises misc::error.
    virtual const RoadNetImageHeader* loadNetwork(const char* fileName) = 0;
    // Drops the paths and crossings; the images stay.
    virtual void clear() = 0;
    virtual int32_t reserved1() = 0;
    virtual int32_t reserved2(int32_t x) = 0;
    // Whether the point lies on a road or at a crossroad of its square in any image.
    virtual bool isOnRoad(const Vector3& point) = 0;
    // The path of the road nearest to the point, searched over at most ten rings of squares, with
    // the road point in `end`; null when there is none. `filtered` skips raised and spanning
    // segments.
    virtual PathImpl* nearestRoadPoint(const Vector3& point, RouteEnd& end, bool filtered) = 0;
    // A new road from `from` to `to` along the network, moved sideways by `offset`, with fillets
    // at both ends; null when either point has no road or there is no route.
    virtual Road* buildRoute(const Vector3& from, const Vector3& to, float offset, RouteEnd& startEnd,
                             RouteEnd& goalEnd) = 0;
    // A new road between two road points along the network; null when there is no route.
    virtual Road* buildRouteBetween(const RouteEnd& start, const RouteEnd& goal, float offset) = 0;
    // Frees a road of the two route builders; null is ignored.
    virtual void deleteRoute(Road* road) = 0;
};

// Owns its paths, crossings and the mapped files of the images it loaded.
class PathNetworkImpl : public PathNetwork
{
public:
    PathNetworkImpl();
    ~PathNetworkImpl() override;
    PathNetworkImpl(const PathNetworkImpl&) = delete;
    PathNetworkImpl& operator=(const PathNetworkImpl&) = delete;

    bool addNetwork(const RoadNetImageHeader* image) override;
    const RoadNetImageHeader* loadNetwork(const char* fileName) override;
    void clear() override;
    int32_t reserved1() override { return 0; }
    int32_t reserved2(int32_t) override { return 0; }
    bool isOnRoad(const Vector3& point) override;
    PathImpl* nearestRoadPoint(const Vector3& point, RouteEnd& end, bool filtered) override;
    Road* buildRoute(const Vector3& from, const Vector3& to, float offset, RouteEnd& startEnd,
                     RouteEnd& goalEnd) override;
    Road* buildRouteBetween(const RouteEnd& start, const RouteEnd& goal, float offset) override;
    void deleteRoute(Road* road) override;

    // The pieces of a route between two road points, new heap roads that the caller owns; false
    // (with no pieces) when there is no route or a piece has segments whose flags were never set.
    bool findRoute(const RouteEnd& start, const RouteEnd& goal, float offset, int32_t flags,
                   std::vector<Road*>& pieces);
    // Least-distance search over the crossings. The links: the start road's link at the first
    // crossroad, then pairs (link leaving a crossroad, link arriving at the next one), and last the
    // goal road's link at the final crossroad.
    bool shortestPath(const RouteEnd& start, const RouteEnd& goal, std::vector<const RoadLink*>& links,
                      int32_t flags);

    PathImpl* pathOfRoad(const Road* road) const;
    CrossImpl* crossOfCrossroad(const CrossroadNode* crossroad) const;
    // The images in load order.
    const std::vector<const RoadNetImageHeader*>& images() const { return images_; }
    size_t pathCount() const { return paths_.size(); }
    size_t crossCount() const { return crosses_.size(); }

private:
    // Ordered by address as the maps are; lookups during a search go through the hashes.
    std::map<const Road*, std::unique_ptr<PathImpl>> paths_;
    std::map<const CrossroadNode*, std::unique_ptr<CrossImpl>> crosses_;
    std::unordered_map<const Road*, PathImpl*> pathIndex_;
    std::unordered_map<const CrossroadNode*, CrossImpl*> crossIndex_;
    // Each crossroad link's crossing and place among the crossroad's links.
    struct LinkSlot
    {
        CrossImpl* cross;
        int32_t index;
    };
    std::unordered_map<const RoadLink*, LinkSlot> linkIndex_;
    // Numbers the searches, so that labels are reset by the first look of a search.
    uint32_t search_ = 0;
    std::vector<std::unique_ptr<misc::MappedFile>> files_;
    std::vector<const RoadNetImageHeader*> images_;
    int32_t counter_ = 0;
};

// A new empty network on the heap.
PathNetwork* createPathNetwork();
} // namespace path
