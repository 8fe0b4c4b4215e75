// Checks of road images read from files: every record lies inside the file, and every link
// between road records lands on a record of the kind it names, at an element boundary of the
// array that holds those records, so that queries may follow links without further tests.
#pragma once

#include "image/include/MappedFile.h"
#include "landscape/include/lImageCheck.h"
#include "landscape/include/lSurfaceParts.h"
#include "roads/include/CrossTurnImage.h"
#include "roads/include/CrossroadNode.h"
#include "roads/include/Road.h"
#include "roads/include/RoadNetImage.h"

#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <vector>

namespace roads
{
// Builds on ImageCheck. The file and name are kept for the embedded surface-parts check, and turn
// tables are queued and checked once each by file offset.
class RoadImageCheck : public landscape::ImageCheck
{
public:
    // A null name is kept as an empty string.
    RoadImageCheck(const misc::MappedFile& file, const char* kind, const char* name)
        : ImageCheck(file.data(), file.size(), kind, name), file_(file), name_(name ? name : "")
    {
    }

    // Where an array's elements lie.
    struct Range
    {
        // File offset of element 0; left 0 for an empty array.
        int64_t first = 0;
        int64_t count = 0;
        // Element size in bytes. It defaults to 1 so an empty default Range still gives a defined
        // modulo in member().
        int64_t size = 1;
    };

    template <class T> Range range(const misc::RelArray<T>& a, const char* what)
    {
        Range r;
        r.count = array(a, what);
        r.first = r.count ? offsetOf(a.begin()) : 0;
        r.size = static_cast<int64_t>(sizeof(T));
        return r;
    }

    // A link to an element of the range, at one of the given offsets inside the element.
    template <class T>
    void member(const misc::RelPointer<T>& link, const Range& r, std::initializer_list<int64_t> inner, bool nullOk,
                const char* what)
    {
        if (!link)
        {
            if (!nullOk) fail(what);
            return;
        }
        const int64_t rel = offsetOf(&link) + link.offset() - r.first;
        if (r.count == 0 || rel < 0 || rel >= r.count * r.size) fail(what);
        for (int64_t at : inner)
            if (rel % r.size == at) return;
        fail(what);
    }

    // Roads, their crossroads and, where the image has them, the scene items.
    void network(const misc::RelArray<Road>& roads, const misc::RelArray<CrossroadNode>& nodes,
                 const misc::RelArray<RoadSceneItem>* items)
    {
        const Range R = range(roads, "roads");
        const Range N = range(nodes, "crossroads");
        // Without items the range is empty, so any non-null item link fails.
        const Range I = items ? range(*items, "scene items") : Range();
        walk(R.count + N.count + I.count);
        for (int64_t i = 0; i < R.count; ++i)
        {
            const Road& road = roads[static_cast<int32_t>(i)];
            array(road.segments, "road segments");
            const int32_t refs = array(road.items, "road items");
            walk(refs);
            for (int32_t k = 0; k < refs; ++k) member(road.items[k].item, I, {0}, true, "road item");
            for (const RoadLink* link : {&road.startLink, &road.endLink})
            {
                member(link->crossroad, N, {0}, true, "road crossroad");
                // A road's own link back to its road record may not be null, and it must land at a
                // record's start.
                member(link->roadLink, R, {0}, false, "road link");
            }
        }
        for (int64_t j = 0; j < N.count; ++j)
        {
            const CrossroadNode& node = nodes[static_cast<int32_t>(j)];
            // Turn tables are only queued here; drain() checks them.
            if (const CrossroadTurnTable* t = record(node.turnTable, "turn table")) table(*t);
            const int32_t n = array(node.items, "crossroad items");
            walk(n);
            for (int32_t k = 0; k < n; ++k) member(node.items[k], I, {0}, true, "crossroad item");
            const int32_t links = array(node.links, "crossroad links");
            walk(links);
            for (int32_t k = 0; k < links; ++k)
                member(node.links[k], R, {offsetof(Road, startLink), offsetof(Road, endLink)}, false, "crossroad link");
        }
        for (int64_t k = 0; k < I.count; ++k)
        {
            const RoadSceneItem& item = (*items)[static_cast<int32_t>(k)];
            member(item.road, R, {0}, true, "item road");
            member(item.crossroad, N, {0}, true, "item crossroad");
        }
    }

