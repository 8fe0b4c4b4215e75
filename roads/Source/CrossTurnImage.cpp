// Crossroad turn tables and the "crt " image: exits, copies, the orientation match and turn pieces.
#include "roads/include/CrossTurnImage.h"

#include "math/MathConstants.h"
#include "roads/include/NamedMeshImage.h"
#include "roads/Source/RoadImageCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
// Index of the element p points at inside the array, -1 when it points elsewhere.
template <class T> int32_t indexIn(const T* p, const misc::RelArray<T>& array)
{
    // The pointer must lie inside [begin, begin+size); a null pointer or an empty array gives -1.
    const T* first = array.begin();
    if (!p || !first || p < first || p >= first + array.size()) return -1;
    return static_cast<int32_t>(p - first);
}

// Wraps an angle difference into one turn centred on zero, so that headings just either side of
// the wrap point differ by a small amount.
float wrapPi(float a)
{
    return wrapAngle(a, piF, -piF);
}
} // namespace

// Copies the roads into the arena and copies each crossroad they touch once. It gives each node
// copy the copied link ends that meet there, then lists the nodes as exits sorted by the heading
// of their position from the table's origin, in [0, 2π). Returns the number of exits.
int32_t CrossroadTurnTable::buildExits(const std::vector<const Road*>& roadMap, misc::ImageArena& arena)
{
    roads.create(static_cast<int32_t>(roadMap.size()), arena);
    for (size_t i = 0; i < roadMap.size(); ++i) roads[static_cast<int32_t>(i)].copyFrom(*roadMap[i], &arena);

    // Crossroads in the order the roads first reach them, so the bytes never depend on addresses.
    std::vector<const CrossroadNode*> reached;
    // The map only detects the first visit. emplace reports true once per crossroad, which keeps
    // reached free of duplicates.
    std::unordered_map<const CrossroadNode*, int32_t> indexOf;
    for (const Road* r : roadMap)
        for (const RoadLink* link : {&r->startLink, &r->endLink})
            if (const CrossroadNode* c = link->crossroad.get())
                if (indexOf.emplace(c, static_cast<int32_t>(reached.size())).second) reached.push_back(c);

    const int32_t n = static_cast<int32_t>(reached.size());
    nodes.create(n, arena);
    for (int32_t k = 0; k < n; ++k)
    {
        CrossroadNode& node = nodes[k];
        node.copyFrom(*reached[static_cast<size_t>(k)]);
        // The links collected are those of the copies, so setRoads points the copied links, not
        // the originals, at the node copy.
        std::vector<RoadLink*> ending;
        for (size_t i = 0; i < roadMap.size(); ++i)
        {
            Road& copy = roads[static_cast<int32_t>(i)];
            if (roadMap[i]->startLink.crossroad.get() == reached[static_cast<size_t>(k)]) ending.push_back(&copy.startLink);
            if (roadMap[i]->endLink.crossroad.get() == reached[static_cast<size_t>(k)]) ending.push_back(&copy.endLink);
        }
        if (!ending.empty()) node.setRoads(ending.data(), static_cast<int32_t>(ending.size()), &arena);
    }

    std::vector<std::pair<float, int32_t>> order;
    for (int32_t k = 0; k < n; ++k)
        order.emplace_back(wrapAngle(static_cast<float>(headingOf(nodes[k].location())), roadTwoPiF, 0.0f), k);
    // stable_sort keeps the first-reached order for equal headings, so the output stays
    // deterministic.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    exits.create(n, arena);
    for (int32_t k = 0; k < n; ++k)
    {
        exits[k].node = &nodes[order[static_cast<size_t>(k)].second];
        exits[k].angle = order[static_cast<size_t>(k)].first;
    }
    return n;
}

