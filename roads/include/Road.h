// Road: one road or rail between two crossroads, its segments, its end links and the items along
// it; RoadLink, one end of a road; RoadItemRef, an item's place on the road.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/RelArray.h"
#include "image/include/RelHeap.h"
#include "image/include/RelPointer.h"
#include "math/Box3.h"
#include "roads/include/RoadPoint.h"
#include "roads/include/RoadSegment.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct CrossroadNode;
struct Road;
struct RoadSceneItem;
struct SquarePart;
struct SquareSpot;
struct SurfaceMaterial;

// One end of one road: 9 bytes of alignment 1.
struct RoadLink
{
    misc::RelPointer<CrossroadNode> crossroad;
    misc::RelPointer<Road> roadLink;
    misc::Packed<uint8_t> atStart;

    RoadLink() : atStart(uint8_t(0)) {}
    RoadLink(const RoadLink&) = delete;
    RoadLink& operator=(const RoadLink&) = delete;

    Road* road() const { return roadLink.get(); }
    bool isStart() const { return atStart.get() != 0; }
    bool atEnd() const { return !isStart(); }
    // Unit horizontal direction in which the road leaves the crossroad; (1000, 0, 0) without road.
    Vector3 direction() const;
    // The road's end point at this link; (1000, 0, 0) without road.
    Vector3 endPosition() const;
    // The road's start or end point; throws an empty text without road.
    RoadPoint roadPoint() const;
    // The link at the road's other end and its crossroad; null without road.
    RoadLink* otherLink() const;
    CrossroadNode* otherCrossroad() const;
    // The road class in the top byte of the attributes equals the mask's.
    bool matchesClass(int32_t mask) const;
    Vector3 crossroadLocation() const;
    Vector3 firstLinkInwardDirection() const;
};
static_assert(sizeof(RoadLink) == 9 && alignof(RoadLink) == 1);

// An item placed along a road: 16 bytes.
struct RoadItemRef
{
    misc::RelPointer<RoadSceneItem> item;
    misc::Packed<int32_t> value;
    misc::Packed<int16_t> segment;
    unsigned char unused[2] = {};
    misc::Packed<float> parameter;

    RoadItemRef() : value(0), segment(int16_t(0)), parameter(0.0f) {}
};
static_assert(sizeof(RoadItemRef) == 16);
static_assert(offsetof(RoadItemRef, segment) == 8 && offsetof(RoadItemRef, parameter) == 12);
MISC_IMAGE_ELEMENT(RoadItemRef, misc::layout::RoadRecord16);

// 102 bytes of alignment 1. Built on the heap it lives in the rel heap and owns its arrays; in an
// image its arrays belong to the image.
struct Road : misc::RelHeapObject
{
    char name[32] = {};
    misc::Packed<float> width;
    RoadLink startLink;
    RoadLink endLink;
    misc::Packed<int32_t> attributes;
    misc::Packed<Box3> bounds;
    misc::Packed<float> startMark;
    misc::RelArray<RoadSegment> segments;
    misc::RelArray<RoadItemRef> items;

    // Header and segment sizes of the packed exchange form.
    static constexpr int32_t packedHeaderSize = 76;
    static constexpr int32_t packedForm = 2;
    static constexpr float stripMaxTurn = 0.5235988f;

    Road();
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // Access.
    int32_t count() const { return segments.size(); }
    // Null for i outside the segments.
    RoadSegment* segment(int32_t i) const;
    float length() const;
    float endMark() const;
    Vector3 startDirection() const;
    Vector3 endDirection() const;
    Vector3 vertex(int32_t i) const;
    RoadPoint startPoint() const { return RoadPoint(this, 0, 0.0f); }
    RoadPoint endPoint() const { return RoadPoint(this, count() > 0 ? count() - 1 : 0, 1.0f); }
    bool sameAttributes(const Road& other) const { return attributes == other.attributes; }
    void setName(const char* text);

    // Lengths and chainage.
    int32_t recomputeLengths();
    void computeBounds();
    void resetMarks();
    void setMarkRange(float m0, float m1);
    void setMarkOffset(float m0);

