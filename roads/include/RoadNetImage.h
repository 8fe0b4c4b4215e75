// The "rn2 " road-network image: roads, crossroads, scene items and a per-square index over them.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "math/Box3.h"
#include "math/Position.h"
#include "math/SquareGrid.h"
#include "roads/include/CrossroadNode.h"
#include "roads/include/Road.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct lSurfaceParts;

// A scene item placed along a road or at a crossroad: 88 bytes.
struct RoadSceneItem
{
    char name[32] = {};
    misc::Packed<Position> placement;
    misc::RelPointer<Road> road;
    misc::RelPointer<CrossroadNode> crossroad;

    RoadSceneItem() : placement(Position()) {}
};
static_assert(sizeof(RoadSceneItem) == 88 && alignof(RoadSceneItem) == 1);
static_assert(offsetof(RoadSceneItem, placement) == 32 && offsetof(RoadSceneItem, road) == 80 &&
              offsetof(RoadSceneItem, crossroad) == 84);
MISC_IMAGE_ELEMENT(RoadSceneItem, misc::layout::RoadSceneItem);

// One bit per segment of a road: 12 bytes.
struct SegmentBitSet
{
    misc::RelArray<uint32_t> words;
    misc::Packed<uint32_t> bitCount;

    SegmentBitSet() : bitCount(0u) {}
    // n bits, all clear, in n / 32 + 1 words.
    void resize(uint32_t n, misc::ImageArena& arena);
    void set(uint32_t i) { words[static_cast<int32_t>(i / 32)] = words[static_cast<int32_t>(i / 32)] | (1u << (i % 32)); }
    // False for bits past the words.
    bool test(uint32_t i) const;
    void copyFrom(const SegmentBitSet& other, misc::ImageArena& arena);
};
static_assert(sizeof(SegmentBitSet) == 12);

// A road touching one square, with the segments that touch it: 48 bytes.
struct SquareRoadEntry
{
    misc::RelPointer<Road> road;
    misc::RelArray<int32_t> segments;
    SegmentBitSet segmentBits;
    misc::Packed<Box3> bounds;

    SquareRoadEntry() : bounds(Box3()) {}
    ~SquareRoadEntry();
    SquareRoadEntry(const SquareRoadEntry&) = delete;
    SquareRoadEntry& operator=(const SquareRoadEntry&) = delete;

    // The box of the listed segments' ends.
    void computeBounds();
};
static_assert(sizeof(SquareRoadEntry) == 48);
static_assert(offsetof(SquareRoadEntry, segments) == 4 && offsetof(SquareRoadEntry, segmentBits) == 12 &&
              offsetof(SquareRoadEntry, bounds) == 24);
MISC_IMAGE_ELEMENT(SquareRoadEntry, misc::layout::RoadSquareEntry);

// Segment filter of the nearest-segment search: true keeps the segment.
using RoadSegmentFilter = bool (*)(const RoadSegment&);

// Everything that touches one terrain square: 20 bytes.
struct SquareCell
{
    misc::Packed<SquareKey> key;
    misc::RelArray<SquareRoadEntry> roads;
    misc::RelArray<misc::RelPointer<CrossroadNode>> crossroads;

    SquareCell() : key(SquareKey()) {}

    // Whether the point lies on a listed segment within its road's width, or at a crossroad of
    // the cell. A road hit fills out (road, segment, parameter 0.5) when out is given.
    bool findRoad(const Vector3& point, RoadPoint* out) const;
    // The road of the nearest listed segment not farther than bestDistance (a tie goes to the
    // later one); bestDistance and segmentOut follow. Null when none.
    const Road* nearestSegment(const Vector3& point, int32_t& segmentOut, float& bestDistance,
                               RoadSegmentFilter filter = nullptr) const;
};
static_assert(sizeof(SquareCell) == 20);
static_assert(offsetof(SquareCell, roads) == 4 && offsetof(SquareCell, crossroads) == 12);

// The root at offset 0: 188 bytes.
struct RoadNetImageHeader
{
    static constexpr int32_t kVersion = 2;

    char magic[4] = {'r', 'n', '2', ' '};
    misc::Packed<int32_t> version;
    misc::Packed<int32_t> kind;
    misc::Packed<SquareKey> lowKey;
    misc::Packed<SquareKey> highKey;
    unsigned char reserved[4] = {};
    misc::RelArray<Road> roads;
    misc::RelArray<CrossroadNode> crossroads;
    misc::RelArray<misc::RelPointer<SquareCell>> squareIndex;
    misc::RelArray<RoadSceneItem> items;
    misc::RelPointer<lSurfaceParts> surfaceParts;
    char name[128] = {};

    // Both keys clear, arrays empty, no surface parts; the name is cut at 128 bytes.
    RoadNetImageHeader(int32_t kind_, const char* name_);
    RoadNetImageHeader(const RoadNetImageHeader&) = delete;
    RoadNetImageHeader& operator=(const RoadNetImageHeader&) = delete;

    // Fills the keys, the square index and its cells in the arena. Call once, when roads,
    // crossroads and items are in place.
    void buildSquareIndex(misc::ImageArena& arena);
    // The index slot of a square, null outside the index.
    const misc::RelPointer<SquareCell>* cellAt(SquareKey key) const;
    const SquareCell* cell(SquareKey key) const;
    // Whether the point lies on a road or at a crossroad of its square.
    bool roadAt(const Vector3& point, RoadPoint* out) const;
    // Crossings of the line a-b with the segments listed in the squares it spans (inside the
    // index); a segment listed in several squares gives its hits once per square.
    int intersectSegment(const Vector3& a, const Vector3& b, std::vector<RoadPoint>& hits) const;
    // Fills a fresh image's roads, crossroads and items from heap-built ones, every link
    // pointed at the copies.
    void copyNetwork(const std::vector<const Road*>& sourceRoads, const std::vector<const RoadSceneItem*>& sourceItems,
                     misc::ImageArena& arena);
    // Merges the road surface of every square (strips, centre lines, junction meshes) into a
    // "sup2" image in the arena and attaches it; none when there is nothing to draw.
    void buildSurfaceParts(misc::ImageArena& outputArena);
};
static_assert(sizeof(RoadNetImageHeader) == 188 && alignof(RoadNetImageHeader) == 1);
static_assert(offsetof(RoadNetImageHeader, kind) == 8 && offsetof(RoadNetImageHeader, lowKey) == 12 &&
              offsetof(RoadNetImageHeader, highKey) == 16 && offsetof(RoadNetImageHeader, roads) == 24 &&
              offsetof(RoadNetImageHeader, crossroads) == 32 && offsetof(RoadNetImageHeader, squareIndex) == 40 &&
              offsetof(RoadNetImageHeader, items) == 48 && offsetof(RoadNetImageHeader, surfaceParts) == 56 &&
              offsetof(RoadNetImageHeader, name) == 60);

// The image's operations go by this name too.
using RoadNetImage = RoadNetImageHeader;

// Maps the file and checks every record of the image against it. Null when the file cannot be
// opened or is not an "rn2 " image of version 2; misc::error naming the file when it is damaged.
// The caller keeps `file` open while the image is used.
const RoadNetImageHeader* openRoadNetImage(const char* fileName, misc::MappedFile& file);
