// Road-network files turned into objects, a road image and surface pieces: the placement of the
// scene items, switches and poles, and the builders of the image and of its meshes.
#include "kelvane/Source/RoadnetworkFile.h"

#include "kelvane/Source/PlacementCheck.h"
#include "kelvane/Source/RoadMeshes.h"

#include "math/MathConstants.h"
#include "platform/win32/codepage.h"
#include "roads/include/RoadNetImage.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Storages/ObjectLink.h"
#include "world/Source/viObjectManager.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace kelvane
{
namespace
{
// Size of the scratch arena placeObjects opens for its road image: 16 << 20 = 16,777,216 bytes.
constexpr size_t kScratchBytes = 16u << 20;
// Target distance between poles: a road of length 120 gets int(120 / 50) + 2 = 4 poles, at
// distances 0, 40, 80 and 120.
constexpr float kPoleSpacing = 50.0f;
// Half the side of a crossroad quad, so each quad spans 35 units along its own X and Z axes.
constexpr float kQuadHalf = 17.5f;

// Indexed by crossroad type 1 or 2, plus 2 when bit 0 of the crossroad's flags word is set: type 2
// with that bit set picks index 3.
const char* const kSwitchShapes[] = {"RailwaySwitch_m", "RailwaySwitch", "RailwaySwitchEm", "RailwaySwitchE"};
// Picked per strip by the strip's word at offset 4; an index outside the table gives "".
const char* const kRoadTextures[] = {"R_0.tga", "town_R_0.tga", "RB_0.tga", "town_RB_0.tga", "R_0-night.tga", "RB_0-night.tga"};
// Picked by crossroad type; a leading '-' marks a mirrored quad and is stripped before the name is
// used as a texture.
const char* const kCrossroadTextures[] = {"railroad2.tga", "R00.tga",   "R001t.tga",   "R00p.tga",   "R00t.tga",  "R01t.tga",
                                          "R10p.tga",      "R10t.tga",  "R11.tga",     "R11p.tga",   "R11t.tga",  "-R10p.tga",
                                          "-R001t.tga",    "-R01t.tga", "R10t.tga",    "-R10t.tga"};

// A placement that is not finite, or whose origin lies outside the world box, has no place in the
// world: nothing is created there.
lLandObject* createAt(viObjectManager* manager, const char* shape, const Position& placement)
{
    // Both tests must pass before the manager is asked; callers treat a null return as a failure,
    // reporting scene items and leaving switches and poles out of the count.
    return isFinitePlacement(placement) && isInWorldBox(placement) ? manager->createObject(shape, placement, 1, 0)
                                                                    : nullptr;
}

// An index of -1 or N gives "", so a bad value from the file yields an empty name, not a read
// outside the table.
template <size_t N> const char* entryOf(const char* const (&table)[N], int64_t i)
{
    return i >= 0 && i < static_cast<int64_t>(N) ? table[i] : "";
}

// The one texture slot is marked used and named even when texture is "", as for the map materials
// of centre lines.
SurfaceMaterial* material(const char* name, const char* name2, const char* texture, misc::ImageArena& arena)
{
    auto* m = new (arena) SurfaceMaterial(name, name2);
    m->textures.create(1, arena);
    m->textures[0].used = 1;
    m->textures[0].setName(texture);
    return m;
}
} // namespace

// Reads go through memcpy, so offsets need no alignment; a range reaching past the end throws
// instead. With a 100-byte file, at<float>(97) throws because 97 + 4 > 100.
template <class T> T RoadnetworkFile::at(int64_t offset) const
{
    if (offset < 0 || static_cast<uint64_t>(offset) + sizeof(T) > file_.size())
        throw misc::error::whole("try outside file access on reading %s (%s)", "RoadNetFile", file_.fileName().c_str());
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(file_.data()) + offset, sizeof v);
    return v;
}