    // Queues a turn table; drain() checks it with its template network. Tables reach tables, so
    // they are walked from a list rather than by recursion.
    void table(const CrossroadTurnTable& t)
    {
        // Deduplicating by file offset checks tables shared by several crossroads, or reached in a
        // cycle, only once.
        if (tables_.insert(offsetOf(&t)).second) pending_.push_back(&t);
    }

    // Must be called after the network and square-index checks, since those queue tables. Each
    // checked table may queue more, and the loop runs until none remain.
    void drain()
    {
        while (!pending_.empty())
        {
            const CrossroadTurnTable* t = pending_.back();
            pending_.pop_back();
            checkTable(*t);
        }
    }

private:
    void checkTable(const CrossroadTurnTable& t)
    {
        if (const JunctionMeshParts* parts = record(t.meshParts, "junction mesh parts"))
        {
            const int32_t n = array(*parts, "junction mesh parts");
            walk(n);
            for (int32_t i = 0; i < n; ++i) part((*parts)[i]);
        }
        // The table's own roads and nodes are checked as a network without scene items, and its
        // exits must land on its own nodes.
        network(t.roads, t.nodes, nullptr);
        const Range N = range(t.nodes, "turn table nodes");
        const int32_t exits = array(t.exits, "turn table exits");
        walk(exits);
        for (int32_t i = 0; i < exits; ++i) member(t.exits[i].node, N, {0}, false, "turn table exit");
    }

public:
    // The square index of a road-network image and what its cells reach.
    void squareIndex(const RoadNetImageHeader& image)
    {
        const SquareKey lo = image.lowKey, hi = image.highKey;
        if (hi.x < lo.x || hi.z < lo.z) fail("square index range");
        const int64_t slots = array(image.squareIndex, "square index");
        // The index must hold one slot per square in the key range. Keys from (0,0) to (4,3) need
        // 12 slots.
        if (slots != int64_t(hi.x - lo.x) * (hi.z - lo.z)) fail("square index size");
        walk(slots);
        const Range R = range(image.roads, "roads");
        const Range N = range(image.crossroads, "crossroads");
        std::unordered_set<int64_t> cells;
        for (int32_t s = 0; s < slots; ++s)
        {
            const SquareCell* cell = record(image.squareIndex[s], "square cell");
            // Slots may share a cell, so each cell is checked once by file offset.
            if (!cell || !cells.insert(offsetOf(cell)).second) continue;
            const int32_t entries = array(cell->roads, "square roads");
            walk(entries);
            for (int32_t e = 0; e < entries; ++e)
            {
                const SquareRoadEntry& entry = cell->roads[e];
                member(entry.road, R, {0}, false, "square road");
                const int32_t segmentCount = entry.road->count();
                const int32_t listed = array(entry.segments, "square segments");
                walk(listed);
                for (int32_t k = 0; k < listed; ++k)
                    if (entry.segments[k] < 0 || entry.segments[k] >= segmentCount) fail("square segment");
                const int32_t words = array(entry.segmentBits.words, "segment bits");
                // The bit count must fit the stored words: 3 words allow up to 96 bits.
                if (entry.segmentBits.bitCount > uint64_t(words) * 32) fail("segment bits");
            }
            const int32_t crossings = array(cell->crossroads, "square crossroads");
            walk(crossings);
            for (int32_t k = 0; k < crossings; ++k) member(cell->crossroads[k], N, {0}, false, "square crossroad");
        }
    }

    // A present surface-parts record is handed to lSurfaceParts::check with the same file and
    // name.
    void surfaceParts(const misc::RelPointer<lSurfaceParts>& link)
    {
        if (const lSurfaceParts* parts = record(link, "embedded surface parts"))
            lSurfaceParts::check(*parts, file_, name_);
    }

private:
    // Held by reference, so the mapped file must outlive the checker.
    const misc::MappedFile& file_;
    const char* name_;
    std::unordered_set<int64_t> tables_;
    std::vector<const CrossroadTurnTable*> pending_;
};
} // namespace roads
