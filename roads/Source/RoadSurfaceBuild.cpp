// The road surface build: strips and centre lines of each road cut to the terrain squares, the
// junction meshes of turn tables, draped on the terrain and merged by the landscape's merge.
#include "roads/include/RoadSurfaceBuild.h"

#include "common/include/dprintf.h"
#include "landscape/include/lGrid.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "roads/include/CrossTurnImage.h"
#include "roads/include/Path.h"

#include <algorithm>
#include <memory>

namespace
{
// Size of the scratch arena opened by buildSurfaceParts for materials and parts before merging.
constexpr size_t kScratchBytes = 0x3000000;
// A strip run ends once the chainage since its start exceeds this.
constexpr float kStripRunLength = 1000.0f;
constexpr uint32_t kStripBreakMask = 0x4A; // raised, span and ramp segments carry no strip

// Per-kind parameters for buildStrip and buildCentreLine; big also adds centre lines at the two
// coarser block levels.
struct StripStyle
{
    SurfaceMaterial* material;
    float width;
    float vScale;
    float uScale;
    float sag;
    bool big;
};

// The state of the vertex hook.
struct RoadHeightSampler
{
    // The road is set per piece and reset to null for junction meshes, which then follow the
    // terrain alone.
    landscape::lSurface* surface = nullptr;
    const Road* road = nullptr;
    SquareSpot square; // the frame of the vertices
    float lift = 0.0f;
};

// Moves a vertex from the square's local frame to world, then raises it to the higher of terrain
// and road height at the road's nearest point, plus the lift; without a surface vertices stay as
// they are.
void drape(Vector3& vertex, void* context)
{
    const RoadHeightSampler& s = *static_cast<const RoadHeightSampler*>(context);
    if (!s.surface) return;
    const Vector3 p = s.square.worldOf(vertex);
    float r = 0.0f;
    if (s.road)
    {
        RoadPoint nearest;
        s.road->nearestPoint(p, nearest);
        RoadSurfacePoint on(nearest);
        r = on.height();
    }
    const float t = s.surface->getHeight(p.x, p.z);
    vertex.y = std::max(t, r) + s.lift;
}

SurfaceMaterial* material(const char* name, const char* name2, const char* texture, misc::ImageArena& arena)
{
    // Placement new into the arena; the material gets one texture slot holding the given file.
    auto* m = new (arena) SurfaceMaterial(name, name2);
    m->textures.create(1, arena);
    m->textures[0].used = 1;
    m->textures[0].setName(texture);
    return m;
}

bool inBoxXZ(const Vector3& p, const Vector3& a, const Vector3& f)
{
    // Inclusive on every side, so a point on the border counts as inside.
    return p.x >= a.x && p.x <= f.x && p.z >= a.z && p.z <= f.z;
}
} // namespace

