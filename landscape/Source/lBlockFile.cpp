// The block file: its builder, reader and lookups, and the surface-type index over its entries.
#include "landscape/include/lBlockFile.h"

#include "landscape/include/lGrid.h"
#include "landscape/include/lImageCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <tuple>

namespace
{
using GroupKey = std::tuple<int32_t, int16_t, int16_t>; // level, key x, key z

// Groups geometry by its format code, adding 0x8000 when the geometry has segments. For example,
// format code 5 with segments gives 0x8005 and without segments gives 5. A mesh that has both
// triangles and segments gets the same key as a pure line mesh, which is why mergeMesh checks the
// kind again.
int meshKey(const SquareGeometry& g)
{
    return g.formatCode() + (g.segments.size() ? 0x8000 : 0);
}

// Compares names case-insensitively over at most 32 characters. Both the sort of nameIndex and the
// search in findByName use it, so the two agree on the order.
int compareNames(const char* a, const char* b)
{
    return strncasecmp(a, b, 32);
}

// The sources of one mesh key merged by material into `mesh` (as a square's build merges them).
void mergeMesh(lBlockGeometry& mesh, const std::vector<const SquarePart*>& sources, const SurfaceMaterialMap& materials,
               misc::ImageArena& arena)
{
    // Both totals are summed in 64 bits, so adding many part counts cannot overflow before the
    // 65536-vertex check below.
    int64_t vertices = 0, elements = 0;
    // A mesh key does not tell triangle meshes from line meshes that also carry lines; the merged
    // mesh is of the last source's kind, and every part must count elements of that kind.
    const SquareGeometry* last = sources.empty() ? nullptr : sources.back()->geometry.get();
    const bool triangles = last && last->triangles.size();
    for (const SquarePart* p : sources)
    {
        const SquareGeometry* g = p->geometry.get();
        // The number of elements of the geometry's own kind: its triangles if it has any,
        // otherwise its segments.
        const int64_t available = g ? (g->triangles.size() ? g->triangles.size() : g->segments.size()) : 0;
        if (g && (g->triangles.size() != 0) != triangles)
            throw misc::error("lBlockFile::build: triangle and line meshes of one mesh key");
        // Each part's ranges must fit in its geometry, checked with 64-bit sums. For example,
        // firstVertex 10 with vertexCount 5 on a 12-vertex mesh reaches 15 > 12 and throws.
        if (!g || p->firstVertex < 0 || p->vertexCount < 0 || p->firstTriangle < 0 || p->triangleCount < 0 ||
            int64_t{p->firstVertex} + p->vertexCount > g->vertices.size() ||
            int64_t{p->firstTriangle} + p->triangleCount > available)
            throw misc::error("lBlockFile::build: a part lies outside its mesh");
        vertices += p->vertexCount;
        elements += p->triangleCount;
    }
    // The limit is checked before the empty case returns. At most 65536 vertices means indices 0
    // to 65535, the range contains() reads as uint16_t.
    if (vertices > 65536) throw misc::error("lBlockFile::build: %lld vertices in one mesh", static_cast<long long>(vertices));
    // With no sources the mesh is left without arrays.
    if (sources.empty()) return;
    const SquareGeometry& sample = *sources.back()->geometry;
    SquareGeometry& g = mesh.geometry;
    const int nv = static_cast<int>(vertices), nt = static_cast<int>(elements);
    // The element array takes the last source's kind and is sized to the sum of all triangleCount
    // values.
    if (sample.triangles.size()) g.triangles.create(nt, arena);
    else g.segments.create(nt, arena);
    g.vertices.create(nv, arena);
    // Optional per-vertex arrays are created only when the last source has them.
    if (sample.normals.size()) g.normals.create(nv, arena);
    if (sample.colours.size()) g.colours.create(nv, arena);
    for (int k = 0; k < 4; ++k)
        if (sample.uv[k].size()) g.uv[k].create(nv, arena);

    // One merged part per distinct material, including one for parts without a material, in the
    // map's order.
    std::map<const SurfaceMaterial*, std::vector<const SquarePart*>, SurfaceMaterialLess> byMaterial;
    for (const SquarePart* p : sources) byMaterial[p->material.get()].push_back(p);
    mesh.parts.create(static_cast<int32_t>(byMaterial.size()), arena);
    // Merged parts are laid end to end. If the first material's parts give 12 vertices and 6
    // triangles, the second part starts at vertex 12 and triangle 6.
    int32_t index = 0, nextTriangle = 0, nextVertex = 0;
    for (const auto& [material, parts] : byMaterial)
    {
        SquarePart& merged = mesh.parts[index++];
        merged.geometry = &g;
        // The table's copy: a link back into the input would leave the image.
        const auto copy = material ? materials.find(material) : materials.end();
        merged.material = copy == materials.end() ? nullptr : copy->second;
        merged.firstTriangle = nextTriangle;
        merged.firstVertex = nextVertex;
        for (const SquarePart* p : parts) appendSquarePart(merged, *p);
        merged.computeBounds();
        // The next offsets come from the merged part's counts after all its sources were appended.
        nextTriangle += merged.triangleCount;
        nextVertex += merged.vertexCount;
    }
}
} // namespace

