// The "rn2 " road-network image: the checked reader, the square index and its queries.
#include "roads/include/RoadNetImage.h"

#include "landscape/include/lGrid.h"
#include "landscape/include/lSurfaceParts.h"
#include "roads/Source/RoadImageCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace
{
// Room for the working cells of the square index build.
constexpr size_t kIndexScratchBytes = 0x2000000;

// A key is inside when lo <= key < hi on both axes, so hi is one past the last square; with lo
// (-2,5) and hi (4,8), x runs -2..3 and z runs 5..7.
bool inIndex(SquareKey key, SquareKey lo, SquareKey hi)
{
    return key.x >= lo.x && key.x < hi.x && key.z >= lo.z && key.z < hi.z;
}

// Working form of one square while the index is built.
struct WorkCell
{
    // Road index -> its segment bits; roads in array order.
    std::map<int32_t, std::vector<uint32_t>> roads;
    // Crossroads whose location falls in this square, in the order the crossroads array lists
    // them.
    std::vector<const CrossroadNode*> crossroads;
};

// Running bounds of the visited keys: low inclusive, high exclusive.
struct KeyBounds
{
    // Until the first visit the bounds are all zero, so a network with no roads and no crossroads
    // yields an index of zero slots.
    bool set = false;
    int32_t lx = 0, lz = 0, hx = 0, hz = 0;

    // High bounds are one past the key; visiting (3,5) and then (-2,7) leaves lx -2, hx 4, lz 5,
    // hz 8.
    void visit(SquareKey k)
    {
        if (!set)
        {
            lx = hx = k.x;
            lz = hz = k.z;
            set = true;
        }
        lx = std::min<int32_t>(lx, k.x);
        lz = std::min<int32_t>(lz, k.z);
        hx = std::max<int32_t>(hx, k.x + 1);
        hz = std::max<int32_t>(hz, k.z + 1);
    }
};
} // namespace

// A reference with no item gives a default RoadPoint. The segment number is narrowed to 16 bits.
RoadPoint itemPoint(const RoadItemRef& ref)
{
    const RoadSceneItem* item = ref.item.get();
    if (!item) return RoadPoint();
    return RoadPoint(item->road.get(), static_cast<uint16_t>(ref.segment.get()), ref.parameter);
}

// Allocates n / 32 + 1 words, so there is always at least one: n 64 gives 3 words and n 0 gives 1.
// Every bit starts clear.
void SegmentBitSet::resize(uint32_t n, misc::ImageArena& arena)
{
    words.clear();
    bitCount = n;
    words.create(static_cast<int32_t>(n / 32 + 1), arena);
    for (auto& w : words) w = 0u;
}

// Bits past the last allocated word read as clear instead of indexing out of range. Bits past
// bitCount but inside the last word read whatever is stored there.
bool SegmentBitSet::test(uint32_t i) const
{
    const uint32_t w = i / 32;
    if (w >= static_cast<uint32_t>(std::max(words.size(), 0))) return false;
    return (words[static_cast<int32_t>(w)] >> (i % 32)) & 1u;
}

// Replaces this set's words with a copy of the other set's words, allocated from the arena.
void SegmentBitSet::copyFrom(const SegmentBitSet& other, misc::ImageArena& arena)
{
    words.clear();
    bitCount = other.bitCount.get();
    words.assign(other.words, arena);
}

SquareRoadEntry::~SquareRoadEntry() = default;

// The box is only grown by what each listed segment's bounds adds. An entry without a road, or
// without segments, keeps a default Box3.
void SquareRoadEntry::computeBounds()
{
    Box3 box;
    const Road* r = road.get();
    for (int32_t i = 0; r && i < segments.size(); ++i)
        if (const RoadSegment* s = r->segment(segments[i])) s->bounds(box);
    bounds = box;
}

