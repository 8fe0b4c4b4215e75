// Surface-parts merge: loose surface pieces, tagged with square, levels and id, into one "sup2"
// image per level and square, with equal geometries and cells stored once.
#pragma once

#include "landscape/include/lSurfaceParts.h"
#include "math/Position.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

// One input piece. Bit L of the level mask puts it on grid level L; bit 31 of the id flags it for
// the named tables (kept only when the piece is on level 0).
struct lSurfaceItem
{
    SquareKey key;
    int32_t levelMask = 0;
    int32_t id = 0;
    // Not owned; only read by the merge.
    const SquarePart* part = nullptr;

    lSurfaceItem() = default;
    lSurfaceItem(SquareKey key_, int32_t levelMask_, int32_t id_, const SquarePart* part_)
        : key(key_), levelMask(levelMask_), id(id_), part(part_)
    {
    }
    // A copy of the source part over its own new geometry in the arena, every vertex moved by the
    // placement.
    void initTransformed(SquareKey key_, int32_t levelMask_, int32_t id_, const SquarePart& source,
                         const Position& placement, misc::ImageArena& arena);

    // Pieces merge only with pieces of the same group key, level and square.
    int32_t groupKey() const;
};

// Group code stored with a merged part: the group key's bits 0 to 15, 30 and 31.
inline int32_t surfaceGroupCode(int32_t groupKey)
{
    return static_cast<int32_t>(static_cast<uint32_t>(groupKey) & 0xC000FFFFu);
}

// The distinct geometries of one merge, in the order they were registered; a content hash finds
// the candidates for the exact comparison.
class lGeometryRegistry
{
public:
    struct Entry
    {
        SquareGeometry* source = nullptr;
        SquareGeometry* copy = nullptr;
    };

    // A registered geometry equal to g, or null.
    SquareGeometry* findEqual(const SquareGeometry& g) const;
    // The same, giving g's content hash for add when none is found.
    SquareGeometry* findEqual(const SquareGeometry& g, uint64_t& hash) const;
    // Registers g (which must not be equal to a registered one) and gives its index.
    int add(SquareGeometry* g);
    // The same with g's content hash, as findEqual gave it.
    int add(SquareGeometry* g, uint64_t hash);
    // Index of a registered geometry, -1 for any other address.
    int indexOf(const SquareGeometry* g) const;

    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_multimap<uint64_t, int> byHash_;
    std::unordered_map<const SquareGeometry*, int> byAddress_;
};

// Content hash of a geometry: counts and bytes of every array.
uint64_t geometryHash(const SquareGeometry& g);

// Merges the parts of one square and group into the arena: per geometry format one new geometry
// (or a registered equal one), per material and code one merged part. Parts of one format whose
// vertices together pass what 16-bit indices reach go on in a further geometry, with a further
// merged part for a material cut there. The material map leads from each source material to its
// copy in the same arena. Raises misc::error for a part without geometry, a range outside its
// geometry, indices outside the part's vertex range, a material missing from the map, or a
// single part with more vertices than 16-bit indices reach.
void mergeSquareParts(const std::vector<const SquarePart*>& parts, const SurfaceMaterialMap& materials,
                      lGeometryRegistry& registry, std::vector<SquarePart*>& merged,
                      std::vector<SquareGeometry*>& geometries, misc::ImageArena& arena);

// Gives every registry entry a new empty geometry in the arena, in registration order.
void createSquareGeometries(lGeometryRegistry& registry, misc::ImageArena& arena);

// Called once per output geometry at the end of a merge; does nothing.
void mergeNoHook(SquareGeometry* geometry, int index, misc::ImageArena& arena);

// Builds the "sup2" image of the items in the output arena and returns its root; null for no items
// (nothing is placed then). The caller closes the arena to write the file. Raises misc::error for a
// bad item (see mergeSquareParts) and for an arena that runs out.
lSurfaceParts* mergeSurfaceParts(const std::vector<lSurfaceItem>& items, misc::ImageArena& arena);
// The same with the per-square work placed in `scratch`, an open memory-only arena of alignment 4,
// after what it holds. A part that covers the whole of a geometry lying in `scratch` is merged
// without a copy of that geometry; the output bytes are the same.
lSurfaceParts* mergeSurfaceParts(const std::vector<lSurfaceItem>& items, misc::ImageArena& arena,
                                 misc::ImageArena& scratch);
