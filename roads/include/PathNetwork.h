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

    // The searches' flat view of the crossings, made at the first search after the network
    // changed: links numbered densely, each crossing's moves (its links in order) in one array.
    // What the search reads per step lives apart from the pointers it needs only now and then.
    struct SearchMove
    {
        int32_t self;    // number of the leaving link; -1 when it has no label
        int32_t arrival; // number of the link at the road's other end; -1 when it has no label
        // Twice the number of the road, plus one when its path is known to be passable whatever
        // the flags; -1 when it has no path (never followed).
        int32_t road;
        float length;
        // The arrival's crossing when that crossing keeps only its two best arrivals; -1 otherwise.
        int32_t target;
        // That crossing's moves: the first one's number times 64 plus their count.
        uint32_t targetMoves;
    };
    struct SearchMoveLinks
    {
        const RoadLink* link;
        const RoadLink* other;
        const PathImpl* path;
    };
    struct SearchNode
    {
        int32_t firstMove;
        int32_t endMove;
        int32_t crossing;
    };
    struct SearchCrossing
    {
        const CrossImpl* cross;
        Vector3 at;     // the crossroad's location
        bool turnsFree; // the crossing's answer is known to be true for every turn and flags
        // Turns free and every path leaving it passable whatever the flags: while costs only
        // grow, a move then depends only on the first arrival by another link in the frontier's
        // order, so the crossing keeps two arrivals in place of a label per link.
        bool allFree;
    };
    // The search label of one crossroad link.
    struct SearchLabel
    {
        float cost = 1e10f;
        int32_t previous = -1; // number of the link the label came from; -1 before it joined
        // When the link joined the search's frontier: equal costs go to the earlier one.
        uint32_t order = 0;
        // Twice the search that last set the label (older labels count as reset), plus one once
        // the label is closed.
        uint32_t stamp = 0;
        // A cost met here tied with the label's or undercut it once closed.
        bool inDoubt = false;
    };
    // An arrival at a crossing that keeps its two best: cost, arriving link's number, the number
    // of the link the route left its previous crossroad from (-1 at the start), and when the
    // arriving link joined the frontier.
    struct Arrival
    {
        float cost = 0.0f;
        int32_t node = -1;
        int32_t previous = -1;
        uint32_t order = 0;
    };
    // A crossing's state in one search: its estimate and, where it keeps two arrivals, the first
    // in the frontier's order and the first by another link.
    struct CrossingState
    {
        // Four times the search that last looked at the crossing (older states count as reset),
        // plus how many of its two arrivals have been closed.
        uint32_t stamp = 0;
        float estimate = 0.0f;
        Arrival best;
        Arrival second;
        // As SearchLabel::inDoubt, for each of the two arrivals.
        bool bestInDoubt = false;
        bool secondInDoubt = false;
    };
    struct SearchEntry
    {
        // The key (cost plus estimate) in an order-keeping integer form above, the order of joining
        // the frontier below: the heap's top is the smallest key, then the earliest to join.
        uint64_t rank;
        int32_t node; // a link's number, or -1 - the number of a crossing keeping two arrivals
        // For a link, its cost's bits; for a crossing, its moves as in SearchMove::targetMoves.
        uint32_t extra;
        bool operator<(const SearchEntry& o) const { return rank > o.rank; }
    };
    void buildSearchGraph();
    // The number of a link that carries a search label, -1 for none.
    int32_t searchNodeOf(const RoadLink* link) const;
    bool searchGraphReady_ = false;
    std::vector<SearchNode> searchNodes_;
    std::vector<const RoadLink*> searchNodeLinks_;
    std::vector<SearchMove> searchMoves_;
    std::vector<SearchMoveLinks> searchMoveLinks_;
    std::vector<SearchCrossing> searchCrossings_;
    std::unordered_map<const RoadLink*, int32_t> searchNodeIndex_;
    std::unordered_map<const Road*, int32_t> searchRoadIndex_;
    std::vector<SearchLabel> searchLabels_;
    std::vector<CrossingState> crossingStates_;
    // Per move, the search and the cost at which a link of its crossroad last tried it: a later
    // link of the same crossroad that is no cheaper cannot improve on that try.
    struct MoveTry
    {
        uint32_t search = 0;
        float cost = 0.0f;
    };
    std::vector<MoveTry> moveTries_;
    std::vector<SearchEntry> frontier_;
    // No road is shorter than this share of the straight distance between its crossroads' locations:
    // the share of the distance to the goal that the search takes as an estimate of the cost left
    // (0 when the network gives no such bound).
    double straightShare_ = 0.0;
    // The lengths of the roads the search can follow, shortest first, and the sums of the first n
    // of them: a bound on what float sums of costs can lose against the estimate.
    std::vector<float> searchLengths_;
    std::vector<double> searchLengthSums_;
    // Numbers the searches, so that labels are reset by the first look of a search.
    uint32_t search_ = 0;
    std::vector<std::unique_ptr<misc::MappedFile>> files_;
    std::vector<const RoadNetImageHeader*> images_;
    int32_t counter_ = 0;
};

// A new empty network on the heap.
PathNetwork* createPathNetwork();
} // namespace path
