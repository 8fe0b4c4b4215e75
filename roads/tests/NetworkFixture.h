// Small road-network images built in code, as the road import builds them, for the tests.
#pragma once

#include "image/include/ImageArena.h"
#include "landscape/include/lSurfaceParts.h"
#include "platform/win32/paths.h"
#include "roads/include/CrossTurnImage.h"
#include "roads/include/CrossroadNode.h"
#include "roads/include/RoadNetImage.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fixture
{
// One road as buildNetwork writes it: the segments are copied as given, width and attributes go
// into the Road unchanged, and startCrossroad and endCrossroad are indices into
// NetworkSpec::crossroads, with -1 leaving that end unjoined.
struct RoadSpec
{
    std::vector<RoadSegment> segments;
    float width = 5.0f;
    int startCrossroad = -1;
    int endCrossroad = -1;
    int32_t attributes = 0;
};

// An item of the image. Road and crossroad are indices into the spec's lists, and an item may name
// both, one or neither. Segment and parameter reach the image only through the road's item
// reference, so they go unused when road is -1; there, segment is narrowed to 16 bits.
struct ItemSpec
{
    const char* name;
    int road = -1;        // index of its road, or -1
    int crossroad = -1;   // index of its crossroad, or -1
    int segment = 0;
    float parameter = 0.5f;
};

struct NetworkSpec
{
    int32_t kind = 0;
    std::vector<RoadSpec> roads;
    std::vector<Vector3> crossroads;
    std::vector<ItemSpec> items;
    // Crossroads given a turn table, with the turns it allows as pairs of link places (in the
    // crossroad's sorted order): a template road joins the two exits of each pair.
    std::vector<std::pair<int, std::vector<std::pair<int, int>>>> turns;
    // An empty lSurfaceParts record. When buildSurface is also set, this record is attached first,
    // before buildSurfaceParts runs.
    bool embedSurfaceParts = false;
    // Runs the road surface build before the image is written.
    bool buildSurface = false;
};

// Builds the image in an arena that writes `path`; the arena's error passes through. `edit` sees
// the finished image before it is written, for values a NetworkSpec cannot hold (damaged lengths).
inline void buildNetwork(const std::string& path, const NetworkSpec& spec, size_t arenaBytes = 1 << 24,
                         const std::function<void(RoadNetImageHeader&)>& edit = {})
{
    misc::ImageArena arena(4);
    arena.open(path.c_str(), arenaBytes);
    auto* image = new (arena) RoadNetImageHeader(spec.kind, "test network");
    // All three arrays are created at their final size before any record is filled, so the
    // addresses of roads, links and items taken below stay valid for the rest of the build.
    image->roads.create(static_cast<int32_t>(spec.roads.size()), arena);
    image->crossroads.create(static_cast<int32_t>(spec.crossroads.size()), arena);
    image->items.create(static_cast<int32_t>(spec.items.size()), arena);
    for (size_t i = 0; i < spec.roads.size(); ++i)
    {
        Road& r = image->roads[static_cast<int32_t>(i)];
        const RoadSpec& s = spec.roads[i];
        r.setName(("road " + std::to_string(i)).c_str());
        r.width = s.width;
        r.attributes = s.attributes;
        r.segments.assign(s.segments.begin(), s.segments.end(), arena);
        r.recomputeLengths();
        r.computeBounds();
        r.resetMarks();
    }
    for (size_t c = 0; c < spec.crossroads.size(); ++c)
    {
        CrossroadNode& node = image->crossroads[static_cast<int32_t>(c)];
        Position p;
        p.origin = spec.crossroads[c];
        node.position = p;
        // The type is the crossroad's index plus one: crossroad 0 gets type 1, crossroad 2 gets
        // type 3.
        node.type = static_cast<int32_t>(c) + 1;
        std::vector<RoadLink*> links;
        // Each road whose start or end names this crossroad adds that link. A road with both ends
        // here adds both, start first, so setRoads receives the links in road order.
        for (size_t i = 0; i < spec.roads.size(); ++i)
        {
            Road& r = image->roads[static_cast<int32_t>(i)];
            if (spec.roads[i].startCrossroad == static_cast<int>(c)) links.push_back(&r.startLink);
            if (spec.roads[i].endCrossroad == static_cast<int>(c)) links.push_back(&r.endLink);
        }
        node.setRoads(links.data(), static_cast<int32_t>(links.size()), &arena);
    }
    for (const auto& [c, pairs] : spec.turns)
    {
        CrossroadNode& node = image->crossroads[c];
        // The table has one node and one exit per link of the crossroad. A pair's link places
        // index ending without a check, so they must be below this count.
        const int32_t exits = node.links.size();
        auto* table = new (arena) CrossroadTurnTable();
        table->nodes.create(exits, arena);
        table->roads.create(static_cast<int32_t>(pairs.size()), arena);
        table->exits.create(exits, arena);
        std::vector<std::vector<RoadLink*>> ending(static_cast<size_t>(exits));
        // Point of exit k, apart from the real crossroad: k = 0 gives (0, 0, 0), k = 1 gives (10,
        // 0, 5) and k = 2 gives (20, 0, 0), so odd exits sit 5 off the line of even ones.
        const auto at = [](int k) { return Vector3(10.0f * static_cast<float>(k), 0.0f, 5.0f * static_cast<float>(k % 2)); };
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            Road& r = table->roads[static_cast<int32_t>(i)];
            // Each pair becomes one straight piece with cleared flags, running from the first
            // exit's point to the second's. Its start link is listed for the first exit node and
            // its end link for the second.
            const RoadSegment piece(at(pairs[i].first), at(pairs[i].second));
            r.segments.assign(&piece, &piece + 1, arena);
            r.segments[0].flags = 0u;
            r.recomputeLengths();
            r.computeBounds();
            ending[static_cast<size_t>(pairs[i].first)].push_back(&r.startLink);
            ending[static_cast<size_t>(pairs[i].second)].push_back(&r.endLink);
        }
        for (int32_t k = 0; k < exits; ++k)
        {
            Position p;
            p.origin = at(k);
            table->nodes[k].position = p;
            std::vector<RoadLink*>& list = ending[static_cast<size_t>(k)];
            // An exit that no pair uses gets its position but no setRoads call, which leaves that
            // node without links.
            if (!list.empty()) table->nodes[k].setRoads(list.data(), static_cast<int32_t>(list.size()), &arena);
            table->exits[k].node = &table->nodes[k];
        }
        node.turnTable = table;
    }
    // Item indices are grouped per road and per crossroad first, because each road's and each
    // crossroad's item array is created once, at its final size.
    std::vector<std::vector<int>> itemsOfRoad(spec.roads.size()), itemsOfCrossroad(spec.crossroads.size());
    for (size_t k = 0; k < spec.items.size(); ++k)
    {
        RoadSceneItem& item = image->items[static_cast<int32_t>(k)];
        const ItemSpec& s = spec.items[k];
        std::strncpy(item.name, s.name, sizeof item.name - 1);
        Position p;
        // Placement depends only on the item's index: item 0 sits at (0, 0, 5) and item 2 at (20,
        // 0, 5), whatever road it is on.
        p.origin = Vector3(static_cast<float>(k) * 10.0f, 0.0f, 5.0f);
        item.placement = p;
        if (s.road >= 0)
        {
            item.road = &image->roads[s.road];
            itemsOfRoad[static_cast<size_t>(s.road)].push_back(static_cast<int>(k));
        }
        if (s.crossroad >= 0)
        {
            item.crossroad = &image->crossroads[s.crossroad];
            itemsOfCrossroad[static_cast<size_t>(s.crossroad)].push_back(static_cast<int>(k));
        }
    }
    for (size_t i = 0; i < spec.roads.size(); ++i)
    {
        Road& r = image->roads[static_cast<int32_t>(i)];
        r.items.create(static_cast<int32_t>(itemsOfRoad[i].size()), arena);
        for (size_t k = 0; k < itemsOfRoad[i].size(); ++k)
        {
            const ItemSpec& s = spec.items[static_cast<size_t>(itemsOfRoad[i][k])];
            RoadItemRef& ref = r.items[static_cast<int32_t>(k)];
            ref.item = &image->items[itemsOfRoad[i][k]];
            ref.segment = static_cast<int16_t>(s.segment);
            ref.parameter = s.parameter;
        }
    }
    for (size_t c = 0; c < spec.crossroads.size(); ++c)
    {
        CrossroadNode& node = image->crossroads[static_cast<int32_t>(c)];
        node.items.create(static_cast<int32_t>(itemsOfCrossroad[c].size()), arena);
        for (size_t k = 0; k < itemsOfCrossroad[c].size(); ++k)
            node.items[static_cast<int32_t>(k)] = &image->items[itemsOfCrossroad[c][k]];
    }
    // The square index is built once every road, crossroad and item is in place. edit runs after
    // the surface steps, so nothing built here sees its changes, and writeFile follows it.
    image->buildSquareIndex(arena);
    if (spec.embedSurfaceParts) image->surfaceParts = new (arena) lSurfaceParts();
    if (spec.buildSurface) image->buildSurfaceParts(arena);
    if (edit) edit(*image);
    arena.writeFile();
}

