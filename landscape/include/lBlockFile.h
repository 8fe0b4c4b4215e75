// The block file: surface geometry keyed by grid block and level, each entry with its meshes and
// their material ranges, one shared material table and a name index; and the type index that
// answers whether a point lies on a surface type.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "landscape/include/lSquare.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// One mesh of an entry with its material ranges: 80 bytes.
struct lBlockGeometry
{
    SquareGeometry geometry;
    misc::RelArray<SquarePart> parts;

    lBlockGeometry() = default;
    ~lBlockGeometry() = default;
    lBlockGeometry(const lBlockGeometry&) = delete;
    lBlockGeometry& operator=(const lBlockGeometry&) = delete;
};
static_assert(sizeof(lBlockGeometry) == 80 && offsetof(lBlockGeometry, parts) == 72);
MISC_IMAGE_ELEMENT(lBlockGeometry, misc::layout::BlockGeometry);

// 52 bytes.
struct SurfaceBlockEntry
{
    char name[32] = {};
    misc::Packed<SquareKey> key;
    misc::Packed<int32_t> level;
    unsigned char reserved[4] = {};
    misc::RelArray<lBlockGeometry> meshes;

    SurfaceBlockEntry() : key(SquareKey()), level(0) {}
    ~SurfaceBlockEntry() = default;
    SurfaceBlockEntry(const SurfaceBlockEntry&) = delete;
    SurfaceBlockEntry& operator=(const SurfaceBlockEntry&) = delete;
};
static_assert(sizeof(SurfaceBlockEntry) == 52);
static_assert(offsetof(SurfaceBlockEntry, key) == 32 && offsetof(SurfaceBlockEntry, level) == 36 &&
              offsetof(SurfaceBlockEntry, meshes) == 44);
MISC_IMAGE_ELEMENT(SurfaceBlockEntry, misc::layout::SurfaceBlockEntry);

// Stores key and level and names the entry "x_z_level" (at most 31 characters).
void blockName(SurfaceBlockEntry& entry, SquareKey key, int32_t level);

// The root at offset 0: 28 bytes.
struct lBlockFile
{
    static constexpr int32_t kVersion = 2;

    misc::Packed<int32_t> version;
    misc::RelArray<SurfaceBlockEntry> entries;
    misc::RelArray<SurfaceMaterial> materials;
    misc::RelArray<misc::RelPointer<SurfaceBlockEntry>> nameIndex;

    lBlockFile() : version(kVersion) {}
    lBlockFile(const lBlockFile&) = delete;
    lBlockFile& operator=(const lBlockFile&) = delete;

    // Fills this root, placed in the arena, from the input entries: entries of equal level and key
    // become one, their meshes regrouped by vertex format and their parts merged by material;
    // true. Raises misc::error for a part outside its mesh, a merged mesh past 16-bit vertex
    // indices, and when the arena runs out.
    bool build(const std::vector<const SurfaceBlockEntry*>& input, misc::ImageArena& arena);
    // Binary searches; null when there is no such entry.
    const SurfaceBlockEntry* findByKey(SquareKey key, int32_t level) const;
    const SurfaceBlockEntry* findByName(const char* name) const;
};
static_assert(sizeof(lBlockFile) == 28);

// Maps the file read-only and checks every record against it. Null when the file cannot be opened
// or its version is not 2; misc::error naming the file when it is short or damaged.
const lBlockFile* openBlockFile(const char* fileName, misc::MappedFile& file);

// Which triangles of the level-0 entries of one key carry which surface types.
class lBlockTypeIndex
{
public:
    struct Span
    {
        const lBlockGeometry* mesh;
        int32_t firstTriangle;
        int32_t triangleCount;
    };

    // Collects the spans of the given type ids from the key's level-0 entry of every root; 0.
    int build(SquareKey key, const std::vector<const lBlockFile*>& roots, const int32_t* typeIds, int32_t count);
    // Whether (x, z) of the point lies in a triangle of the type (inclusive border), in the
    // meshes' own coordinates.
    bool contains(int32_t typeId, const Vector3& point) const;
    const std::vector<Span>* spans(int32_t typeId) const;

private:
    std::map<int32_t, std::vector<Span>> spans_;
};