// Every array is sized before any is filled, so pointers taken into them (links to crossroads,
// item back pointers) point at their final slots.
RoadNetImageHeader* RoadnetworkFile::buildRoadImage(misc::ImageArena& arena)
{
    auto* image = new (arena) RoadNetImageHeader(kind_, networkName_.c_str());
    const int32_t nr = roadCount(), nc = crossroadCount(), ni = sceneItemCount();
    image->roads.create(nr, arena);
    image->crossroads.create(nc, arena);
    image->items.create(ni, arena);

    // Road ends are gathered per crossroad while roads are read and handed to each node after all
    // roads are done, since one crossroad collects links from many roads.
    std::vector<std::vector<RoadLink*>> linksAt(static_cast<size_t>(nc));
    for (int32_t i = 0; i < nr; ++i)
    {
        const int64_t r = road(i);
        // A zero offset marks an absent road; its slot stays as created.
        if (r == 0) continue;
        Road& out = image->roads[i];
        char name[kShapeNameSize + 1] = {};
        // The buffer is one byte longer than the field and zero-filled, so the name ends with a
        // zero even when it fills the field.
        std::memcpy(name, static_cast<const unsigned char*>(file_.data()) + r + 12, kShapeNameSize);
        out.setName(name);
        out.width = at<float>(r + 44);
        out.attributes = at<int32_t>(r + 52);
        const uint16_t from = at<uint16_t>(r + 48), to = at<uint16_t>(r + 50);
        // An end index at or past the crossroad count leaves that link without a crossroad.
        if (from < nc)
        {
            out.startLink.crossroad = &image->crossroads[from];
            linksAt[from].push_back(&out.startLink);
        }
        if (to < nc)
        {
            out.endLink.crossroad = &image->crossroads[to];
            linksAt[to].push_back(&out.endLink);
        }
        const int32_t segments = at<int32_t>(r);
        out.segments.create(segments, arena);
        for (int32_t k = 0; k < segments; ++k)
        {
            // Segments follow the road record, kSegmentSize bytes each, starting kRoadSize bytes
            // past the road.
            const int64_t s = r + kRoadSize + int64_t(kSegmentSize) * k;
            RoadSegment& seg = out.segments[k];
            // Words at 4 and 44 go over unchanged, whatever they hold.
            std::memcpy(reinterpret_cast<unsigned char*>(&seg) + 0, static_cast<const unsigned char*>(file_.data()) + s, 8);
            seg.start = at<Vector3>(s + 8);
            seg.end = at<Vector3>(s + 20);
            seg.centre = at<Vector3>(s + 32);
            std::memcpy(reinterpret_cast<unsigned char*>(&seg) + 44, static_cast<const unsigned char*>(file_.data()) + s + 44, 4);
            // The image keeps arc angles within a turn; angles there already go over as they are.
            seg.startAngle = arcAngle(at<float>(s + 48) * static_cast<float>(M_PI / 180.0));
            // The file holds degrees; each is turned into radians before arcAngle, so 180 becomes
            // pi.
            seg.endAngle = arcAngle(at<float>(s + 52) * static_cast<float>(M_PI / 180.0));
            seg.flags = at<uint32_t>(s + 56);
        }
    }
    for (int32_t i = 0; i < ni; ++i)
    {
        RoadSceneItem& item = image->items[i];
        // Items keep file order, so item indices read from crossroads below address the same
        // items.
        std::strncpy(item.name, sceneItem(i).name.c_str(), sizeof item.name - 1);
        item.placement = sceneItem(i).placement;
    }
    for (int32_t c = 0; c < nc; ++c)
    {
        CrossroadNode& node = image->crossroads[c];
        // A crossroad at offset zero keeps its default fields but still receives its road links
        // below.
        if (const int64_t x = crossroad(c); x != 0)
        {
            node.type = at<int32_t>(x + 4);
            node.flags = at<int32_t>(x + 8);
            node.position = at<Position>(x + 12);
            const int32_t item = at<int32_t>(x + 60);
            // An index past the scene items names nothing.
            if (item >= 0 && item < ni)
            {
                // Item and crossroad point at each other; a crossroad gets at most one item here.
                image->items[item].crossroad = &node;
                node.items.create(1, arena);
                node.items[0] = &image->items[item];
            }
        }
        // Every node is given the ends gathered for its index; a crossroad no road names gets a
        // count of 0.
        node.setRoads(linksAt[static_cast<size_t>(c)].data(), static_cast<int32_t>(linksAt[static_cast<size_t>(c)].size()),
                      &arena);
    }
    // Built once roads, crossroads and items are all in place.
    image->buildSquareIndex(arena);
    std::vector<lSurfaceItem> dropped;
    buildRoadParts(dropped, arena);
    return image;
}