// Names an entry "x_z_level": key (10, 16) at level 1 gives "10_16_1". snprintf cuts the text to
// the name array's size.
void blockName(SurfaceBlockEntry& entry, SquareKey key, int32_t level)
{
    entry.key = key;
    entry.level = level;
    std::snprintf(entry.name, sizeof entry.name, "%d_%d_%d", key.x, key.z, level);
}

// Gathers each distinct material and groups the input by (level, x, z). Entries are laid out in
// that tuple order, which findByKey's binary search needs. Materials are copied first, so merged
// parts can point at the copies. Errors come as exceptions from mergeMesh; every shown path
// returns true.
bool lBlockFile::build(const std::vector<const SurfaceBlockEntry*>& input, misc::ImageArena& arena)
{
    SurfaceMaterialMap materialMap;
    std::map<GroupKey, std::vector<const SurfaceBlockEntry*>> groups;
    for (const SurfaceBlockEntry* e : input)
    {
        // Null inputs are skipped.
        if (!e) continue;
        for (const lBlockGeometry& mesh : e->meshes)
            for (const SquarePart& p : mesh.parts)
                if (p.material) materialMap.emplace(p.material.get(), nullptr);
        const SquareKey key = e->key;
        // Inputs with the same level and key fall into one group and become one entry.
        groups[GroupKey(e->level, key.x, key.z)].push_back(e);
    }

    materials.create(static_cast<int32_t>(materialMap.size()), arena);
    int32_t m = 0;
    for (auto& [source, copy] : materialMap)
    {
        materials[m].assign(*source, arena);
        copy = &materials[m++];
    }

    entries.create(static_cast<int32_t>(groups.size()), arena);
    nameIndex.create(static_cast<int32_t>(groups.size()), arena);
    // Sorted as plain pointers: a self-relative link cannot leave the image for a sort's buffer.
    std::vector<SurfaceBlockEntry*> byName;
    int32_t i = 0;
    for (const auto& [group, members] : groups)
    {
        SurfaceBlockEntry& entry = entries[i++];
        blockName(entry, SquareKey(std::get<1>(group), std::get<2>(group)), std::get<0>(group));
        byName.push_back(&entry);
    }
    // Names sort as text, so "10_16_0" comes before "9_15_0". This order differs from the order of
    // entries.
    std::stable_sort(byName.begin(), byName.end(), [](const SurfaceBlockEntry* a, const SurfaceBlockEntry* b) {
        return compareNames(a->name, b->name) < 0;
    });
    for (size_t k = 0; k < byName.size(); ++k) nameIndex[static_cast<int32_t>(k)] = byName[k];

    // The groups are walked again in the same map order, so entries[i] is still group i.
    i = 0;
    for (const auto& [group, members] : groups)
    {
        SurfaceBlockEntry& entry = entries[i++];
        std::map<int, std::vector<const SquarePart*>> byMesh;
        for (const SurfaceBlockEntry* e : members)
            for (const lBlockGeometry& mesh : e->meshes)
            {
                // Parts from every member with the same mesh key go into one list, in member
                // order.
                std::vector<const SquarePart*>& list = byMesh[meshKey(mesh.geometry)];
                for (const SquarePart& p : mesh.parts) list.push_back(&p);
            }
        // One merged mesh per distinct mesh key, ordered by key.
        entry.meshes.create(static_cast<int32_t>(byMesh.size()), arena);
        int32_t k = 0;
        for (const auto& [key, parts] : byMesh) mergeMesh(entry.meshes[k++], parts, materialMap, arena);
    }

    return true;
}

// Binary search over entries in the (level, x, z) order that build wrote. It returns null when
// entries has no storage or the key is absent.
const SurfaceBlockEntry* lBlockFile::findByKey(SquareKey key, int32_t level) const
{
    const GroupKey wanted(level, key.x, key.z);
    const SurfaceBlockEntry* first = entries.begin();
    const SurfaceBlockEntry* last = entries.end();
    if (!first) return nullptr;
    auto keyOf = [](const SurfaceBlockEntry& e) {
        const SquareKey k = e.key;
        return GroupKey(e.level, k.x, k.z);
    };
    const SurfaceBlockEntry* it =
        std::lower_bound(first, last, wanted, [&](const SurfaceBlockEntry& e, const GroupKey& w) { return keyOf(e) < w; });
    return it != last && keyOf(*it) == wanted ? it : nullptr;
}