inline std::string readBytes(const std::string& path)
{
    std::string bytes;
    platform::readWholeFile(path, bytes);
    return bytes;
}

// The image of `spec` as written to `path`.
inline std::string networkBytes(const std::string& path, const NetworkSpec& spec)
{
    buildNetwork(path, spec);
    return readBytes(path);
}

// A road of straight segments through the points, between two crossroads (-1 for none).
inline RoadSpec roadThrough(const std::vector<Vector3>& points, int from, int to, uint32_t flags = 0u)
{
    RoadSpec r;
    // n points give n - 1 straight segments, so fewer than two points give a road without
    // segments. Every segment's flags are replaced by flags, which defaults to 0 instead of the
    // constructor's 0xFAC.
    for (size_t i = 0; i + 1 < points.size(); ++i) r.segments.emplace_back(points[i], points[i + 1]);
    for (RoadSegment& s : r.segments) s.flags = flags;
    r.startCrossroad = from;
    r.endCrossroad = to;
    return r;
}

// A default-constructed segment made into an arc by setArc, with the arguments reordered to
// setArc's (start, end, centre, radius, reversed) order.
inline RoadSegment arcSegment(float sa, float ea, float r, const Vector3& c, bool reversed = false)
{
    RoadSegment s;
    s.setArc(sa, ea, c, r, reversed);
    return s;
}