// Vertices, texture coordinates and triangles sit at offsets from the strip start held in its
// header words at 56, 60 and 68; a strip with no vertices or no triangles gives null, which
// callers skip.
SquareGeometry* RoadnetworkFile::stripGeometry(int64_t st, misc::ImageArena& arena) const
{
    const int32_t nv = at<int32_t>(st + 8), nt = at<int32_t>(st + 12);
    if (nv <= 0 || nt <= 0) return nullptr;
    // 65536 is the number of vertices a 16-bit index can address.
    if (nv > 65536)
        throw misc::error::whole("strip of %d vertices on reading Strip (%s)", nv, file_.fileName().c_str());
    const unsigned char* base = static_cast<const unsigned char*>(file_.data());
    std::vector<Vector3> v(static_cast<size_t>(nv));
    std::vector<TexCoord> uv(static_cast<size_t>(nv));
    std::vector<IndexTriangle> t(static_cast<size_t>(nt));
    std::memcpy(v.data(), base + st + at<int32_t>(st + 56), v.size() * sizeof(Vector3));
    std::memcpy(uv.data(), base + st + at<int32_t>(st + 60), uv.size() * sizeof(TexCoord));
    std::memcpy(t.data(), base + st + at<int32_t>(st + 68), t.size() * sizeof(IndexTriangle));
    // Every index is checked against the vertex count before any geometry is made, so a bad one
    // throws and leaves nothing half-built.
    for (const IndexTriangle& tri : t)
        if (uint16_t(tri.a) >= nv || uint16_t(tri.b) >= nv || uint16_t(tri.c) >= nv)
            throw misc::error::whole("vertex index past the strip on reading Strip (%s)", file_.fileName().c_str());
    auto* g = new (arena) SquareGeometry();
    g->setVertices(v.data(), nv, &arena);
    g->setUV(0, uv.data(), nv, &arena);
    g->setTriangles(t.data(), nt, &arena);
    return g;
}

// The texture comes back through the out parameter because the caller makes the material.
SquareGeometry* RoadnetworkFile::crossroadQuad(int64_t x, const SquareSpot& square, const char*& texture,
                                               misc::ImageArena& arena) const
{
    const Position p = at<Position>(x + 12);
    texture = entryOf(kCrossroadTextures, at<uint32_t>(x + 4));
    // Mirroring swaps the coordinates of corners 0 and 3 and of corners 1 and 2, flipping the
    // texture across the quad.
    const bool mirrored = texture[0] == '-';
    if (mirrored) ++texture;
    const Vector3 corners[4] = {Vector3(-kQuadHalf, 0, kQuadHalf), Vector3(kQuadHalf, 0, kQuadHalf),
                                Vector3(kQuadHalf, 0, -kQuadHalf), Vector3(-kQuadHalf, 0, -kQuadHalf)};
    TexCoord uv[4] = {{0.85f, 0.85f}, {0.85f, 0.15f}, {0.15f, 0.15f}, {0.15f, 0.85f}};
    if (mirrored)
    {
        std::swap(uv[0], uv[3]);
        std::swap(uv[1], uv[2]);
    }
    const Vector3 at = square.localOf(p.origin);
    Vector3 v[4];
    // Each corner is turned by the crossroad's axes and moved to its origin in the square's frame:
    // corner (17.5, 0, 17.5) becomes 17.5·X + 17.5·Z + at.
    for (int i = 0; i < 4; ++i) v[i] = p.X * corners[i].x + p.Y * corners[i].y + p.Z * corners[i].z + at;
    // The two triangles share the diagonal from corner 1 to corner 3.
    const IndexTriangle t[2] = {IndexTriangle(1, 3, 0), IndexTriangle(1, 2, 3)};
    auto* g = new (arena) SquareGeometry();
    g->setVertices(v, 4, &arena);
    g->setUV(0, uv, 4, &arena);
    g->setTriangles(t, 2, &arena);
    return g;
}

// Both buildRoadParts and buildRoadMeshes walk meshes through here, so they list them in one
// order: per square, strips first, then crossroad quads.
template <class Fn> void RoadnetworkFile::forEachSquareMesh(misc::ImageArena& arena, Fn&& fn) const
{
    const bool rail = kind_ == RailwayNetwork;
    for (int32_t q = 0; q < squareCount(); ++q)
    {
        const int64_t sq = square(q);
        if (sq == 0) continue;
        const SquareKey key = at<SquareKey>(sq);
        const int64_t first = at<uint16_t>(sq + 4), crossings = at<uint16_t>(sq + 6), strips = at<uint16_t>(sq + 8);
        for (int64_t k = 0; k < strips; ++k)
        {
            // The square's offset table holds its crossroad indices from entry first on, then
            // strip offsets, hence entry first + crossings + k.
            const int64_t st = at<int32_t>(sq + kSquareSize + 4 * (first + crossings + k));
            if (st == 0) continue;
            const int32_t roadIndex = at<int32_t>(st + 16);
            // Strips naming a road out of range or absent are skipped.
            if (roadIndex < 0 || roadIndex >= roadCount() || road(roadIndex) == 0) continue;
            SquareGeometry* g = stripGeometry(st, arena);
            if (!g) continue;
            // The road's word at 44, which buildRoadImage takes as its width, chooses the big
            // material when above 10.
            const bool big = at<float>(road(roadIndex) + 44) > 10.0f;
            SurfaceMaterial* m = rail ? material("Rail", "Rail", "railroad2.tga", arena)
                                      : material(big ? "Road_big" : "Road_small", "Road",
                                                 entryOf(kRoadTextures, at<int32_t>(st + 4)), arena);
            fn(SquareMesh{key, g, m, g->triangles.size(), g->vertices.size()});
        }
        // Railway crossroads add nothing.
        if (rail) continue;
        const SquareSpot square = squareSpot(key);
        for (int64_t k = 0; k < crossings; ++k)
        {
            const int32_t index = at<int32_t>(sq + kSquareSize + 4 * (first + k));
            if (index < 0 || index >= crossroadCount() || crossroad(index) == 0) continue;
            const char* texture = "";
            SquareGeometry* g = crossroadQuad(crossroad(index), square, texture, arena);
            // A crossroad quad always has 2 triangles and 4 vertices.
            fn(SquareMesh{key, g, material("Road_small", "Road", texture, arena), 2, 4});
        }
    }
}