void collectRoadSurfaceItems(const RoadNetImageHeader& image, misc::ImageArena& scratch, std::vector<lSurfaceItem>& items)
{
    // uScale is width times this: about 0.204 for small roads and 0.265 for big; rail uses 11.4 /
    // 22.8 = 0.5.
    const float pieceU = 1.4285715f / 140.0f;
    const StripStyle small{material("Road_small", "Road", "R_0.tga", scratch), 20.0f, 1.0f / 140.0f, 20.0f * pieceU, 2.0f,
                           false};
    const StripStyle big{material("Road_big", "Road", "RB_0.tga", scratch), 26.0f, 1.0f / 140.0f, 26.0f * pieceU, 2.0f, true};
    const StripStyle rail{material("Rail", "Rail", "railroad2.tga", scratch), 11.4f, 1.0f / 11.0f, 11.4f / 22.8f, 0.5f,
                          true};
    // Kind 1, the same value textureName maps to the rail texture, puts every road of the image in
    // the rail style.
    const bool rails = image.kind == 1;

    lTerraDispatch* dispatch = getTerraDispatch();
    RoadHeightSampler sampler;
    sampler.surface = dispatch ? dispatch->getSurface() : nullptr;
    sampler.lift = rails ? 0.1f : 0.3f;

    for (const misc::RelPointer<SquareCell>& slot : image.squareIndex)
    {
        const SquareCell* cell = slot.get();
        if (!cell) continue;
        const SquareKey key = cell->key;
        // The square's frame and its extent, from its exact centre.
        const SquareSpot square = squareSpot(key);
        const Vector3 a = square.worldOf(Vector3(-gridHalfSquare, -gridHalfSquare, -gridHalfSquare));
        const Vector3 f = square.worldOf(Vector3(gridHalfSquare, gridHalfSquare, gridHalfSquare));
        sampler.square = square;

        for (const SquareRoadEntry& entry : cell->roads)
        {
            const Road* road = entry.road.get();
            if (!road || road->count() == 0) continue;
            // Roads wider than 10 take the big style.
            const StripStyle& style = rails ? rail : road->width > 10.0f ? big : small;
            // Cuts are the road start, the border crossings and the road end; each consecutive
            // pair is a candidate piece, kept only when its midpoint lies in this square. A road
            // entering and leaving gives three pieces, of which only the middle one is kept.
            std::vector<RoadPoint> cuts{road->startPoint()};
            std::vector<RoadPoint> crossings;
            road->intersectBox(a, f, crossings);
            // Along the road, whatever order the border's sides gave them.
            std::stable_sort(crossings.begin(), crossings.end());
            cuts.insert(cuts.end(), crossings.begin(), crossings.end());
            cuts.push_back(road->endPoint());
            for (size_t i = 0; i + 1 < cuts.size(); ++i)
            {
                const RoadPoint& from = cuts[i];
                const RoadPoint& to = cuts[i + 1];
                // Equal cuts, as when a crossing lies at a road end, give no piece.
                if (from == to) continue;
                RoadPoint middle;
                road->pointAtDistance((from.distanceFromStart() + to.distanceFromStart()) * 0.5f, middle);
                middle.updatePoint();
                if (!inBoxXZ(middle.point.toVector3(), a, f)) continue;
                std::unique_ptr<Road> piece(road->extractNew(from, to));
                if (!piece) continue;

                if (SquarePart* line = piece->buildCentreLine(square, 15.0f, style.material, scratch))
                    items.emplace_back(key, 2, 0, line);
                // Big roads also get centre lines in the level 2 and level 3 blocks around this
                // square, keyed by the block and tagged 1 << level, that is 4 and 8.
                if (style.big)
                    for (unsigned level : {2u, 3u})
                    {
                        const SquareKey blockKey = blockKeyAt(square.centre(), level);
                        if (SquarePart* line = piece->buildCentreLine(squareSpot(blockKey, level),
                                                                      level == 2 ? 100.0f : 1000.0f, style.material, scratch))
                            items.emplace_back(blockKey, int32_t(1) << level, 0, line);
                    }

                sampler.road = piece.get();
                int32_t s = 0;
                float ds = 0.0f;
                const int32_t n = piece->count();
                // s is the run's first segment and ds the chainage at its start. A run closes at a
                // masked segment (ending before it), when it passes kStripRunLength, or at the
                // last segment. Example: ends at 400, 800, 1200 and 1300 give a strip over
                // segments 0 to 2 (1200 > 1000), then one over segment 3.
                for (int32_t u = 0; u < n; ++u)
                {
                    const RoadSegment& seg = piece->segments[u];
                    const bool masked = (seg.flags & kStripBreakMask) != 0;
                    if (!masked && seg.lengthAtEnd - ds <= kStripRunLength && u != n - 1) continue;
                    // A masked segment at the start of a run leaves nothing to build.
                    if (!(masked && u == s))
                    {
                        const int32_t end = masked ? u : u + 1;
                        if (SquarePart* strip = piece->buildStrip(s, end, square, style.sag, style.width, style.vScale,
                                                                  style.uScale, style.material, scratch))
                        {
                            strip->forEachVertex(drape, &sampler);
                            items.emplace_back(key, 1, 0, strip);
                        }
                    }
                    // The next run starts after u, so a masked segment is never inside any strip.
                    s = u + 1;
                    ds = seg.lengthAtEnd;
                }
            }
        }

        sampler.road = nullptr;
        for (const misc::RelPointer<CrossroadNode>& link : cell->crossroads)
        {
            const CrossroadNode* node = link.get();
            const CrossroadTurnTable* table = node ? node->turnTable.get() : nullptr;
            const JunctionMeshParts* parts = table ? table->meshParts.get() : nullptr;
            if (!parts) continue;
            // The node's origin is moved into the square's local frame so the junction parts land
            // where the strips do.
            Position placement = node->position;
            placement.origin = square.localOf(placement.origin);
            for (const SquarePart& part : *parts)
            {
                lSurfaceItem item;
                item.initTransformed(key, 1, 0, part, placement, scratch);
                // Junction parts are draped after placement, against terrain only.
                const_cast<SquarePart*>(item.part)->forEachVertex(drape, &sampler);
                items.push_back(item);
            }
        }
    }
}

void RoadNetImageHeader::buildSurfaceParts(misc::ImageArena& outputArena)
{
    misc::ImageArena scratch(4);
    try
    {
        scratch.open("", kScratchBytes);
    }
    catch (const misc::error& e)
    {
        dprintf("road surface build: no scratch space: %s\n", e.message());
        // Without scratch space nothing is built and surfaceParts keeps its previous value.
        return;
    }
    std::vector<lSurfaceItem> items;
    collectRoadSurfaceItems(*this, scratch, items);
    // Items are built in scratch and merged into outputArena.
    surfaceParts = mergeSurfaceParts(items, outputArena);
}