// The first road segment lying within the road's width answers the query. out then gets the fixed
// parameter 0.5, not a measured position. A hit on a crossroad alone returns true and leaves out
// untouched.
bool SquareCell::findRoad(const Vector3& point, RoadPoint* out) const
{
    for (const SquareRoadEntry& entry : roads)
    {
        const Road* road = entry.road.get();
        if (!road) continue;
        const float width = road->width;
        // The stored box holds only the segments' ends: points within the width beside them,
        // and on the bulge of an arc, lie outside it.
        Box3 box = entry.bounds;
        for (int32_t k = 0; k < entry.segments.size(); ++k)
            if (const RoadSegment* s = road->segment(entry.segments[k]); s && s->isArc()) box.merge(s->coverBox());
        // The box grows by the absolute width, so a negative width still widens it in x and z. y
        // is left unchanged because containsXZ ignores it.
        const float grow = std::fabs(width);
        box.min.x -= grow;
        box.min.z -= grow;
        box.max.x += grow;
        box.max.z += grow;
        if (!box.containsXZ(point)) continue;
        for (int32_t k = 0; k < entry.segments.size(); ++k)
        {
            const RoadSegment* s = road->segment(entry.segments[k]);
            if (!s || !s->isWithin(point, width)) continue;
            if (out) *out = RoadPoint(road, entry.segments[k], 0.5f);
            return true;
        }
    }
    for (const auto& link : crossroads)
        if (const CrossroadNode* c = link.get(); c && c->contains(point)) return true;
    return false;
}

// bestDistance is both the limit and the result. A caller can pass the distance found in an
// earlier cell, and this cell then only reports segments at that distance or nearer. Ties go to
// the later segment because the comparison is <=. Null means nothing here improved, and in that
// case segmentOut is left unchanged.
const Road* SquareCell::nearestSegment(const Vector3& point, int32_t& segmentOut, float& bestDistance,
                                       RoadSegmentFilter filter) const
{
    const Road* best = nullptr;
    for (const SquareRoadEntry& entry : roads)
    {
        const Road* road = entry.road.get();
        if (!road) continue;
        for (int32_t k = 0; k < entry.segments.size(); ++k)
        {
            const RoadSegment* s = road->segment(entry.segments[k]);
            if (!s || (filter && !filter(*s))) continue;
            const float d = s->distanceTo(point);
            if (d <= bestDistance)
            {
                bestDistance = d;
                segmentOut = entry.segments[k];
                best = road;
            }
        }
    }
    return best;
}

// The name field is zero-filled first, then gets at most sizeof name bytes of name_. A null name_
// leaves the field all zeros.
RoadNetImageHeader::RoadNetImageHeader(int32_t kind_, const char* name_)
    : version(kVersion), kind(kind_), lowKey(SquareKey()), highKey(SquareKey())
{
    std::memset(name, 0, sizeof name);
    if (name_) std::memcpy(name, name_, strnlen(name_, sizeof name));
}

// Slots are laid out by x and then z. With lo (-2,5) and hi (4,8) each x has 3 slots, so key (0,6)
// lands at 2 * 3 + 1 = 7.
const misc::RelPointer<SquareCell>* RoadNetImageHeader::cellAt(SquareKey key) const
{
    const SquareKey lo = lowKey, hi = highKey;
    if (!inIndex(key, lo, hi)) return nullptr;
    return &squareIndex[(key.x - lo.x) * (hi.z - lo.z) + (key.z - lo.z)];
}

const SquareCell* RoadNetImageHeader::cell(SquareKey key) const
{
    const misc::RelPointer<SquareCell>* slot = cellAt(key);
    return slot ? slot->get() : nullptr;
}

// Looks only in the one square holding the point. findRoad's grown boxes do not reach into
// neighbouring squares.
bool RoadNetImageHeader::roadAt(const Vector3& point, RoadPoint* out) const
{
    const SquareCell* c = cell(worldToSquare(point.x, point.z));
    return c && c->findRoad(point, out);
}

