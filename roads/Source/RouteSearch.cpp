// path::PathNetworkImpl: least-distance search over the crossings and the roads built from routes.
#include "roads/include/PathNetwork.h"

#include "roads/include/RoadNetImage.h"

#include <algorithm>
#include <deque>
#include <queue>

namespace path
{
namespace
{
struct FrontierEntry
{
    float cost;
    uint32_t order;
    const RoadLink* link;
    // The heap's top is the smallest cost, then the earliest to join.
    bool operator<(const FrontierEntry& o) const { return cost != o.cost ? cost > o.cost : order > o.order; }
};

using Pieces = std::deque<std::unique_ptr<Road>>;

// The part of the road from a to b; null when nothing of it remains.
std::unique_ptr<Road> cut(const Road& road, const RoadPoint& a, const RoadPoint& b)
{
    return std::unique_ptr<Road>(road.extractNew(a, b));
}

Road* joinPieces(const Pieces& pieces)
{
    std::vector<const Road*> list;
    for (const auto& p : pieces) list.push_back(p.get());
    return Road::join(list, std::vector<bool>(list.size(), false));
}
} // namespace

bool PathNetworkImpl::shortestPath(const RouteEnd& start, const RouteEnd& goal, std::vector<const RoadLink*>& links,
                                   int32_t flags)
{
    links.clear();
    if (!start.road || !goal.road) return false;
    // Every label counts as reset for a new search number; a wrapped counter resets them all.
    if (++search_ == 0)
    {
        for (auto& [node, cross] : crosses_) cross->resetLabels();
        search_ = 1;
    }
    const uint32_t search = search_;
    auto labelOf = [this, search](const RoadLink* link) -> SearchLabel* {
        const auto it = linkIndex_.find(link);
        if (it == linkIndex_.end()) return nullptr;
        // A link whose crossroad lists it.
        if (link->crossroad.get() != it->second.cross->crossroad()) return nullptr;
        return &it->second.cross->label(it->second.index, search);
    };

    std::priority_queue<FrontierEntry> frontier;
    uint32_t joined = 0;
    const PathImpl* startPath = start.path ? start.path : pathOfRoad(start.road);
    for (const RoadLink* seed : {&start.road->startLink, &start.road->endLink})
    {
        SearchLabel* label = labelOf(seed);
        if (!label || !startPath || !startPath->isPassable(seed->otherLink(), seed, flags)) continue;
        label->cost = start.distanceFromEnd(seed);
        label->previous = nullptr;
        label->open = false;
        label->order = joined++;
        frontier.push({label->cost, label->order, seed});
    }

    const RoadLink* goalLink = nullptr;
    const RoadLink* goalPrevious = nullptr;
    float goalCost = 0.0f;
    while (!frontier.empty())
    {
        const FrontierEntry top = frontier.top();
        frontier.pop();
        const RoadLink* h = top.link;
        SearchLabel* hl = labelOf(h);
        // An entry left behind by a later, cheaper label of the same link.
        if (top.cost != hl->cost) continue;
        if (goalLink && goalCost < hl->cost) break;
        hl->open = false;
        const CrossroadNode* node = h->crossroad.get();
        const CrossImpl* cross = linkIndex_.at(h).cross;
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* u = node->links[i].get();
            if (!u || u == h) continue;
            const RoadLink* v = u->otherLink();
            const PathImpl* path = pathOfRoad(u->road());
            if (!path || !cross->canTurn(h, u, flags) || !path->isPassable(u, v, flags)) continue;
            if (u->road() == goal.road)
            {
                const float cost = goal.distanceFromEnd(u) + hl->cost;
                if (!goalLink || cost < goalCost)
                {
                    goalLink = u;
                    goalPrevious = h;
                    goalCost = cost;
                }
                continue;
            }
            SearchLabel* vl = labelOf(v);
            if (!vl || !vl->open) continue;
            const float cost = u->road()->length() + hl->cost;
            if (!vl->previous || cost < vl->cost)
            {
                if (!vl->previous) vl->order = joined++;
                vl->previous = h;
                vl->cost = cost;
                frontier.push({cost, vl->order, v});
            }
        }
    }
    if (!goalLink) return false;

    std::vector<const RoadLink*> reversed{goalLink};
    for (const RoadLink* o = goalPrevious; o;)
    {
        reversed.push_back(o);
        reversed.push_back(o->otherLink());
        const SearchLabel* label = labelOf(o);
        o = label ? label->previous : nullptr;
    }
    reversed.pop_back();
    links.assign(reversed.rbegin(), reversed.rend());
    return true;
}

