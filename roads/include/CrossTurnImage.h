// Crossroad turn tables and the "crt " image that collects them: a template network per junction
// kind whose exits are matched against real roads and whose inner roads are the turn pieces.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "landscape/include/lSquare.h"
#include "roads/include/CrossroadNode.h"
#include "roads/include/Road.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One exit of a turn table: 12 bytes.
struct CrossTurnExit
{
    misc::RelPointer<CrossroadNode> node;
    misc::Packed<float> angle;
    misc::Packed<int32_t> classMask;

    CrossTurnExit() : angle(0.0f), classMask(0) {}
};
static_assert(sizeof(CrossTurnExit) == 12 && alignof(CrossTurnExit) == 1);
MISC_IMAGE_ELEMENT(CrossTurnExit, misc::layout::CrossroadTurn);

// The mesh parts of a junction's surface.
using JunctionMeshParts = misc::RelArray<SquarePart>;

// 160 bytes of alignment 1.
struct CrossroadTurnTable
{
    char name[128] = {};
    misc::Packed<int32_t> value;
    misc::RelPointer<JunctionMeshParts> meshParts;
    misc::RelArray<Road> roads;
    misc::RelArray<CrossroadNode> nodes;
    misc::RelArray<CrossTurnExit> exits;

    CrossroadTurnTable() : value(0) {}
    CrossroadTurnTable(const CrossroadTurnTable&) = delete;
    CrossroadTurnTable& operator=(const CrossroadTurnTable&) = delete;

    // Copies the roads into this table, every distinct crossroad they reach into the nodes (in
    // the order first reached), and makes one exit per node sorted by its angle; the count.
    int32_t buildExits(const std::vector<const Road*>& roadMap, misc::ImageArena& arena);
    // Name, value, roads, nodes and exits, every link re-pointed into the copies; the source's
    // mesh parts merged into a one-entry road map in the arena.
    void copyFrom(const CrossroadTurnTable& source, misc::ImageArena& arena);
    // Matches this table's exits against the crossroad's links; see the implementation.
    bool matchOrientation(const CrossroadNode& crossroad, float& bestError, float& outOffset, int32_t& outShift) const;
    // The piece that joins the two links' exits, or null; reversed when it runs from the second
    // exit to the first.
    const Road* turnPiece(const CrossroadNode& crossroad, const RoadLink* fromLink, const RoadLink* toLink,
                          bool& outReversed) const;
};
static_assert(sizeof(CrossroadTurnTable) == 160 && alignof(CrossroadTurnTable) == 1);
static_assert(offsetof(CrossroadTurnTable, value) == 128 && offsetof(CrossroadTurnTable, meshParts) == 132 &&
              offsetof(CrossroadTurnTable, roads) == 136 && offsetof(CrossroadTurnTable, nodes) == 144 &&
              offsetof(CrossroadTurnTable, exits) == 152);

// The root of a "crt " image: 16 bytes.
struct CrossTurnImage
{
    static constexpr int32_t kVersion = 0;

    char magic[4] = {'c', 'r', 't', ' '};
    misc::Packed<int32_t> version;
    misc::RelArray<misc::RelPointer<CrossroadTurnTable>> tables;

    CrossTurnImage() : version(kVersion) {}
    CrossTurnImage(const CrossTurnImage&) = delete;
    CrossTurnImage& operator=(const CrossTurnImage&) = delete;

    void setTables(const std::vector<CrossroadTurnTable*>& list, misc::ImageArena& arena);
    void copyFrom(const CrossTurnImage& source, misc::ImageArena& arena);
};
static_assert(sizeof(CrossTurnImage) == 16);

// Maps the file and checks every record against it. Null when the file cannot be opened or is
// not a "crt " image of version 0; misc::error naming the file when it is damaged.
const CrossTurnImage* openCrossTurnImage(const char* fileName, misc::MappedFile& file);