// Adds a kind-1 part per square mesh, then a kind-2 part per centre line of each road; when kind_
// is 2 nothing is added and false is returned.
bool RoadnetworkFile::buildRoadParts(std::vector<lSurfaceItem>& parts, misc::ImageArena& arena)
{
    if (kind_ == 2) return false;
    const bool rail = kind_ == RailwayNetwork;
    const unsigned char* base = static_cast<const unsigned char*>(file_.data());
    auto roadWidth = [&](int32_t i) { return at<float>(road(i) + 44); };

    forEachSquareMesh(arena, [&](const SquareMesh& m) {
        parts.emplace_back(m.key, 1, 0, new (arena) SquarePart(m.geometry, 0, 0, m.triangles, m.vertices, m.material));
    });

    for (int32_t i = 0; i < roadCount(); ++i)
    {
        const int64_t r = road(i);
        if (r == 0) continue;
        const int32_t segments = at<int32_t>(r), strips = at<int32_t>(r + 4), lines = at<int32_t>(r + 8);
        const bool big = roadWidth(i) > 10.0f;
        for (int32_t k = 0; k < lines; ++k)
        {
            // Centre-line offsets follow the road's segments and strip entries: 3 segments and 2
            // strips put line k at r + kRoadSize + 3·kSegmentSize + 4·(2 + k).
            const int64_t cl = at<int32_t>(r + kRoadSize + int64_t(kSegmentSize) * segments + 4 * (int64_t(strips) + k));
            if (cl == 0) continue;
            const int32_t n = at<int32_t>(cl);
            // At least two points are needed for one edge; n points give n - 1 edges joining
            // neighbours in order.
            if (n < 2) continue;
            if (n > 65536)
                throw misc::error::whole("centre line of %d points on reading CenterLine (%s)", n,
                                         file_.fileName().c_str());
            std::vector<Vector3> points(static_cast<size_t>(n));
            std::memcpy(points.data(), base + cl + at<int32_t>(cl + 48), points.size() * sizeof(Vector3));
            std::vector<IndexEdge> edges;
            for (int32_t e = 0; e + 1 < n; ++e) edges.emplace_back(static_cast<int16_t>(e), static_cast<int16_t>(e + 1));
            auto* g = new (arena) SquareGeometry();
            g->setVertices(points.data(), n, &arena);
            g->setSegments(edges.data(), static_cast<int>(edges.size()), &arena);
            SurfaceMaterial* m = rail ? material("Rail_map", "Rail", "", arena)
                                      : material(big ? "Road_big_map" : "Road_small_map", "Road", "", arena);
            // The part's square is read from the centre line's own record at offset 8.
            parts.emplace_back(at<SquareKey>(cl + 8), 2, 0,
                               new (arena) SquarePart(g, 0, 0, static_cast<int32_t>(edges.size()), n, m));
        }
    }
    return true;
}