bool PathNetworkImpl::findRoute(const RouteEnd& start, const RouteEnd& goal, float offset, int32_t flags,
                                std::vector<Road*>& out)
{
    out.clear();
    if (!start.road || !goal.road) return false;
    Pieces pieces;
    if (start.road == goal.road)
    {
        std::unique_ptr<Road> piece(start.road->extractNew(start, goal));
        if (!piece) return false;
        piece->offsetAll(offset);
        out.push_back(piece.release());
        return true;
    }
    std::vector<const RoadLink*> links;
    if (!shortestPath(start, goal, links, flags) || links.empty()) return false;

    if (auto first = cut(*start.road, start, links.front()->roadPoint()); first && first->hasNoDefaultSegments())
        pieces.push_back(std::move(first));
    // The list alternates: a turn at a crossroad (arriving link, leaving link), then the road
    // between two crossroads (leaving link, arriving link).
    for (size_t i = 0; i + 1 < links.size(); ++i)
    {
        const RoadLink* a = links[i];
        const RoadLink* b = links[i + 1];
        std::unique_ptr<Road> piece;
        if (i % 2 == 0)
        {
            const CrossImpl* cross = crossOfCrossroad(a->crossroad.get());
            if (cross) piece.reset(cross->turn(a, b));
            if (!piece) continue;
        }
        else
        {
            const Road* road = a->road();
            if (!road->hasNoDefaultSegments()) return false;
            piece.reset(road->cloneSegments());
            if (a->atEnd()) piece->reverseAll();
            else piece->recomputeLengths();
        }
        if (!piece->hasNoDefaultSegments()) return false;
        pieces.push_back(std::move(piece));
    }
    if (auto last = cut(*goal.road, links.back()->roadPoint(), goal); last && last->hasNoDefaultSegments())
        pieces.push_back(std::move(last));

    for (auto& p : pieces)
    {
        p->offsetAll(offset);
        out.push_back(p.release());
    }
    return true;
}

Road* PathNetworkImpl::buildRoute(const Vector3& from, const Vector3& to, float offset, RouteEnd& startEnd,
                                  RouteEnd& goalEnd)
{
    if (!nearestRoadPoint(from, startEnd, false) || !nearestRoadPoint(to, goalEnd, false)) return nullptr;
    std::vector<Road*> found;
    if (!findRoute(startEnd, goalEnd, offset, 0, found)) return nullptr;
    Pieces pieces;
    for (Road* r : found) pieces.emplace_back(r);
    if (pieces.empty()) return nullptr;

    // Approach: a line from the point to the route with a fillet between them.
    {
        Road& p = *pieces.front();
        const uint32_t fp = p.segments[0].flags;
        std::unique_ptr<Road> a(Road::newLineRoad(from, p.segments[0].start, fp));
        RoadSegment arc;
        RoadPoint onA, onP;
        if (Road::filletRoads(*a, p, 4.0f, arc, onA, onP))
        {
            arc.setAttributes(fp);
            std::unique_ptr<Road> newP = cut(p, onP, p.endPoint());
            a = cut(*a, a->startPoint(), onA);
            // A cut that leaves nothing drops the piece; the join skips it.
            pieces.front() = std::move(newP);
            pieces.emplace_front(Road::newSegmentRoad(arc));
        }
        pieces.push_front(std::move(a));
    }
    // Departure: from the route's end to the point.
    {
        // The last piece that the approach left (a cut may have left nothing of one).
        Road* q = nullptr;
        for (auto it = pieces.rbegin(); it != pieces.rend() && !q; ++it) q = it->get();
        if (q && q->count() > 0)
        {
            const uint32_t fq = q->segments.back().flags;
            std::unique_ptr<Road> d(Road::newLineRoad(q->segments.back().end, to, fq));
            RoadSegment arc;
            RoadPoint onQ, onD;
            if (Road::filletRoads(*q, *d, 4.0f, arc, onQ, onD))
            {
                arc.setAttributes(fq);
                for (auto& slot : pieces)
                    if (slot.get() == q) slot = cut(*q, q->startPoint(), onQ);
                pieces.emplace_back(Road::newSegmentRoad(arc));
                d = cut(*d, onD, d->endPoint());
            }
            pieces.push_back(std::move(d));
        }
    }
    std::unique_ptr<Road> route(joinPieces(pieces));
    if (!route->hasNoDefaultSegments()) return nullptr;
    return route.release();
}

Road* PathNetworkImpl::buildRouteBetween(const RouteEnd& start, const RouteEnd& goal, float offset)
{
    std::vector<Road*> found;
    if (!findRoute(start, goal, offset, 0, found)) return nullptr;
    Pieces pieces;
    for (Road* r : found) pieces.emplace_back(r);
    std::unique_ptr<Road> route(joinPieces(pieces));
    route->resetMarks();
    if (!route->hasNoDefaultSegments()) return nullptr;
    return route.release();
}
} // namespace path
