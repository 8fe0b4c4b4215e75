// The "lm  " road map image: its builder over the landscape's square-part merge, and its reader.
#include "roads/include/NamedMeshImage.h"

#include "landscape/include/lImageCheck.h"
#include "landscape/include/lSurfaceMerge.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace
{
// The merge's scratch space.
constexpr size_t kScratchBytes = 0x1000000;
} // namespace

// Gives null for an index out of range or for an entry without a parts block.
const misc::RelArray<SquarePart>* NamedMeshImage::partsAt(int32_t i) const
{
    if (i < 0 || i >= entries.size()) return nullptr;
    const NamedMeshParts* p = entries[i].parts.get();
    return p ? &p->parts : nullptr;
}

const misc::RelArray<SquarePart>* NamedMeshImage::findParts(const char* name) const
{
    for (int32_t i = 0; i < entries.size(); ++i)
        if (std::strncmp(entries[i].name, name, sizeof entries[i].name) == 0) return partsAt(i);
    return nullptr;
}

// Builds one entry per source, in source order. All parts are merged through one shared geometry
// registry, so entries can share geometries. Part fields are copied to the arena with materials
// mapped to their output copies. Geometries are created only after every entry is merged, so each
// part keeps a registry index until then.
NamedMeshImage* NamedMeshImage::build(const std::vector<NamedMeshSource>& sources, misc::ImageArena& arena)
{
    SurfaceMaterialMap materials;
    for (const NamedMeshSource& s : sources)
        for (const SquarePart* p : s.parts)
            if (p && p->material) materials.emplace(p->material.get(), nullptr);

    NamedMeshImage* root = new (arena) NamedMeshImage();
    // This call comes before the loop that reads each material's copy from the map.
    copySurfaceMaterials(materials, arena);

    // The merge works in a scratch arena over twins of the materials, so that nothing in the
    // scratch links out of it; the output receives copies whose links all stay in the output.
    misc::ImageArena scratch(4);
    scratch.open("", kScratchBytes);
    SurfaceMaterialMap scratchMaterials;
    std::unordered_map<const SurfaceMaterial*, SurfaceMaterial*> outMaterial;
    for (const auto& [source, copy] : materials)
    {
        SurfaceMaterial* twin = new (scratch) SurfaceMaterial();
        twin->assign(*source, scratch);
        scratchMaterials.emplace(source, twin);
        outMaterial.emplace(twin, copy);
    }

    // geometryOfPart holds, for each entry and each kept part, its registry index; the geometry
    // copies do not exist yet.
    lGeometryRegistry registry;
    std::vector<std::vector<int>> geometryOfPart(sources.size());
    root->entries.create(static_cast<int32_t>(sources.size()), arena);
    for (size_t i = 0; i < sources.size(); ++i)
    {
        NamedMeshEntry& entry = root->entries[static_cast<int32_t>(i)];
        // The whole field may hold the name, without a terminator.
        std::memcpy(entry.name, sources[i].name.data(), std::min(sources[i].name.size(), sizeof entry.name));
        NamedMeshParts* block = new (arena) NamedMeshParts();
        entry.parts = block;
        std::vector<SquarePart*> merged;
        std::vector<SquareGeometry*> geometries;
        mergeSquareParts(sources[i].parts, scratchMaterials, registry, merged, geometries, scratch);
        // An entry that merges to nothing keeps an empty block, which the geometry loop below
        // skips naturally.
        if (merged.empty()) continue;
        block->parts.create(static_cast<int32_t>(merged.size()), arena);
        for (size_t k = 0; k < merged.size(); ++k)
        {
            const SquarePart& from = *merged[k];
            SquarePart& to = block->parts[static_cast<int32_t>(k)];
            to.firstTriangle = from.firstTriangle;
            to.firstVertex = from.firstVertex;
            to.triangleCount = from.triangleCount;
            to.vertexCount = from.vertexCount;
            to.bounds = from.bounds;
            to.code = from.code;
            to.codeExtra = from.codeExtra;
            const SurfaceMaterial* m = from.material.get();
            // Merged parts refer to scratch twins, so the twin is mapped to its output copy. at
            // throws std::out_of_range for a material with no twin.
            to.material = m ? outMaterial.at(m) : nullptr;
            const int g = registry.indexOf(from.geometry.get());
            if (g < 0) throw misc::error("NamedMeshImage::build: entry %s has a part without a merged geometry",
                                         sources[i].name.c_str());
            geometryOfPart[i].push_back(g);
        }
    }

    // Geometry copies are created, then assigned to parts. Main arrays are copied for every
    // geometry before any extra arrays, and mergeNoHook runs last with each geometry's registry
    // index.
    createSquareGeometries(registry, arena);
    const std::vector<lGeometryRegistry::Entry>& geometries = registry.entries();
    for (size_t i = 0; i < sources.size(); ++i)
    {
        NamedMeshParts* block = root->entries[static_cast<int32_t>(i)].parts.get();
        for (int32_t k = 0; k < block->parts.size(); ++k)
            block->parts[k].geometry = geometries[static_cast<size_t>(geometryOfPart[i][static_cast<size_t>(k)])].copy;
    }
    for (const lGeometryRegistry::Entry& e : geometries) e.copy->copyMainArrays(*e.source, arena);
    for (const lGeometryRegistry::Entry& e : geometries) e.copy->copyExtraArrays(*e.source, arena);
    for (size_t i = 0; i < geometries.size(); ++i) mergeNoHook(geometries[i].copy, static_cast<int>(i), arena);
    return root;
}

// Returns the root inside the mapped file, valid while it stays open. It returns null when the
// file does not open or the magic "lm  " or version differ. Each entry's parts block, if present,
// is checked part by part, and the file is closed before any exception is rethrown.
const NamedMeshImage* openNamedMeshImage(const char* fileName, misc::MappedFile& file)
{
    if (!file.open(fileName, true))
    {
        file.raiseIfUnreadable();
        return nullptr;
    }
    try
    {
        NamedMeshImage* root = nullptr;
        file.get(0, root, "NamedMeshImage");
        if (std::memcmp(root->magic, "lm  ", 4) != 0 || root->version != NamedMeshImage::kVersion)
        {
            file.close();
            return nullptr;
        }
        landscape::ImageCheck check(file.data(), file.size(), "road-map", fileName);
        const int32_t n = check.array(root->entries, "entries");
        for (int32_t i = 0; i < n; ++i)
        {
            const NamedMeshParts* block = check.record(root->entries[i].parts, "entry parts");
            if (!block) continue;
            const int32_t np = check.array(block->parts, "parts");
            check.walk(np);
            for (int32_t k = 0; k < np; ++k) check.part(block->parts[k]);
        }
        return root;
    }
    catch (...)
    {
        file.close();
        throw;
    }
}
