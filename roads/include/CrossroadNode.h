// CrossroadNode: a junction of roads, with the links of the roads that meet there sorted by heading.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/RelArray.h"
#include "image/include/RelHeap.h"
#include "image/include/RelPointer.h"
#include "math/Position.h"
#include "roads/include/Road.h"

#include <cstddef>
#include <cstdint>

struct CrossroadTurnTable;
struct RoadSceneItem;

// 80 bytes of alignment 1. Built on the heap it lives in the rel heap and owns its arrays.
struct CrossroadNode : misc::RelHeapObject
{
    // Flag bit that forbids turns for air crossings.
    static constexpr int32_t noAirTurns = 0x10;
    // Squared horizontal radius within which a point belongs to the junction.
    static constexpr float containRadiusSquared = 1369.0f;

    misc::RelPointer<CrossroadTurnTable> turnTable;
    misc::Packed<int32_t> type;
    misc::Packed<int32_t> flags;
    misc::Packed<Position> position;
    misc::Packed<float> turnRotation;
    misc::RelArray<misc::RelPointer<RoadSceneItem>> items;
    misc::RelArray<misc::RelPointer<RoadLink>> links;

    CrossroadNode();
    ~CrossroadNode();
    CrossroadNode(const CrossroadNode&) = delete;
    CrossroadNode& operator=(const CrossroadNode&) = delete;

    Vector3 location() const { return position.get().origin; }
    // Stores the links sorted by the heading in which their roads leave, in the arena (on the rel
    // heap without one), and points each link at this node.
    void setRoads(RoadLink* const* list, int32_t count, misc::ImageArena* arena);
    // Type, flags, position, turn rotation and turn table; the arrays are the caller's.
    void copyFrom(const CrossroadNode& source);
    int32_t indexOfLink(const RoadLink* link) const;
    RoadLink* linkOfRoad(const Road* road) const;
    bool contains(const Vector3& point) const;
    RoadSceneItem* item(int32_t i) const { return items[i].get(); }
};
static_assert(sizeof(CrossroadNode) == 80 && alignof(CrossroadNode) == 1);
static_assert(offsetof(CrossroadNode, type) == 4 && offsetof(CrossroadNode, flags) == 8 &&
              offsetof(CrossroadNode, position) == 12 && offsetof(CrossroadNode, turnRotation) == 60 &&
              offsetof(CrossroadNode, items) == 64 && offsetof(CrossroadNode, links) == 72);
MISC_IMAGE_ELEMENT(CrossroadNode, misc::layout::CrossroadNode);
