// CrossroadNode and RoadLink: junctions, the roads' ends that meet there, and their order by heading.
#include "roads/include/CrossroadNode.h"

#include <algorithm>
#include <vector>

namespace
{
// The sentinel for a link with no road: its length of 1000 cannot be mistaken for a normalized
// direction.
const Vector3 kNoRoad(1000.0f, 0.0f, 0.0f);
}

// Points from the crossroad into the road: at the start, the road's start direction; at the end,
// the negated end direction. The vector is flattened onto XZ and normalized, so headings compare
// in the ground plane.
Vector3 RoadLink::direction() const
{
    const Road* r = road();
    if (!r) return kNoRoad;
    Vector3 d = isStart() ? r->startDirection() : -r->endDirection();
    d.y = 0.0f;
    return d.normalize();
}

Vector3 RoadLink::endPosition() const
{
    const Road* r = road();
    if (!r) return kNoRoad;
    // A road with count() segments has count()+1 vertices, so the last vertex has index count().
    return isStart() ? r->vertex(0) : r->vertex(r->count());
}

RoadPoint RoadLink::roadPoint() const
{
    const Road* r = road();
    // With no road, this throws a string literal, which callers must catch as const char*.
    if (!r) throw "";
    return isStart() ? r->startPoint() : r->endPoint();
}

RoadLink* RoadLink::otherLink() const
{
    Road* r = road();
    if (!r) return nullptr;
    return isStart() ? &r->endLink : &r->startLink;
}

CrossroadNode* RoadLink::otherCrossroad() const
{
    const RoadLink* other = otherLink();
    return other ? other->crossroad.get() : nullptr;
}

// Only the top 8 bits are compared. For example, mask 0x01000000 matches attributes 0x01ABCDEF but
// not 0x02ABCDEF.
bool RoadLink::matchesClass(int32_t mask) const
{
    const Road* r = road();
    return r && (static_cast<uint32_t>(mask) & 0xFF000000u) == (static_cast<uint32_t>(r->attributes.get()) & 0xFF000000u);
}

Vector3 RoadLink::crossroadLocation() const
{
    const CrossroadNode* c = crossroad.get();
    return c ? c->location() : Vector3();
}

// The negated first-link direction points along that road toward the crossroad.
Vector3 RoadLink::firstLinkInwardDirection() const
{
    const CrossroadNode* c = crossroad.get();
    if (!c || c->links.size() <= 0 || !c->links[0]) return Vector3();
    return -c->links[0]->direction();
}

CrossroadNode::CrossroadNode() : type(0), flags(0), position(Position()), turnRotation(0.0f) {}

CrossroadNode::~CrossroadNode() = default;

// Null entries are skipped, and the rest are sorted by heading in [0, 2π), ties keeping list
// order. The old link array is dropped, a new one is made in the arena or on the heap, and each
// link's crossroad is set back to this node. An empty or null list leaves no links.
void CrossroadNode::setRoads(RoadLink* const* list, int32_t count, misc::ImageArena* arena)
{
    struct Entry
    {
        RoadLink* link;
        float heading;
    };
    std::vector<Entry> sorted;
    for (int32_t i = 0; list && i < count; ++i)
        if (list[i])
            sorted.push_back({list[i], wrapAngle(static_cast<float>(headingOf(list[i]->direction())), roadTwoPiF, 0.0f)});
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.heading < b.heading; });
    links.clear();
    const int32_t n = static_cast<int32_t>(sorted.size());
    if (n > 0)
    {
        if (arena)
            links.create(n, *arena);
        else
            links.createOnHeap(n);
    }
    for (int32_t i = 0; i < n; ++i)
    {
        links[i] = sorted[static_cast<size_t>(i)].link;
        sorted[static_cast<size_t>(i)].link->crossroad = this;
    }
}

void CrossroadNode::copyFrom(const CrossroadNode& source)
{
    type = source.type.get();
    flags = source.flags.get();
    position = source.position.get();
    turnRotation = source.turnRotation.get();
    // The turn table pointer is shared, not copied, and links are not copied; callers such as
    // buildExits set them afterwards.
    turnTable = source.turnTable;
}

int32_t CrossroadNode::indexOfLink(const RoadLink* link) const
{
    for (int32_t i = 0; i < links.size(); ++i)
        if (links[i].get() == link) return i;
    return -1;
}

RoadLink* CrossroadNode::linkOfRoad(const Road* road) const
{
    for (int32_t i = 0; i < links.size(); ++i)
        if (RoadLink* l = links[i].get(); l && l->road() == road) return l;
    return nullptr;
}

// Containment is tested in the ground plane only, so height does not matter.
bool CrossroadNode::contains(const Vector3& point) const
{
    return distanceXZSquared(location(), point) < containRadiusSquared;
}