// Deep-copies a table into the arena. Each pointer into the source's roads or nodes is turned into
// an index and re-pointed at the copy with that index; a pointer into neither array becomes null.
// All three arrays are created before any pointer is rebuilt, so the targets already exist.
void CrossroadTurnTable::copyFrom(const CrossroadTurnTable& source, misc::ImageArena& arena)
{
    std::memcpy(name, source.name, sizeof name);
    value = source.value.get();
    const int32_t nr = source.roads.size(), nn = source.nodes.size(), ne = source.exits.size();
    roads.create(nr, arena);
    nodes.create(nn, arena);
    exits.create(ne, arena);
    for (int32_t i = 0; i < nr; ++i)
    {
        const Road& from = source.roads[i];
        Road& to = roads[i];
        to.copyFrom(from, &arena);
        const int32_t s = indexIn(from.startLink.crossroad.get(), source.nodes);
        const int32_t e = indexIn(from.endLink.crossroad.get(), source.nodes);
        to.startLink.crossroad = s >= 0 ? &nodes[s] : nullptr;
        to.endLink.crossroad = e >= 0 ? &nodes[e] : nullptr;
    }
    for (int32_t k = 0; k < nn; ++k)
    {
        const CrossroadNode& from = source.nodes[k];
        CrossroadNode& to = nodes[k];
        to.copyFrom(from);
        to.links.create(from.links.size(), arena);
        for (int32_t i = 0; i < from.links.size(); ++i)
        {
            const RoadLink* link = from.links[i].get();
            const int32_t r = link ? indexIn(static_cast<const Road*>(link->road()), source.roads) : -1;
            // The link's end (start or end) picks which link of the copied road to point at.
            to.links[i] = r < 0 ? nullptr : link->isStart() ? &roads[r].startLink : &roads[r].endLink;
        }
    }
    for (int32_t x = 0; x < ne; ++x)
    {
        const int32_t k = indexIn(static_cast<const CrossroadNode*>(source.exits[x].node.get()), source.nodes);
        exits[x].node = k >= 0 ? &nodes[k] : nullptr;
        exits[x].angle = source.exits[x].angle.get();
        exits[x].classMask = source.exits[x].classMask.get();
    }
    // The junction's meshes go into a one-entry road map of their own, merged by material.
    if (const JunctionMeshParts* parts = source.meshParts.get())
    {
        NamedMeshSource entry;
        for (const SquarePart& p : *parts) entry.parts.push_back(&p);
        const NamedMeshImage* map = NamedMeshImage::build({entry}, arena);
        meshParts = const_cast<JunctionMeshParts*>(map->partsAt(0));
    }
}