// Three roads meeting at a crossroad at (25000, 0, 0): west (a straight road with two items),
// north (a line then an arc) and south-east; one item at the crossroad.
inline NetworkSpec junction()
{
    NetworkSpec spec;
    RoadSpec west;
    west.segments = {RoadSegment(Vector3(0, 0, 0), Vector3(25000, 0, 0))};
    west.endCrossroad = 0;
    west.attributes = 0x01000000;
    RoadSpec north;
    north.segments = {RoadSegment(Vector3(25000, 0, 0), Vector3(25000, 0, 3000)),
                      arcSegment(4.712389f, 0.0f, 1000.0f, Vector3(26000, 0, 3000))};
    north.startCrossroad = 0;
    north.width = 8.0f;
    RoadSpec south;
    south.segments = {RoadSegment(Vector3(25000, 0, 0), Vector3(27000, 0, -2000))};
    south.startCrossroad = 0;
    spec.roads = {west, north, south};
    spec.crossroads = {Vector3(25000, 0, 0)};
    // The pole and the sign lie on road 0's only segment at parameters 0.25 and 0.75. The light
    // names only crossroad 0, so its segment and parameter defaults go unused.
    spec.items = {{"pole", 0, -1, 0, 0.25f}, {"sign", 0, -1, 0, 0.75f}, {"light", -1, 0}};
    return spec;
}
} // namespace fixture