// Binary search over nameIndex in compareNames order, so the match ignores case. A null link ends
// the search with null.
const SurfaceBlockEntry* lBlockFile::findByName(const char* name) const
{
    int32_t lo = 0, hi = nameIndex.size();
    while (lo < hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        const SurfaceBlockEntry* e = nameIndex[mid].get();
        if (!e) return nullptr;
        const int c = compareNames(e->name, name);
        if (c == 0) return e;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// A file that cannot be mapped goes to raiseIfUnreadable, then null. A wrong version closes the
// file and returns null. Any exception from the checks closes the file and is rethrown.
const lBlockFile* openBlockFile(const char* fileName, misc::MappedFile& file)
{
    if (!file.open(fileName, true))
    {
        file.raiseIfUnreadable();
        return nullptr;
    }
    try
    {
        lBlockFile* root = nullptr;
        file.get(0, root, "lBlockFile");
        if (root->version != lBlockFile::kVersion)
        {
            file.close();
            return nullptr;
        }
        landscape::ImageCheck check(file.data(), file.size(), "block", fileName);
        const int32_t ne = check.array(root->entries, "entries");
        const int32_t nm = check.array(root->materials, "materials");
        for (int32_t i = 0; i < nm; ++i) check.array(root->materials[i].textures, "material textures");
        const int32_t ni = check.array(root->nameIndex, "name index");
        check.walk(int64_t{ne} + nm + ni);
        // The byte offset of the first entry, or 0 when there are none.
        const int64_t first = ne ? check.offsetOf(root->entries.begin()) : 0;
        for (int32_t i = 0; i < ni; ++i)
        {
            const misc::RelPointer<SurfaceBlockEntry>& link = root->nameIndex[i];
            // Each link must land a whole number of 52-byte steps from the first entry and stay
            // within ne steps. With ne = 3, only offsets 0, 52 and 104 pass.
            const int64_t at = check.offsetOf(&link) + link.offset() - first;
            if (!link || at < 0 || at >= int64_t{ne} * 52 || at % 52 != 0) check.fail("name index");
        }
        for (int32_t i = 0; i < ne; ++i)
        {
            const SurfaceBlockEntry& e = root->entries[i];
            const int32_t n = check.array(e.meshes, "meshes");
            check.walk(n);
            for (int32_t k = 0; k < n; ++k)
            {
                const lBlockGeometry& mesh = e.meshes[k];
                check.geometry(mesh.geometry);
                const int32_t np = check.array(mesh.parts, "mesh parts");
                check.walk(np);
                for (int32_t p = 0; p < np; ++p)
                {
                    // Parts describe ranges of their own mesh.
                    if (mesh.parts[p].geometry.get() != &mesh.geometry) check.fail("part geometry");
                    check.part(mesh.parts[p]);
                }
            }
        }
        return root;
    }
    catch (...)
    {
        file.close();
        throw;
    }
}

// Indexes the level-0 entry of `key` in each root. Each part's material name2 is mapped to a type
// id, and only the listed ids are kept. Parts of one mesh with adjacent triangle ranges join one
// span: triangles 0 to 5, then a part starting at 6 with 4, give one span of 10 from 0. A negative
// count keeps nothing.
int lBlockTypeIndex::build(SquareKey key, const std::vector<const lBlockFile*>& roots, const int32_t* typeIds,
                           int32_t count)
{
    const std::vector<int32_t> wanted(typeIds, typeIds + std::max(count, 0));
    for (const lBlockFile* root : roots)
    {
        const SurfaceBlockEntry* entry = root ? root->findByKey(key, 0) : nullptr;
        if (!entry) continue;
        for (const lBlockGeometry& mesh : entry->meshes)
            for (const SquarePart& p : mesh.parts)
            {
                const SurfaceMaterial* m = p.material.get();
                const int32_t type = surfaceTypeId(m ? m->name2 : "");
                if (std::find(wanted.begin(), wanted.end(), type) == wanted.end()) continue;
                std::vector<Span>& list = spans_[type];
                if (!list.empty() && list.back().mesh == &mesh &&
                    list.back().firstTriangle + list.back().triangleCount == p.firstTriangle)
                    list.back().triangleCount += p.triangleCount;
                else
                    list.push_back(Span{&mesh, p.firstTriangle, p.triangleCount});
            }
    }
    return 0;
}

// Null when no part of that type was indexed.
const std::vector<lBlockTypeIndex::Span>* lBlockTypeIndex::spans(int32_t typeId) const
{
    const auto it = spans_.find(typeId);
    return it == spans_.end() ? nullptr : &it->second;
}

// Tests only the point's x and z against the triangles of the type's spans; y is ignored.
bool lBlockTypeIndex::contains(int32_t typeId, const Vector3& point) const
{
    const std::vector<Span>* list = spans(typeId);
    if (!list) return false;
    for (const Span& s : *list)
    {
        const SquareGeometry& g = s.mesh->geometry;
        // Line meshes have no triangles to stand in.
        const int32_t nt = g.triangles.size(), nv = g.vertices.size();
        // The span is clipped to the mesh's triangles, so a range past the end or below zero reads
        // nothing outside the array.
        for (int32_t t = std::max(s.firstTriangle, 0); t < s.firstTriangle + s.triangleCount && t < nt; ++t)
        {
            const IndexTriangle& tri = g.triangles[t];
            // Indices are read as unsigned 16-bit values. Any that reach past the vertex array
            // skip the triangle.
            const int a = static_cast<uint16_t>(tri.a), b = static_cast<uint16_t>(tri.b), c = static_cast<uint16_t>(tri.c);
            if (a >= nv || b >= nv || c >= nv) continue;
            if (pointInTriangleXZ(g.vertices[a], g.vertices[b], g.vertices[c], point.x, point.z)) return true;
        }
    }
    return false;
}