// Every square in the rectangle spanned by the two endpoints is scanned, not only the squares the
// line passes through. A segment listed in several of those squares is tested in each one, and
// each test appends its hits.
int RoadNetImageHeader::intersectSegment(const Vector3& a, const Vector3& b, std::vector<RoadPoint>& hits) const
{
    hits.clear();
    hits.reserve(100);
    // Uncut indices: a point beyond the grid is not carried to the far side of it.
    const int32_t ax = squareIndexAt(a.x, gridOriginX), bx = squareIndexAt(b.x, gridOriginX);
    const int32_t az = squareIndexAt(a.z, gridOriginZ), bz = squareIndexAt(b.z, gridOriginZ);
    const SquareKey lo = lowKey, hi = highKey;
    // Only squares inside the index can hold anything.
    const int32_t x0 = std::max<int32_t>(std::min(ax, bx), lo.x), x1 = std::min<int32_t>(std::max(ax, bx), hi.x - 1);
    const int32_t z0 = std::max<int32_t>(std::min(az, bz), lo.z), z1 = std::min<int32_t>(std::max(az, bz), hi.z - 1);
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t z = z0; z <= z1; ++z)
        {
            const SquareCell* c = cell(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z)));
            if (!c) continue;
            for (const SquareRoadEntry& entry : c->roads)
            {
                const Road* road = entry.road.get();
                for (int32_t k = 0; road && k < entry.segments.size(); ++k)
                {
                    const RoadSegment* s = road->segment(entry.segments[k]);
                    if (!s) continue;
                    RoadPoint found[2];
                    const int n = s->intersectLine(a, b, found);
                    for (int i = 0; i < n; ++i)
                    {
                        // intersectLine fills in where on the segment each hit lies; the segment
                        // number and road are set here from the entry.
                        found[i].segment = entry.segments[k];
                        found[i].road = road;
                        hits.push_back(found[i]);
                    }
                }
            }
        }
    return static_cast<int>(hits.size());
}