// The root and its array are placed in the arena and filled in forEachSquareMesh order; the
// relative pointers reach materials and geometry made in the same arena.
bool RoadnetworkFile::buildRoadMeshes(misc::ImageArena& arena)
{
    if (kind_ == 2) return false;
    // Kept so that a throw can roll the arena back.
    const int32_t start = arena.used();
    try
    {
        auto* root = new (arena) RoadMeshes;
        std::vector<SquareMesh> found;
        forEachSquareMesh(arena, [&](const SquareMesh& m) { found.push_back(m); });
        root->meshes.create(static_cast<int32_t>(found.size()), arena);
        for (int32_t i = 0; i < root->meshes.size(); ++i)
        {
            RoadMesh& out = root->meshes[i];
            out.key = found[static_cast<size_t>(i)].key;
            out.material.set(found[static_cast<size_t>(i)].material);
            out.geometry.set(found[static_cast<size_t>(i)].geometry);
        }
    }
    catch (...)
    {
        // The caller finds its arena as it was before the call.
        arena.setUsed(start);
        throw;
    }
    return true;
}

// Returns how many objects were made: scene items, then for railway files switches and poles. Each
// created scene item gets a link to the file end; failures are printed and added to errorText
// without stopping the run.
int32_t RoadnetworkFile::placeObjects(viObjectManager* manager, std::vector<ObjectLink>& links, std::string& errorText)
{
    ObjectLinkEnd fileEnd;
    fileEnd.kind = 1;
    fileEnd.name = networkName_;
    fileEnd.id = -1;
    int32_t count = 0;
    // snprintf cuts each message to 511 characters.
    auto report = [&](const char* format, const char* name) {
        char line[512];
        std::snprintf(line, sizeof line, format, name);
        // Item names are code page 1251 text; the console is UTF-8.
        std::fputs(platform::ansiToUtf8(line).c_str(), stdout);
        errorText += line;
    };
    for (const SceneItem& item : sceneItems_)
    {
        lLandObject* object = createAt(manager, item.name.c_str(), item.placement);
        if (!object)
        {
            report("error: %s\n", item.name.c_str());
            continue;
        }
        ObjectLink& link = links.emplace_back();
        link.first.kind = 0;
        link.first.id = manager->objectId(static_cast<viObject*>(object));
        link.second = fileEnd;
        // The lookup at the item's x and z must meet the new object; a mismatch is reported, yet
        // the object still counts.
        if (manager->findObjectAt("", item.placement.origin.x, item.placement.origin.z) !=
            static_cast<viObject*>(object))
            report("error: Cant find %s\n", item.name.c_str());
        ++count;
    }
    if (kind_ != RailwayNetwork) return count;

    for (int32_t c = 0; c < crossroadCount(); ++c)
    {
        const int64_t x = crossroad(c);
        if (x == 0) continue;
        const uint32_t type = at<uint32_t>(x + 4);
        // A switch goes only to crossroads of type 1 or 2 whose first word is above 1.
        if ((type != 1 && type != 2) || at<int32_t>(x) <= 1) continue;
        const char* shape = kSwitchShapes[type - 1 + ((at<uint32_t>(x + 8) & 1u) ? 2 : 0)];
        if (createAt(manager, shape, at<Position>(x + 12))) ++count;
    }

    // A road image is built here only for road lengths and point lookups, in an arena local to
    // this call.
    misc::ImageArena scratch(4);
    scratch.open("", kScratchBytes);
    const RoadNetImageHeader* image = buildRoadImage(scratch);
    for (const Road& r : image->roads)
    {
        if ((r.attributes & 1) == 0 || r.count() == 0) continue;
        // The chainage is the file's own: a damaged one must neither place poles at no point
        // nor ask for more than a scene can hold.
        const float length = r.length();
        // Written as !(length >= 0) so a NaN length is refused too.
        if (!(length >= 0.0f) || length / kPoleSpacing + 2.0f > static_cast<float>(kMostSceneObjects))
            throw misc::error::whole("road %.32s of length %g cannot carry poles on reading Road (%s)", r.name,
                                     static_cast<double>(length), file_.fileName().c_str());
        // n is at least 2, so n - 1 is never zero and both road ends get a pole.
        const int n = static_cast<int>(length / kPoleSpacing) + 2;
        for (int k = 0; k < n; ++k)
        {
            RoadPoint point;
            r.pointAtDistance(length * static_cast<float>(k) / static_cast<float>(n - 1), point);
            point.updatePoint();
            Vector3 z = point.direction();
            // The direction is flattened onto the ground so poles stand upright.
            z.y = 0.0f;
            z.normalize();
            // Where the road runs nowhere, or only up, the pole stands as placed without a turn.
            if (!(z.length() > 0.5f)) z = Vector3(0.0f, 0.0f, 1.0f);
            const Vector3 y(0.0f, 1.0f, 0.0f);
            // X = up × forward, with Y up and Z along the road, gives the pole's frame.
            const Position pole(y.cross(z), y, z, point.point.toVector3());
            if (createAt(manager, "stolb", pole)) ++count;
        }
    }
    return count;
}
} // namespace kelvane
