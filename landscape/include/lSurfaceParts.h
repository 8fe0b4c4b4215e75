// The "sup2" surface-parts image: per grid level a table of cells of merged parts, and per
// surface-type name a table of part lists. Here the read side that the dispatcher and the point
// on surface use; the merge that writes the image builds on these records.
#pragma once

#include "image/include/MappedFile.h"
#include "landscape/include/lSquare.h"

#include <cstdint>
#include <string>

template <int CellBytes> struct matrixMN;

// One merged part of a cell with its group code.
struct lCellPart
{
    SquarePart part;
    int32_t groupCode = 0;
};
static_assert(sizeof(lCellPart) == 72);
MISC_IMAGE_ELEMENT(lCellPart, misc::layout::SurfacePartsItem);

// The parts of one square, shared by every square that has the same ones.
struct lSurfaceCell
{
    misc::RelArray<lCellPart> parts;
    misc::RelArray<SquarePart> merged;
    char reserved[40] = {};
};
static_assert(sizeof(lSurfaceCell) == 56);

// The part list of a named table's square: links to the merged parts of one name.
using lPartList = misc::RelArray<misc::RelPointer<SquarePart>>;

// One grid level: a cell per key of its range (x-major), null for an empty square.
struct lPartLevel
{
    SquareKey min;
    SquareKey max;
    misc::RelArray<misc::RelPointer<lSurfaceCell>> cells;

    ~lPartLevel() { cells.clear(); }
    // Stores the range and places its cells in the arena, all empty.
    void init(SquareKey min_, SquareKey max_, misc::ImageArena& arena);
    const misc::RelPointer<lSurfaceCell>* cell(SquareKey key) const;
};
static_assert(sizeof(lPartLevel) == 16);
MISC_IMAGE_ELEMENT(lPartLevel, misc::layout::SurfacePartsLevel);

// The table of one surface-type name (upper case, up to 32 characters without terminator).
struct lSurfacePart
{
    char name[32] = {};
    SquareKey min;
    SquareKey max;
    misc::RelArray<misc::RelPointer<lPartList>> cells;

    ~lSurfacePart() { cells.clear(); }
    // Stores the name (at most 32 characters) and the range and places its cells, all empty.
    void init(const char* name_, SquareKey min_, SquareKey max_, misc::ImageArena& arena);
    const misc::RelPointer<lPartList>* cell(SquareKey key) const;
};
static_assert(sizeof(lSurfacePart) == 48);
static_assert(offsetof(lSurfacePart, cells) == 40);
MISC_IMAGE_ELEMENT(lSurfacePart, misc::layout::SurfacePartsNamed);

// The root, "sup2" version 0.
struct lSurfaceParts
{
    char magic[4] = {'s', 'u', 'p', '2'};
    int32_t version = 0;
    misc::RelArray<lPartLevel> levels;
    misc::RelArray<lSurfacePart> named;

    // Maps and checks the image; null for a missing or foreign file, misc::error naming the file
    // for a damaged one. The caller keeps `file` open while the root is used.
    static const lSurfaceParts* open(const char* fileName, misc::MappedFile& file);
    // Checks an image that lies inside the mapped file (alone or embedded in another image);
    // misc::error naming the file when a record reaches outside it.
    static void check(const lSurfaceParts& root, const misc::MappedFile& file, const char* fileName);
    // Whether the world point lies in a triangle of a part of that name (case-insensitive).
    bool containsPoint(const char* name, const Vector3& point) const;
    // The named tables with a part under the world point, in array order, at most maxCount.
    int partsAt(const Vector3& point, const lSurfacePart** out, int maxCount) const;
    // One level's occupancy: a header line, then per x a line of "*" (cell set) or "." per z;
    // "" for a level not below the level count.
    std::string dumpLevel(unsigned level) const;
    // Paints each cell of the grid with the surface-type colour of the named parts at its centre
    // (the last one found wins); prints "." after each row.
    void drawPartsMap(const Box3& box, matrixMN<3>& grid) const;
    // Adds every word of the cell's geometries and merged parts at (key, level) to the sum.
    void touchCell(SquareKey key, unsigned level, uint32_t& sum) const;
};
static_assert(sizeof(lSurfaceParts) == 24);
static_assert(offsetof(lSurfaceParts, levels) == 8 && offsetof(lSurfaceParts, named) == 16);

inline bool surfacePartsContain(const lSurfaceParts& parts, const char* name, const Vector3& point)
{
    return parts.containsPoint(name, point);
}

// Adds every word of a geometry's arrays to the sum.
void touchGeometry(const SquareGeometry& g, uint32_t& sum);