// The index is built in two passes. The first collects segment bits and crossroads per square in
// ordered working cells, charging each allocation against the scratch limit. The second checks the
// key bounds and then builds the dense index covering the whole visited rectangle. It fills only
// the squares that were touched, creating each one's SquareCell and entries in the arena.
void RoadNetImageHeader::buildSquareIndex(misc::ImageArena& arena)
{
    std::map<std::pair<int16_t, int16_t>, WorkCell> work;
    KeyBounds bounds;
    // The working cells are held to the room of the scratch the index is collected in: a segment
    // spanning a vast rectangle of squares raises the error instead of exhausting memory.
    size_t scratch = 0;
    auto charge = [&](size_t bytes) {
        scratch += bytes;
        if (scratch > kIndexScratchBytes)
            throw misc::error("road network %.128s: the square index needs more than %zu bytes of scratch", name,
                              kIndexScratchBytes);
    };
    auto workCell = [&](SquareKey k) -> WorkCell& {
        bounds.visit(k);
        auto [it, added] = work.try_emplace({k.x, k.z});
        // Only a square seen for the first time is charged, so repeated visits cost nothing more.
        if (added) charge(sizeof(WorkCell) + sizeof(SquareCell));
        return it->second;
    };
    for (int32_t i = 0; i < roads.size(); ++i)
    {
        const Road& road = roads[i];
        const uint32_t n = static_cast<uint32_t>(road.count());
        for (uint32_t j = 0; j < n; ++j)
        {
            const RoadSegment& s = road.segments[static_cast<int32_t>(j)];
            // An arc is listed in every square its bulge may reach, not only between its ends.
            const Box3 cover = s.coverBox();
            // Loops run from the smaller to the larger key on each axis, so the square range does
            // not depend on the order of the two corners.
            const SquareKey ka = worldToSquare(cover.min.x, cover.min.z), kb = worldToSquare(cover.max.x, cover.max.z);
            for (int32_t x = std::min(ka.x, kb.x); x <= std::max(ka.x, kb.x); ++x)
                for (int32_t z = std::min(ka.z, kb.z); z <= std::max(ka.z, kb.z); ++z)
                {
                    // The first time road i reaches this square, operator[] creates an empty bit
                    // vector for it, and that vector is sized and charged just below.
                    std::vector<uint32_t>& bits = workCell(SquareKey(static_cast<int16_t>(x), static_cast<int16_t>(z))).roads[i];
                    if (bits.empty())
                    {
                        charge(sizeof(SquareRoadEntry) + sizeof(uint32_t) * (n / 32 + 1));
                        bits.assign(n / 32 + 1, 0u);
                    }
                    // Segment j sets bit j % 32 of word j / 32; for example, segment 37 sets bit 5
                    // of word 1.
                    bits[j / 32] |= 1u << (j % 32);
                }
        }
    }
    for (int32_t i = 0; i < crossroads.size(); ++i)
    {
        const Vector3 at = crossroads[i].location();
        // A crossroad is listed only in the square of its location, whatever its extent.
        workCell(worldToSquare(at.x, at.z)).crossroads.push_back(&crossroads[i]);
        charge(sizeof(void*));
    }
    // hx and hz are exclusive, so a key of INT16_MAX pushes them to INT16_MAX + 1, and the high
    // key could not be stored in 16 bits.
    if (bounds.hx > INT16_MAX || bounds.hz > INT16_MAX)
        throw misc::error("road network %.128s reaches past the square grid", name);
    // Far-apart squares make a dense index beyond what an image can count.
    const int64_t slots = int64_t(bounds.hx - bounds.lx) * (bounds.hz - bounds.lz);
    if (slots > INT32_MAX)
        throw misc::error("road network %.128s: a square index of %lld squares is too large", name,
                          static_cast<long long>(slots));

    const SquareKey lo(static_cast<int16_t>(bounds.lx), static_cast<int16_t>(bounds.lz));
    const SquareKey hi(static_cast<int16_t>(bounds.hx), static_cast<int16_t>(bounds.hz));
    squareIndex.clear();
    squareIndex.create(static_cast<int32_t>(slots), arena);
    lowKey = lo;
    highKey = hi;
    for (auto& [xz, w] : work)
    {
        const SquareKey key(xz.first, xz.second);
        SquareCell* c = new (arena) SquareCell();
        // The slot offset is the same one cellAt computes, so lookups find exactly the cells
        // placed here.
        squareIndex[(key.x - lo.x) * (hi.z - lo.z) + (key.z - lo.z)] = c;
        c->key = key;
        c->roads.create(static_cast<int32_t>(w.roads.size()), arena);
        int32_t e = 0;
        for (auto& [roadIndex, bits] : w.roads)
        {
            SquareRoadEntry& entry = c->roads[e++];
            Road& road = roads[roadIndex];
            entry.road = &road;
            entry.segmentBits.bitCount = static_cast<uint32_t>(road.count());
            entry.segmentBits.words.assign(bits.begin(), bits.end(), arena);
            std::vector<int32_t> listed;
            for (int32_t j = 0; j < road.count(); ++j)
                if (bits[static_cast<size_t>(j / 32)] & (1u << (j % 32))) listed.push_back(j);
            entry.segments.assign(listed.begin(), listed.end(), arena);
            entry.computeBounds();
        }
        c->crossroads.create(static_cast<int32_t>(w.crossroads.size()), arena);
        for (size_t k = 0; k < w.crossroads.size(); ++k)
            c->crossroads[static_cast<int32_t>(k)] = const_cast<CrossroadNode*>(w.crossroads[k]);
    }
}

