// path::PathNetworkImpl: least-distance search over the crossings and the roads built from routes.
#include "roads/include/PathNetwork.h"

#include "roads/include/RoadNetImage.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <typeinfo>

namespace path
{
namespace
{
bool finite(const Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

double straightDistance(const Vector3& a, const Vector3& b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The network makes its crossings and paths of these classes only; turns without a turn table,
// and paths of ordinary roads, pass whatever the links and flags, so the search need not ask.
bool turnsAlwaysFree(const CrossImpl& cross)
{
    return typeid(cross) == typeid(CrossImpl) && cross.crossroad() && !cross.crossroad()->turnTable.get();
}

bool passableAlways(const PathImpl* path)
{
    return path && typeid(*path) == typeid(PathImpl);
}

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

void PathNetworkImpl::buildSearchGraph()
{
    searchNodes_.clear();
    searchMoves_.clear();
    searchNodeIndex_.clear();
    // A link carries a label when its crossroad lists it (the first place it is listed).
    for (const auto& [link, slot] : linkIndex_)
        if (link->crossroad.get() == slot.cross->crossroad()) searchNodeIndex_.emplace(link, 0);
    // Numbers in crossing order, so that equal inputs give equal layouts.
    for (const auto& [node, cross] : crosses_)
    {
        const int32_t first = static_cast<int32_t>(searchMoves_.size());
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* u = node->links[i].get();
            if (!u) continue;
            const Road* road = u->road();
            const PathImpl* path = pathOfRoad(road);
            searchMoves_.push_back({u, u->otherLink(), road, path, road ? road->length() : 0.0f, -1, passableAlways(path)});
        }
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* link = node->links[i].get();
            const auto it = link ? searchNodeIndex_.find(link) : searchNodeIndex_.end();
            if (it == searchNodeIndex_.end() || linkIndex_.at(link).index != i || linkIndex_.at(link).cross != cross.get())
                continue;
            it->second = static_cast<int32_t>(searchNodes_.size());
            searchNodes_.push_back(
                {link, cross.get(), first, static_cast<int32_t>(searchMoves_.size()), node->location(), turnsAlwaysFree(*cross)});
        }
    }
    for (SearchMove& m : searchMoves_) m.arrival = searchNodeOf(m.other);

    // The estimate holds when every road that the search can follow is at least the share of the
    // straight distance between the crossroads it joins; data that cannot promise it turns it off.
    double share = std::numeric_limits<double>::infinity();
    for (const SearchNode& n : searchNodes_)
        for (int32_t m = n.firstMove; m < n.endMove && share > 0.0; ++m)
        {
            const SearchMove& move = searchMoves_[static_cast<size_t>(m)];
            if (!move.path) continue; // never followed
            const double length = move.length;
            if (move.link->crossroad.get() != n.cross->crossroad() || !(length >= 0.0) || !std::isfinite(length) ||
                !finite(n.at))
                share = 0.0;
            else if (move.arrival >= 0)
            {
                const Vector3& b = searchNodes_[static_cast<size_t>(move.arrival)].at;
                const double d = straightDistance(n.at, b);
                if (!finite(b)) share = 0.0;
                else if (d > 0.0) share = std::min(share, length / d);
            }
        }
    // Float sums of road lengths round; the margin keeps the estimate below them.
    straightShare_ = std::isfinite(share) ? share * (1.0 - 1e-4) : 0.0;
    searchLabels_.assign(searchNodes_.size(), SearchLabel());
    moveTries_.assign(searchMoves_.size(), MoveTry());
    search_ = 0;
    searchGraphReady_ = true;
}

int32_t PathNetworkImpl::searchNodeOf(const RoadLink* link) const
{
    const auto it = searchNodeIndex_.find(link);
    return it == searchNodeIndex_.end() ? -1 : it->second;
}

bool PathNetworkImpl::shortestPath(const RouteEnd& start, const RouteEnd& goal, std::vector<const RoadLink*>& links,
                                   int32_t flags)
{
    links.clear();
    if (!start.road || !goal.road) return false;
    if (!searchGraphReady_) buildSearchGraph();
    // Every label counts as reset for a new search number; a wrapped counter resets them all.
    if (++search_ == 0)
    {
        searchLabels_.assign(searchNodes_.size(), SearchLabel());
        moveTries_.assign(searchMoves_.size(), MoveTry());
        search_ = 1;
    }
    const uint32_t search = search_;

    // Every route ends on the goal road, entered at one of its crossroads with a part of it still
    // to go: the straight distance to the nearer of those crossroads, at the network's share,
    // never exceeds the cost left.
    Vector3 goalEnds[2];
    int goalEndCount = 0;
    double share = straightShare_;
    for (const RoadLink* end : {&goal.road->startLink, &goal.road->endLink})
    {
        const int32_t id = searchNodeOf(end);
        if (id >= 0) goalEnds[goalEndCount++] = searchNodes_[static_cast<size_t>(id)].at;
        const float rest = goal.distanceFromEnd(end);
        if (!(rest >= 0.0f)) share = 0.0;
    }
    if (goalEndCount == 0) share = 0.0;
    const SearchNode* const nodes = searchNodes_.data();
    auto estimateAt = [&](int32_t node) -> float {
        if (share <= 0.0) return 0.0f;
        double d = straightDistance(nodes[node].at, goalEnds[0]);
        if (goalEndCount > 1) d = std::min(d, straightDistance(nodes[node].at, goalEnds[1]));
        return static_cast<float>(d * share);
    };
    SearchLabel* const labels = searchLabels_.data();
    MoveTry* const tries = moveTries_.data();
    auto labelOf = [labels, search](int32_t node) -> SearchLabel& {
        SearchLabel& l = labels[node];
        if (l.search != search)
        {
            l = SearchLabel();
            l.search = search;
        }
        return l;
    };

    std::vector<SearchEntry>& frontier = frontier_;
    frontier.clear();
    uint32_t joined = 0;
    const PathImpl* startPath = start.path ? start.path : pathOfRoad(start.road);
    for (const RoadLink* seed : {&start.road->startLink, &start.road->endLink})
    {
        const int32_t id = searchNodeOf(seed);
        if (id < 0 || !startPath || !startPath->isPassable(seed->otherLink(), seed, flags)) continue;
        SearchLabel& label = labelOf(id);
        label.cost = start.distanceFromEnd(seed);
        label.previous = nullptr;
        label.open = false;
        label.order = joined++;
        label.estimate = estimateAt(id);
        frontier.push_back({label.cost + label.estimate, label.cost, label.order, id});
        std::push_heap(frontier.begin(), frontier.end());
    }

    const RoadLink* goalLink = nullptr;
    const RoadLink* goalPrevious = nullptr;
    float goalCost = 0.0f;
    const Road* const goalRoad = goal.road;
    while (!frontier.empty())
    {
        std::pop_heap(frontier.begin(), frontier.end());
        const SearchEntry top = frontier.back();
        frontier.pop_back();
        SearchLabel& hl = labels[top.node];
        // An entry left behind by a later, cheaper label of the same link.
        if (top.cost != hl.cost) continue;
        if (goalLink && goalCost < top.key) break;
        hl.open = false;
        const float hCost = hl.cost;
        const SearchNode& hn = searchNodes_[static_cast<size_t>(top.node)];
        const RoadLink* h = hn.link;
        for (int32_t m = hn.firstMove; m < hn.endMove; ++m)
        {
            const SearchMove& move = searchMoves_[static_cast<size_t>(m)];
            const RoadLink* u = move.link;
            if (u == h) continue;
            MoveTry& tried = tries[m];
            // Costs only add up, so the earlier try gave the move's labels and the goal no more.
            if (tried.search == search && tried.cost <= hCost) continue;
            const RoadLink* v = move.other;
            if (!move.path || (!hn.turnsFree && !hn.cross->canTurn(h, u, flags)) ||
                (!move.passable && !move.path->isPassable(u, v, flags)))
                continue;
            tried = {search, hCost};
            if (move.road == goalRoad)
            {
                const float cost = goal.distanceFromEnd(u) + hCost;
                if (!goalLink || cost < goalCost)
                {
                    goalLink = u;
                    goalPrevious = h;
                    goalCost = cost;
                }
                continue;
            }
            if (move.arrival < 0) continue;
            SearchLabel& vl = labelOf(move.arrival);
            if (!vl.open) continue;
            const float cost = move.length + hCost;
            if (!vl.previous || cost < vl.cost)
            {
                if (!vl.previous)
                {
                    vl.order = joined++;
                    vl.estimate = estimateAt(move.arrival);
                }
                vl.previous = h;
                vl.cost = cost;
                frontier.push_back({cost + vl.estimate, cost, vl.order, move.arrival});
                std::push_heap(frontier.begin(), frontier.end());
            }
        }
    }
    if (!goalLink) return false;

    std::vector<const RoadLink*> reversed{goalLink};
    for (const RoadLink* o = goalPrevious; o;)
    {
        reversed.push_back(o);
        reversed.push_back(o->otherLink());
        const int32_t id = searchNodeOf(o);
        o = id >= 0 ? labels[id].previous : nullptr;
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