// Tries every cyclic shift j of the crossroad's links against the exits. A shift fits when link
// (s+j)%n matches exit s's class for every s. Its offset is the first heading difference plus the
// mean of the others' wrapped residuals, where the first residual counts as zero. Its error is the
// mean absolute residual. Example: exits at 0 and π with headings 0.1 and π+0.3 give o0=0.1,
// sum=0.2, offset=0.2 and error 0.1. A shift is kept only if it beats the caller's bestError, so
// one error value can be carried across several tables.
bool CrossroadTurnTable::matchOrientation(const CrossroadNode& crossroad, float& bestError, float& outOffset,
                                          int32_t& outShift) const
{
    const int32_t n = crossroad.links.size();
    // No links: nothing to average over.
    if (n != exits.size() || n <= 0) return false;
    std::vector<float> h(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
    {
        const RoadLink* link = crossroad.links[i].get();
        h[static_cast<size_t>(i)] = link ? static_cast<float>(headingOf(link->direction())) : 0.0f;
    }
    bool found = false;
    for (int32_t j = 0; j < n; ++j)
    {
        bool matched = true;
        float o0 = 0.0f, sum = 0.0f;
        for (int32_t s = 0; s < n && matched; ++s)
        {
            const RoadLink* link = crossroad.links[(s + j) % n].get();
            if (!link || !link->matchesClass(exits[s].classMask))
            {
                matched = false;
                break;
            }
            const float hs = h[static_cast<size_t>((s + j) % n)];
            if (s == 0)
                o0 = hs - exits[0].angle;
            else
                sum += wrapPi(hs - exits[s].angle - o0);
        }
        if (!matched) continue;
        const float offset = o0 + sum / static_cast<float>(n);
        float error = 0.0f;
        for (int32_t s = 0; s < n; ++s)
            error += std::fabs(wrapPi(h[static_cast<size_t>((s + j) % n)] - exits[s].angle - offset));
        error /= static_cast<float>(n);
        if (error < bestError)
        {
            bestError = error;
            outOffset = offset;
            outShift = j;
            found = true;
        }
    }
    return found;
}

// Link indices map straight to exit indices, with no shift applied. The piece is the copied road
// whose far end reaches the target exit's node.
const Road* CrossroadTurnTable::turnPiece(const CrossroadNode& crossroad, const RoadLink* fromLink,
                                          const RoadLink* toLink, bool& outReversed) const
{
    const int32_t a = crossroad.indexOfLink(fromLink), b = crossroad.indexOfLink(toLink);
    // A crossroad with more links than the table has exits has no piece for the extra ones.
    if (a < 0 || b < 0 || a >= exits.size() || b >= exits.size()) return nullptr;
    const CrossroadNode* from = exits[a].node.get();
    const CrossroadNode* to = exits[b].node.get();
    if (!from || !to) return nullptr;
    for (int32_t i = 0; i < from->links.size(); ++i)
    {
        const RoadLink* link = from->links[i].get();
        if (link && link->otherCrossroad() == to)
        {
            // If the road ends at the from node, it runs toward it, so it must be reversed to go
            // from 'from' to 'to'.
            outReversed = link->atEnd();
            return link->road();
        }
    }
    return nullptr;
}

// Stores the given pointers as they are; the tables themselves are not copied.
void CrossTurnImage::setTables(const std::vector<CrossroadTurnTable*>& list, misc::ImageArena& arena)
{
    tables.create(static_cast<int32_t>(list.size()), arena);
    for (size_t i = 0; i < list.size(); ++i) tables[static_cast<int32_t>(i)] = list[i];
}

// A table is allocated for every slot, even when the source slot is null; such a slot stays
// default-constructed.
void CrossTurnImage::copyFrom(const CrossTurnImage& source, misc::ImageArena& arena)
{
    tables.create(source.tables.size(), arena);
    for (int32_t i = 0; i < source.tables.size(); ++i)
    {
        CrossroadTurnTable* t = new (arena) CrossroadTurnTable();
        tables[i] = t;
        if (const CrossroadTurnTable* from = source.tables[i].get()) t->copyFrom(*from, arena);
    }
}

// Returns the root inside the mapped file, valid only while the file stays open. It returns null
// when the file will not open (raiseIfUnreadable may throw instead) or when the magic or version
// differ. Every table is validated before the root is returned, and the file is closed before any
// exception is rethrown.
const CrossTurnImage* openCrossTurnImage(const char* fileName, misc::MappedFile& file)
{
    if (!file.open(fileName, true))
    {
        file.raiseIfUnreadable();
        return nullptr;
    }
    try
    {
        CrossTurnImage* root = nullptr;
        file.get(0, root, "CrossTurnImage");
        if (std::memcmp(root->magic, "crt ", 4) != 0 || root->version != CrossTurnImage::kVersion)
        {
            file.close();
            return nullptr;
        }
        roads::RoadImageCheck check(file, "crossroad-turn", fileName);
        const int32_t n = check.array(root->tables, "tables");
        for (int32_t i = 0; i < n; ++i)
            if (const CrossroadTurnTable* t = check.record(root->tables[i], "table")) check.table(*t);
        check.drain();
        return root;
    }
    catch (...)
    {
        file.close();
        throw;
    }
}