// The copy is made in a fixed order. Items come first, then roads, then crossroads, whose links
// and items map through the first two. The roads' crossroad links and item references come last
// and need all three maps. Pointers to anything outside the source lists become null.
void RoadNetImageHeader::copyNetwork(const std::vector<const Road*>& sourceRoads,
                                     const std::vector<const RoadSceneItem*>& sourceItems, misc::ImageArena& arena)
{
    std::unordered_map<const RoadSceneItem*, RoadSceneItem*> itemOf;
    items.create(static_cast<int32_t>(sourceItems.size()), arena);
    for (size_t i = 0; i < sourceItems.size(); ++i)
    {
        RoadSceneItem& copy = items[static_cast<int32_t>(i)];
        // The whole name field is copied, including any bytes after a terminator.
        std::memcpy(copy.name, sourceItems[i]->name, sizeof copy.name);
        copy.placement = sourceItems[i]->placement.get();
        itemOf[sourceItems[i]] = &copy;
    }
    auto mapItem = [&](const RoadSceneItem* source) -> RoadSceneItem* {
        auto it = itemOf.find(source);
        return it == itemOf.end() ? nullptr : it->second;
    };

    std::unordered_map<const Road*, Road*> roadOf;
    roads.create(static_cast<int32_t>(sourceRoads.size()), arena);
    for (size_t i = 0; i < sourceRoads.size(); ++i)
    {
        Road& copy = roads[static_cast<int32_t>(i)];
        copy.copyFrom(*sourceRoads[i], &arena);
        roadOf[sourceRoads[i]] = &copy;
    }
    auto mapLink = [&](const RoadLink* source) -> RoadLink* {
        // A null link, or one whose road is not among the source roads, maps to null. Otherwise
        // the copy's start or end link is chosen to match the source.
        auto it = source ? roadOf.find(source->road()) : roadOf.end();
        if (it == roadOf.end()) return nullptr;
        return source->isStart() ? &it->second->startLink : &it->second->endLink;
    };

    // Crossroads in the order the roads first reach them, so the bytes never depend on addresses.
    std::vector<const CrossroadNode*> reached;
    std::unordered_map<const CrossroadNode*, CrossroadNode*> crossroadOf;
    for (const Road* r : sourceRoads)
        for (const RoadLink* link : {&r->startLink, &r->endLink})
            if (const CrossroadNode* c = link->crossroad.get(); c && crossroadOf.emplace(c, nullptr).second)
                reached.push_back(c);
    crossroads.create(static_cast<int32_t>(reached.size()), arena);
    for (size_t k = 0; k < reached.size(); ++k)
    {
        const CrossroadNode& source = *reached[k];
        CrossroadNode& copy = crossroads[static_cast<int32_t>(k)];
        crossroadOf[&source] = &copy;
        copy.copyFrom(source);
        copy.links.create(source.links.size(), arena);
        for (int32_t i = 0; i < source.links.size(); ++i) copy.links[i] = mapLink(source.links[i].get());
        copy.items.create(source.items.size(), arena);
        for (int32_t i = 0; i < source.items.size(); ++i)
        {
            RoadSceneItem* item = mapItem(source.items[i].get());
            copy.items[i] = item;
            // Each copied item gets back-pointers to the crossroad that lists it. The road
            // back-pointer set further down can coexist with this one.
            if (item) item->crossroad = &copy;
        }
    }

    for (size_t i = 0; i < sourceRoads.size(); ++i)
    {
        const Road& source = *sourceRoads[i];
        Road& copy = roads[static_cast<int32_t>(i)];
        // Every crossroad met here was added to crossroadOf by the reach pass, since both passes
        // read the same links.
        copy.startLink.crossroad = source.startLink.crossroad ? crossroadOf[source.startLink.crossroad.get()] : nullptr;
        copy.endLink.crossroad = source.endLink.crossroad ? crossroadOf[source.endLink.crossroad.get()] : nullptr;
        copy.items.create(source.items.size(), arena);
        for (int32_t k = 0; k < source.items.size(); ++k)
        {
            const RoadItemRef& from = source.items[k];
            RoadItemRef& to = copy.items[k];
            RoadSceneItem* item = mapItem(from.item.get());
            to.item = item;
            to.value = from.value.get();
            to.segment = from.segment.get();
            to.parameter = from.parameter.get();
            if (item) item->road = &copy;
        }
    }
}

// If the file cannot be opened, raiseIfUnreadable decides whether to throw. Otherwise null comes
// back, as it also does, after closing the file, for a wrong magic or version. Any failure in the
// structural checks closes the file and propagates.
const RoadNetImageHeader* openRoadNetImage(const char* fileName, misc::MappedFile& file)
{
    if (!file.open(fileName, true))
    {
        file.raiseIfUnreadable();
        return nullptr;
    }
    try
    {
        RoadNetImageHeader* root = nullptr;
        file.get(0, root, "RoadNetImageHeader");
        if (std::memcmp(root->magic, "rn2 ", 4) != 0 || root->version != RoadNetImageHeader::kVersion)
        {
            file.close();
            return nullptr;
        }
        roads::RoadImageCheck check(file, "road-network", fileName);
        check.network(root->roads, root->crossroads, &root->items);
        check.squareIndex(*root);
        check.surfaceParts(root->surfaceParts);
        check.drain();
        return root;
    }
    catch (...)
    {
        file.close();
        throw;
    }
}