    // Walks.
    bool pointAtDistance(float d, RoadPoint& out) const;
    bool pointAtMark(float m, RoadPoint& out) const;
    bool positionAtDistance(float d, Vector3& position) const;
    void nearestPoint(const Vector3& p, RoadPoint& out) const;
    float distanceTo(const Vector3& p) const;
    bool isWithin(const Vector3& p) const;
    bool noBit4Between(const RoadPoint& a, const RoadPoint& b) const;
    bool noMask4ABetween(const RoadPoint& a, const RoadPoint& b) const;

    // Changing the whole road.
    void setSegmentFlags(uint32_t value, uint32_t mask);
    void translateAll(const Vector3& v);
    void rotateAll(const Vector3& pivot, float a);
    bool offsetAll(float d);
    void reverseAll();
    void clearSegments();
    void insertSegments(const RoadSegment* list, int32_t n, int32_t at);
    // Copies name, width, attributes and segments; links point at this road, no crossroad.
    void copyFrom(const Road& source, misc::ImageArena* arena);
    Road* cloneSegments() const;
    void removeShortSegments();
    bool stretchEnd(int32_t index, const Vector3& target, float slack, bool includeEnds);

    // Cutting and joining.
    bool extractBetween(const RoadPoint& a, const RoadPoint& b, Road& out) const;
    Road* extractNew(const RoadPoint& a, const RoadPoint& b) const;
    Road* replacePart(const RoadPoint& a, const RoadPoint& b, Road& replacement) const;
    static Road* join(const std::vector<const Road*>& roads, const std::vector<bool>& reversedFlags);
    static Road* newLineRoad(const Vector3& a, const Vector3& b, uint32_t attributes);
    static Road* newSegmentRoad(const RoadSegment& s);
    bool hasNoDefaultSegments() const;
    static bool filletRoads(const Road& a, const Road& b, float radius, RoadSegment& arc, RoadPoint& pointA,
                            RoadPoint& pointB);
    // Not provided: throws its text.
    [[noreturn]] void Approx2d() const;

    // Intersections: hits appended with segment and road set; the list's size.
    int intersectLine(const Vector3& a, const Vector3& b, std::vector<RoadPoint>& hits) const;
    int intersectCircle(const Vector3& c, float r, std::vector<RoadPoint>& hits) const;
    int intersectCircleOffset(float d, const Vector3& c, float r, std::vector<RoadPoint>& hits) const;
    int intersectBox(const Vector3& min, const Vector3& max, std::vector<RoadPoint>& hits) const;

    // Point lists and meshes.
    void approximate(float sag, std::vector<Vector3>& list, float widen, int32_t from, int32_t to, float maxTurn) const;
    // Points that approximate has tested one by one against a chord on this thread: the measure
    // of its work beyond one pass over the pieces.
    static uint64_t approximationPointTests();
    // Meshes with vertices in the frame of a square (its centre at 0, 0).
    SquarePart* buildCentreLine(const SquareSpot& square, float sag, SurfaceMaterial* material,
                                misc::ImageArena& arena) const;
    SquarePart* buildStrip(int32_t from, int32_t to, const SquareSpot& square, float sag, float width, float vScale,
                           float uScale, SurfaceMaterial* material, misc::ImageArena& arena) const;

    // Packed exchange form.
    int32_t packedSize() const { return packedHeaderSize + 88 * count(); }
    bool pack(void* buffer, int32_t size) const;
    // False, with the road unchanged, for a short buffer, a foreign form or a bad count.
    bool unpack(const void* buffer, int32_t size);

private:
    void appendSegment(const RoadSegment& s);
    void setSegmentsFrom(const std::vector<RoadSegment>& list);
};
static_assert(sizeof(Road) == 102 && alignof(Road) == 1);
static_assert(offsetof(Road, width) == 32 && offsetof(Road, startLink) == 36 && offsetof(Road, endLink) == 45 &&
              offsetof(Road, attributes) == 54 && offsetof(Road, bounds) == 58 && offsetof(Road, startMark) == 82 &&
              offsetof(Road, segments) == 86 && offsetof(Road, items) == 94);
MISC_IMAGE_ELEMENT(Road, misc::layout::Road);

// The item reference's place as a road point on the item's road.
RoadPoint itemPoint(const RoadItemRef& ref);
