// The "lm  " road map image: named collections of terrain mesh parts, each collection merged by
// material, with its geometries and materials in the same image.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "landscape/include/lSquare.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The parts of one entry: 4104 bytes.
struct NamedMeshParts
{
    misc::RelArray<SquarePart> parts;
    unsigned char reserved[4096];

    NamedMeshParts() {}
    NamedMeshParts(const NamedMeshParts&) = delete;
    NamedMeshParts& operator=(const NamedMeshParts&) = delete;
};
static_assert(sizeof(NamedMeshParts) == 4104 && alignof(NamedMeshParts) == 1);

// 132 bytes.
struct NamedMeshEntry
{
    char name[128] = {};
    misc::RelPointer<NamedMeshParts> parts;
};
static_assert(sizeof(NamedMeshEntry) == 132 && offsetof(NamedMeshEntry, parts) == 128);
MISC_IMAGE_ELEMENT(NamedMeshEntry, misc::layout::NamedMesh);

// What the builder takes: a name and the source parts of its collection.
struct NamedMeshSource
{
    std::string name;
    std::vector<const SquarePart*> parts;
};

// The root at offset 0: 4112 bytes.
struct NamedMeshImage
{
    static constexpr int32_t kVersion = 0;

    char magic[4] = {'l', 'm', ' ', ' '};
    misc::Packed<int32_t> version;
    misc::RelArray<NamedMeshEntry> entries;
    unsigned char reserved[4096];

    NamedMeshImage() : version(kVersion) {}
    NamedMeshImage(const NamedMeshImage&) = delete;
    NamedMeshImage& operator=(const NamedMeshImage&) = delete;

    // The parts of the first entry of exactly this name (bytes compared); null when none.
    const misc::RelArray<SquarePart>* findParts(const char* name) const;
    int32_t count() const { return entries.size(); }
    // Null for an entry without parts.
    const misc::RelArray<SquarePart>* partsAt(int32_t i) const;

    // Places and fills an image in the arena: one entry per source, in order, each with the
    // source's parts merged by material. Every part links only into the arena. Raises misc::error
    // for a bad part (see mergeSquareParts) and when an arena runs out.
    static NamedMeshImage* build(const std::vector<NamedMeshSource>& sources, misc::ImageArena& arena);
};
static_assert(sizeof(NamedMeshImage) == 4112);
static_assert(offsetof(NamedMeshImage, entries) == 8);

// Maps the file read-only and checks every entry, part, geometry and material against it. Null
// when the file cannot be opened or is not an "lm  " image of version 0; misc::error naming the
// file when it is shorter than the header or damaged.
const NamedMeshImage* openNamedMeshImage(const char* fileName, misc::MappedFile& file);
