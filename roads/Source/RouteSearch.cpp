// path::PathNetworkImpl: least-distance search over the crossings and the roads built from routes.
#include "roads/include/PathNetwork.h"

#include "roads/include/RoadNetImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Float bits turned so that unsigned comparison follows the numbers' order; -0 counts as 0.
uint32_t orderedBits(float f)
{
    f += 0.0f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The frontier's order: the smaller cost first, of equal costs the link that joined first.
uint64_t rankOf(float cost, uint32_t order)
{
    return uint64_t(orderedBits(cost)) << 32 | order;
}

uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A crossing's moves packed with their count, for crossings with fewer than 64 moves.
constexpr uint32_t maxSpanMoves = 64;
constexpr size_t maxSpanFirst = size_t(1) << 26;

// A four-way heap: half the depth of a binary one, and a node's children lie side by side.
template <typename Entry>
void heapPush(std::vector<Entry>& heap, const Entry& e)
{
    size_t i = heap.size();
    heap.push_back(e);
    while (i > 0)
    {
        const size_t parent = (i - 1) / 4;
        if (!(heap[parent] < e)) break;
        heap[i] = heap[parent];
        i = parent;
    }
    heap[i] = e;
}

template <typename Entry>
Entry heapPop(std::vector<Entry>& heap)
{
    const Entry top = heap.front();
    const Entry last = heap.back();
    heap.pop_back();
    const size_t n = heap.size();
    if (n == 0) return top;
    size_t i = 0;
    for (;;)
    {
        const size_t first = 4 * i + 1;
        if (first >= n) break;
        size_t best = first;
        const size_t end = std::min(first + 4, n);
        for (size_t c = first + 1; c < end; ++c)
            if (heap[best] < heap[c]) best = c;
        if (!(last < heap[best])) break;
        heap[i] = heap[best];
        i = best;
    }
    heap[i] = last;
    return top;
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
    searchNodeLinks_.clear();
    searchMoves_.clear();
    searchMoveLinks_.clear();
    searchCrossings_.clear();
    searchNodeIndex_.clear();
    searchRoadIndex_.clear();
    // A link carries a label when its crossroad lists it (the first place it is listed).
    for (const auto& [link, slot] : linkIndex_)
        if (link->crossroad.get() == slot.cross->crossroad()) searchNodeIndex_.emplace(link, 0);
    // A crossing keeps only its two cheapest arrivals while costs only grow along a route: a road
    // of negative length anywhere turns that off.
    bool lengthsGrow = true;
    for (const auto& [link, slot] : linkIndex_)
        if (const Road* road = link->road(); road && pathOfRoad(road) && road->length() < 0.0f) lengthsGrow = false;
    // Numbers in crossing order, so that equal inputs give equal layouts.
    for (const auto& [node, cross] : crosses_)
    {
        const int32_t crossing = static_cast<int32_t>(searchCrossings_.size());
        const int32_t first = static_cast<int32_t>(searchMoves_.size());
        const bool turnsFree = turnsAlwaysFree(*cross);
        bool allFree = turnsFree && lengthsGrow;
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* u = node->links[i].get();
            if (!u) continue;
            const Road* road = u->road();
            const PathImpl* path = pathOfRoad(road);
            const int32_t roadNumber =
                path ? searchRoadIndex_.try_emplace(road, static_cast<int32_t>(searchRoadIndex_.size())).first->second : -1;
            const bool passable = passableAlways(path);
            if (path && !passable) allFree = false;
            searchMoves_.push_back({-1, -1, roadNumber < 0 ? -1 : roadNumber * 2 + (passable ? 1 : 0),
                                    road ? road->length() : 0.0f, -1, 0});
            searchMoveLinks_.push_back({u, u->otherLink(), path});
        }
        const size_t moveCount = searchMoves_.size() - static_cast<size_t>(first);
        if (moveCount >= maxSpanMoves || searchMoves_.size() >= maxSpanFirst) allFree = false;
        searchCrossings_.push_back({cross.get(), node->location(), turnsFree, allFree});
        for (int32_t i = 0; i < node->links.size(); ++i)
        {
            const RoadLink* link = node->links[i].get();
            const auto it = link ? searchNodeIndex_.find(link) : searchNodeIndex_.end();
            if (it == searchNodeIndex_.end() || linkIndex_.at(link).index != i || linkIndex_.at(link).cross != cross.get())
                continue;
            it->second = static_cast<int32_t>(searchNodes_.size());
            searchNodes_.push_back({first, static_cast<int32_t>(searchMoves_.size()), crossing});
            searchNodeLinks_.push_back(link);
        }
    }
    for (size_t m = 0; m < searchMoves_.size(); ++m)
    {
        searchMoves_[m].self = searchNodeOf(searchMoveLinks_[m].link);
        const int32_t arrival = searchNodeOf(searchMoveLinks_[m].other);
        searchMoves_[m].arrival = arrival;
        if (arrival >= 0)
        {
            const int32_t crossing = searchNodes_[static_cast<size_t>(arrival)].crossing;
            if (searchCrossings_[static_cast<size_t>(crossing)].allFree)
            {
                const SearchNode& a = searchNodes_[static_cast<size_t>(arrival)];
                searchMoves_[m].target = crossing;
                searchMoves_[m].targetMoves =
                    static_cast<uint32_t>(a.firstMove) * maxSpanMoves + static_cast<uint32_t>(a.endMove - a.firstMove);
            }
        }
    }

    // The estimate holds when every road that the search can follow is at least the share of the
    // straight distance between the crossroads it joins; data that cannot promise it turns it off.
    double share = std::numeric_limits<double>::infinity();
    for (const SearchNode& n : searchNodes_)
    {
        const SearchCrossing& x = searchCrossings_[static_cast<size_t>(n.crossing)];
        for (int32_t m = n.firstMove; m < n.endMove && share > 0.0; ++m)
        {
            const SearchMove& move = searchMoves_[static_cast<size_t>(m)];
            const SearchMoveLinks& refs = searchMoveLinks_[static_cast<size_t>(m)];
            if (!refs.path) continue; // never followed
            const double length = move.length;
            if (refs.link->crossroad.get() != x.cross->crossroad() || !(length >= 0.0) || !std::isfinite(length) ||
                !finite(x.at))
                share = 0.0;
            else if (move.arrival >= 0)
            {
                const SearchNode& a = searchNodes_[static_cast<size_t>(move.arrival)];
                const Vector3& b = searchCrossings_[static_cast<size_t>(a.crossing)].at;
                const double d = straightDistance(x.at, b);
                if (!finite(b)) share = 0.0;
                else if (d > 0.0) share = std::min(share, length / d);
            }
        }
    }
    // Float sums of road lengths round; the margin keeps the estimate below them.
    straightShare_ = std::isfinite(share) ? share * (1.0 - 1e-4) : 0.0;
    searchLengths_.clear();
    searchLengthSums_.assign(1, 0.0);
    if (straightShare_ > 0.0)
    {
        for (size_t m = 0; m < searchMoves_.size(); ++m)
            if (searchMoveLinks_[m].path && searchMoves_[m].length >= 0.0f && std::isfinite(searchMoves_[m].length))
                searchLengths_.push_back(searchMoves_[m].length);
        std::sort(searchLengths_.begin(), searchLengths_.end());
        for (const float length : searchLengths_) searchLengthSums_.push_back(searchLengthSums_.back() + length);
    }
    searchLabels_.assign(searchNodes_.size(), SearchLabel());
    crossingStates_.assign(searchCrossings_.size(), CrossingState());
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
    const SearchNode* const nodes = searchNodes_.data();
    const RoadLink* const* const nodeLinks = searchNodeLinks_.data();
    const SearchMove* const moves = searchMoves_.data();
    const SearchMoveLinks* const moveLinks = searchMoveLinks_.data();
    const SearchCrossing* const crossings = searchCrossings_.data();
    CrossingState* const states = crossingStates_.data();
    SearchLabel* const labels = searchLabels_.data();
    MoveTry* const tries = moveTries_.data();
    // A closed arrival stays in its crossing's state to the end of the search.
    auto previousOf = [&](int32_t o) {
        const int32_t crossing = nodes[o].crossing;
        if (!crossings[crossing].allFree) return labels[o].previous;
        const CrossingState& s = states[crossing];
        return s.best.node == o ? s.best.previous : s.second.previous;
    };
    // A search guided by the straight distance to the goal finds the same costs sooner, but of
    // equal costs it may keep another route than the search in cost order: its route stands only
    // when no cost met at the goal or at a link of the route tied with the one kept there or
    // undercut a closed one; otherwise the search runs again in cost order alone.
    bool estimated = straightShare_ > 0.0;
    const RoadLink* goalLink = nullptr;
    int32_t goalPrevious = -1;
    for (;;)
    {
        // Every label counts as reset for a new search number; a wrapped counter resets them all.
        if (++search_ >= 0x40000000u)
        {
            searchLabels_.assign(searchNodes_.size(), SearchLabel());
            crossingStates_.assign(searchCrossings_.size(), CrossingState());
            moveTries_.assign(searchMoves_.size(), MoveTry());
            search_ = 1;
        }
        const uint32_t search = search_;
        const uint32_t openStamp = search * 2, closedStamp = search * 2 + 1;

        // Every route ends on the goal road, entered at one of its crossroads with a part of it still
        // to go: the straight distance to the nearer of those crossroads, at the network's share,
        // never exceeds the cost left.
        Vector3 goalEnds[2];
        int goalEndCount = 0;
        double share = estimated ? straightShare_ : 0.0;
        for (const RoadLink* end : {&goal.road->startLink, &goal.road->endLink})
        {
            const int32_t id = searchNodeOf(end);
            if (id >= 0)
                goalEnds[goalEndCount++] =
                    searchCrossings_[static_cast<size_t>(searchNodes_[static_cast<size_t>(id)].crossing)].at;
            const float rest = goal.distanceFromEnd(end);
            if (!(rest >= 0.0f)) share = 0.0;
        }
        if (goalEndCount == 0) share = 0.0;
        estimated = share > 0.0;
        float goalCost = 0.0f;
        // A cost that ties with one already set, or undercuts a closed one, leaves the guided
        // search's choice at that link in doubt.
        bool goalInDoubt = false;
        const auto goalRoadIt = searchRoadIndex_.find(goal.road);
        const int32_t goalRoad = goalRoadIt == searchRoadIndex_.end() ? -2 : goalRoadIt->second;
        // The road numbers of the goal's moves, whatever the passable bit.
        const int32_t goalMove = goalRoad * 2, goalMovePassable = goalRoad * 2 + 1;

        // A crossing's state, its estimate made at the search's first look.
        auto stateOf = [&](int32_t crossing) -> CrossingState& {
            CrossingState& s = states[crossing];
            if (s.stamp >> 2 != search)
            {
                s = CrossingState();
                s.stamp = search << 2;
                if (share > 0.0)
                {
                    const Vector3& at = crossings[crossing].at;
                    double d = straightDistance(at, goalEnds[0]);
                    if (goalEndCount > 1) d = std::min(d, straightDistance(at, goalEnds[1]));
                    s.estimate = static_cast<float>(d * share);
                }
            }
            return s;
        };
        // The guided search goes on past the goal's cost by as much as the float sums of costs
        // can fall behind the estimate, so that a tie it has not met yet still shows: a move loses
        // at most an ulp to rounding, of which a road's own margin in the estimate (1e-4 of its
        // length) takes back part; only roads shorter than 1e4 ulps come out behind, and a route
        // to a link that ties and on to the goal takes each move at most twice.
        double goalLimit = 0.0;
        auto setGoalLimit = [&] {
            const double c = std::fabs(double(goalCost));
            if (!std::isfinite(c))
            {
                goalLimit = std::numeric_limits<double>::infinity();
                return;
            }
            const double ulp = 2.0 * double(std::nextafter(static_cast<float>(c), std::numeric_limits<float>::infinity()) -
                                            static_cast<float>(c));
            const size_t n = static_cast<size_t>(
                std::lower_bound(searchLengths_.begin(), searchLengths_.end(), 1e4 * ulp) - searchLengths_.begin());
            const double behind = double(n) * ulp - 1e-4 * searchLengthSums_[n];
            goalLimit = double(goalCost) + c * 1e-5 + 2.0 * std::max(behind, 0.0) + 4.0 * ulp;
        };
        auto pastGoal = [&](float key) { return estimated ? goalLimit < double(key) : goalCost < key; };
        // A closed cost undercut by a later one: the estimate did not hold against the float sums.
        bool undercutClosed = false;
        auto labelOf = [labels, openStamp, closedStamp](int32_t node) -> SearchLabel& {
            SearchLabel& l = labels[node];
            if (l.stamp != openStamp && l.stamp != closedStamp)
            {
                l = SearchLabel();
                l.stamp = openStamp;
            }
            return l;
        };

        std::vector<SearchEntry>& frontier = frontier_;
        frontier.clear();
        uint32_t joined = 0;
        auto pushArrival = [&](int32_t crossing, uint32_t span, const CrossingState& s, const Arrival& a) {
            heapPush(frontier, SearchEntry{rankOf(a.cost + s.estimate, a.order), -1 - crossing, span});
        };
        auto before = [](const Arrival& x, const Arrival& y) {
            return x.cost < y.cost || (x.cost == y.cost && x.order < y.order);
        };
        // An arrival at a crossing that keeps its two first in the frontier's order. Only an arrival
        // that is still open moves; the closed first one stays, and once both are closed every move
        // has been tried.
        auto arriveAt = [&](int32_t crossing, uint32_t span, const Arrival& a) {
            CrossingState& s = stateOf(crossing);
            const uint32_t closed = s.stamp & 3u;
            if (closed == 0)
            {
                if (a.node == s.best.node)
                {
                    if (a.cost == s.best.cost) s.bestInDoubt = true;
                    if (!(a.cost < s.best.cost)) return;
                    s.best.cost = a.cost;
                    s.best.previous = a.previous;
                    s.bestInDoubt = false;
                    pushArrival(crossing, span, s, s.best);
                }
                else if (s.best.node < 0 || before(a, s.best))
                {
                    const bool tie = s.best.node >= 0 && a.cost == s.best.cost;
                    s.second = s.best;
                    s.secondInDoubt = s.bestInDoubt || tie;
                    s.best = a;
                    s.bestInDoubt = tie;
                    pushArrival(crossing, span, s, s.best);
                }
                else
                {
                    const bool tiesBest = a.cost == s.best.cost;
                    if (tiesBest) s.bestInDoubt = true;
                    if (a.node == s.second.node)
                    {
                        if (a.cost == s.second.cost) s.secondInDoubt = true;
                        if (a.cost < s.second.cost)
                        {
                            s.second.cost = a.cost;
                            s.second.previous = a.previous;
                            s.secondInDoubt = tiesBest;
                        }
                    }
                    else if (s.second.node < 0 || before(a, s.second))
                    {
                        const bool tie = tiesBest || (s.second.node >= 0 && a.cost == s.second.cost);
                        s.second = a;
                        s.secondInDoubt = tie;
                    }
                    else if (a.cost == s.second.cost)
                        s.secondInDoubt = true;
                }
                return;
            }
            // No cheaper arrival comes after a closed one while the estimate holds.
            const bool undercut = !(a.cost > s.best.cost);
            if (undercut) s.bestInDoubt = s.secondInDoubt = true;
            if (a.cost < s.best.cost) undercutClosed = true;
            if (closed > 1)
            {
                if (!(a.cost > s.second.cost)) s.secondInDoubt = true;
                if (a.node != s.best.node && a.cost < s.second.cost) undercutClosed = true;
                return;
            }
            if (a.node == s.best.node) return;
            if (a.node == s.second.node)
            {
                if (a.cost == s.second.cost) s.secondInDoubt = true;
                if (!(a.cost < s.second.cost)) return;
                s.second.cost = a.cost;
                s.second.previous = a.previous;
                s.secondInDoubt = undercut;
                pushArrival(crossing, span, s, s.second);
            }
            else if (s.second.node < 0 || before(a, s.second))
            {
                const bool tie = s.second.node >= 0 && a.cost == s.second.cost;
                s.second = a;
                s.secondInDoubt = tie || undercut;
                pushArrival(crossing, span, s, s.second);
            }
            else if (a.cost == s.second.cost)
                s.secondInDoubt = true;
        };
        // The link's label keeps when it joined; a seed's label is closed from the start.
        auto arrive = [&](int32_t crossing, uint32_t span, int32_t node, float cost, int32_t previous) {
            SearchLabel& l = labelOf(node);
            if (l.stamp == closedStamp)
            {
                if (!(cost > l.cost))
                {
                    CrossingState& s = stateOf(crossing);
                    s.bestInDoubt = s.secondInDoubt = true;
                }
                return;
            }
            if (l.previous < 0)
            {
                l.previous = previous;
                l.order = joined++;
            }
            arriveAt(crossing, span, Arrival{cost, node, previous, l.order});
        };
        // The move m taken at cost hCost from the link numbered from.
        goalLink = nullptr;
        goalPrevious = -1;
        // A cost that is not a number (a damaged road length) would hold its link or the goal against
        // every later, usable cost: such a move is not taken.
        auto follow = [&](int32_t m, float hCost, int32_t from) -> bool {
            const SearchMove& move = moves[m];
            if (move.road == goalMove || move.road == goalMovePassable)
            {
                const RoadLink* u = moveLinks[m].link;
                const float cost = goal.distanceFromEnd(u) + hCost;
                if (cost != cost) return false;
                if (goalLink && cost == goalCost) goalInDoubt = true;
                if (!goalLink || cost < goalCost)
                {
                    goalInDoubt = false;
                    goalLink = u;
                    goalPrevious = from;
                    goalCost = cost;
                    if (estimated) setGoalLimit();
                }
                return true;
            }
            const float cost = move.length + hCost;
            if (cost != cost) return false;
            if (move.target >= 0)
            {
                arrive(move.target, move.targetMoves, move.arrival, cost, from);
                return true;
            }
            if (move.arrival < 0) return true;
            SearchLabel& vl = labelOf(move.arrival);
            if (vl.stamp == closedStamp)
            {
                if (!(cost > vl.cost)) vl.inDoubt = true;
                if (cost < vl.cost && vl.previous >= 0) undercutClosed = true;
                return true;
            }
            if (vl.previous >= 0 && cost == vl.cost) vl.inDoubt = true;
            if (vl.previous < 0 || cost < vl.cost)
            {
                vl.inDoubt = false;
                if (vl.previous < 0) vl.order = joined++;
                vl.previous = from;
                vl.cost = cost;
                const float estimate = stateOf(nodes[move.arrival].crossing).estimate;
                heapPush(frontier, SearchEntry{rankOf(cost + estimate, vl.order), move.arrival, floatBits(cost)});
            }
            return true;
        };

        const PathImpl* startPath = start.path ? start.path : pathOfRoad(start.road);
        for (const RoadLink* seed : {&start.road->startLink, &start.road->endLink})
        {
            const int32_t id = searchNodeOf(seed);
            if (id < 0 || !startPath || !startPath->isPassable(seed->otherLink(), seed, flags)) continue;
            const float cost = start.distanceFromEnd(seed);
            if (cost != cost) continue;
            const int32_t crossing = nodes[id].crossing;
            SearchLabel& label = labelOf(id);
            label.cost = cost;
            label.previous = -1;
            label.stamp = closedStamp;
            label.order = joined++;
            if (crossings[crossing].allFree)
            {
                const SearchNode& n = nodes[id];
                arriveAt(crossing,
                         static_cast<uint32_t>(n.firstMove) * maxSpanMoves + static_cast<uint32_t>(n.endMove - n.firstMove),
                         Arrival{cost, id, -1, label.order});
                continue;
            }
            const float estimate = stateOf(crossing).estimate;
            heapPush(frontier, SearchEntry{rankOf(cost + estimate, label.order), id, floatBits(cost)});
        }

        while (!frontier.empty())
        {
            const SearchEntry top = heapPop(frontier);
            if (top.node < 0)
            {
                // A crossing that keeps two arrivals: the cheapest tries every move but its own, the
                // next only the move the cheapest left out.
                const int32_t crossing = -1 - top.node;
                CrossingState& s = states[crossing];
                const uint32_t closed = s.stamp & 3u;
                Arrival& a = closed == 0 ? s.best : s.second;
                // An entry left behind by an arrival that came before it, or one whose arrival is
                // closed already.
                if (closed > 1 || a.node < 0 || rankOf(a.cost + s.estimate, a.order) != top.rank) continue;
                if (goalLink && pastGoal(a.cost + s.estimate)) break;
                ++s.stamp;
                const bool onlyBestsOwn = closed == 1 && !(a.cost < s.best.cost);
                const int32_t firstMove = static_cast<int32_t>(top.extra / maxSpanMoves);
                const int32_t endMove = firstMove + static_cast<int32_t>(top.extra % maxSpanMoves);
                for (int32_t m = firstMove; m < endMove; ++m)
                {
                    const int32_t self = moves[m].self;
                    if (self == a.node || (onlyBestsOwn && self != s.best.node) || moves[m].road < 0) continue;
                    follow(m, a.cost, a.node);
                }
                if (closed == 0 && s.second.node >= 0) pushArrival(crossing, top.extra, s, s.second);
                continue;
            }
            SearchLabel& hl = labels[top.node];
            // An entry left behind by a later, cheaper label of the same link.
            float entryCost;
            std::memcpy(&entryCost, &top.extra, sizeof entryCost);
            if (entryCost != hl.cost) continue;
            const SearchNode hn = nodes[top.node];
            if (goalLink && pastGoal(hl.cost + states[hn.crossing].estimate)) break;
            hl.stamp = closedStamp;
            const float hCost = hl.cost;
            const SearchCrossing& hx = crossings[hn.crossing];
            for (int32_t m = hn.firstMove; m < hn.endMove; ++m)
            {
                const SearchMove& move = moves[m];
                if (move.self == top.node) continue;
                MoveTry& tried = tries[m];
                // Costs only add up, so the earlier, cheaper try gave the move's labels and the goal
                // no more (an equal one still shows its tie).
                if (tried.search == search && tried.cost < hCost) continue;
                if (move.road < 0) continue;
                const bool passable = (move.road & 1) != 0;
                if (!hx.turnsFree || !passable)
                {
                    const RoadLink* h = nodeLinks[top.node];
                    const SearchMoveLinks& refs = moveLinks[m];
                    if ((!hx.turnsFree && !hx.cross->canTurn(h, refs.link, flags)) ||
                        (!passable && !refs.path->isPassable(refs.link, refs.other, flags)))
                        continue;
                }
                // A move refused for its cost was not made: a later try may still make it.
                if (follow(m, hCost, top.node)) tried = {search, hCost};
            }
        }
        if (!estimated || !goalLink) break;
        bool inDoubt = goalInDoubt || undercutClosed;
        for (int32_t o = goalPrevious; o >= 0 && !inDoubt; o = previousOf(o))
        {
            const int32_t crossing = nodes[o].crossing;
            const CrossingState& s = states[crossing];
            inDoubt = !crossings[crossing].allFree ? labels[o].inDoubt
                      : s.best.node == o           ? s.bestInDoubt
                                                   : s.secondInDoubt;
        }
        if (!inDoubt) break;
        estimated = false;
    }
    if (!goalLink) return false;

    std::vector<const RoadLink*> reversed{goalLink};
    for (int32_t o = goalPrevious; o >= 0; o = previousOf(o))
    {
        reversed.push_back(nodeLinks[o]);
        reversed.push_back(nodeLinks[o]->otherLink());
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

    // Pieces without segments (an empty road, a cut of less than a unit) add nothing to the route.
    if (auto first = cut(*start.road, start, links.front()->roadPoint());
        first && first->count() > 0 && first->hasNoDefaultSegments())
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
        if (piece->count() > 0) pieces.push_back(std::move(piece));
    }
    if (auto last = cut(*goal.road, links.back()->roadPoint(), goal);
        last && last->count() > 0 && last->hasNoDefaultSegments())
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
