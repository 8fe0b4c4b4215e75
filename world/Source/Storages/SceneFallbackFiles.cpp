// The .dmf and .csf files: written through an image arena, the .dmf read back in place.
#include "world/Source/Storages/SceneFallbackFiles.h"

#include "image/include/ImageArena.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/wShape.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/ShapeQuadTree/QuadFileRecords.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"
#include "world/Source/Storages/SceneImage.h"

#include <cstring>
#include <map>
#include <vector>

namespace
{
// Only ASCII A to Z are shifted; other bytes pass unchanged, so the name index and the later
// lookup in writeDmf agree on the same lower-cased key.
std::string lowerCase(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Writes the arena's file, naming it in the error when that fails.
void closeArena(misc::ImageArena& arena, const std::string& path)
{
    // The arena's own error is raised again with the path in front, so the caller learns which
    // file was not written.
    try
    {
        arena.writeFile();
    }
    catch (const misc::error& e)
    {
        throw misc::error::whole("%s not written: %s", path.c_str(), e.message());
    }
}

bool openArena(misc::ImageArena& arena, const char* path)
{
    // A null or empty path is refused before any open. An error from open becomes false, so only a
    // failed write raises.
    if (!path || !*path) return false;
    try
    {
        return arena.open(path, sceneFallbackArenaSize);
    }
    catch (const misc::error&)
    {
        return false;
    }
}

// Places the node depth first: its record, then its item array, then, for a node with children, a
// four-slot child table, then each child's subtree. Every link is an offset from this node's own
// place. For example, a parent at 100 with a child at 180 gives the child a parent field of -80
// and the parent's table slot 80.
int32_t placeCsfNode(const ShapeQuadTree* t, int32_t parent, misc::ImageArena& arena)
{
    CsfNode* n = nullptr;
    int32_t at = 0;
    arena.alloc(n, &at);
    n->minX = t->minX();
    n->maxX = t->maxX();
    n->minZ = t->minZ();
    n->maxZ = t->maxZ();
    n->minY = t->minY();
    n->maxY = t->maxY();
    n->xHalf = static_cast<uint16_t>(t->xHalf());
    n->zHalf = static_cast<uint16_t>(t->zHalf());
    n->count = t->count();
    // The root, marked by a negative parent, stores 0 because it has no parent.
    n->parent = parent < 0 ? 0 : parent - at;
    QuadImageItem* items = nullptr;
    int32_t itemsAt = 0;
    arena.alloc(items, static_cast<int32_t>(t->entries().size()), &itemsAt);
    int32_t i = 0;
    for (const ShapeQuadTree::Entry& e : t->entries())
    {
        items[i].id = static_cast<int32_t>(e.id);
        items[i].covered = e.covered ? 1 : 0;
        ++i;
    }
    n->itemCount = i;
    n->items = itemsAt - at;
    // A node without children gets no child table.
    if (!t->hasChildren()) return at;
    misc::Packed<int32_t>* table = nullptr;
    int32_t tableAt = 0;
    arena.alloc(table, 4, &tableAt);
    n->children = tableAt - at;
    for (int k = 0; k < 4; ++k)
    {
        const int32_t child = placeCsfNode(t->child(k), at, arena);
        // The arena never moves, so the table's address still holds.
        table[k] = child - at;
    }
    return at;
}
} // namespace

bool writeDmf(RegisterManager* registry, uint32_t firstId, uint32_t endId, const uint32_t stamp[2], const char* path)
{
    // Names are checked before the arena opens, so a refused scene leaves no partial file.
    std::vector<std::pair<uint32_t, lLandObject*>> objects;
    std::vector<std::string> names;
    std::map<std::string, int32_t> index;
    // A null registry skips the loop, so the file holds no names and only empty records.
    for (uint32_t id = firstId; registry && id < endId; ++id)
    {
        auto* o = dynamic_cast<lLandObject*>(registry->getObject(static_cast<int32_t>(id)));
        if (!o || !o->GetShape()) continue;
        std::string name = lowerCase(o->GetShape()->name);
        // Names get indices in the order they are first seen. Only a new name is checked for
        // length and stored.
        if (index.emplace(name, static_cast<int32_t>(names.size())).second)
        {
            // At most 31 characters are allowed, so a name never fills all 32 bytes of its record.
            if (name.size() >= sizeof(DmfName))
                throw misc::error::whole("%s not written: shape name \"%.64s\" has %zu characters, at most 31 fit",
                                  path ? path : "", name.c_str(), name.size());
            names.push_back(name);
        }
        objects.emplace_back(id, o);
    }

    misc::ImageArena arena(1);
    if (!openArena(arena, path)) return false;
    DmfHeader* header = nullptr;
    arena.alloc(header);
    header->version = sceneFallbackVersion;
    header->stamp[0] = stamp ? stamp[0] : 0u;
    header->stamp[1] = stamp ? stamp[1] : 0u;
    header->nameCount = static_cast<int32_t>(names.size());
    DmfName* table = nullptr;
    int32_t at = 0;
    arena.alloc(table, static_cast<int32_t>(names.size()), &at);
    header->names = at;
    for (size_t i = 0; i < names.size(); ++i)
        std::memcpy(table[i].name, names[i].c_str(), names[i].size());

    // One record stands for every id in the range, with or without an object. An endId at or below
    // firstId gives no records rather than a negative count.
    const int32_t count = endId > firstId ? static_cast<int32_t>(endId - firstId) : 0;
    header->objectCount = count;
    header->firstId = static_cast<int32_t>(firstId);
    DmfObjectRecord* records = nullptr;
    arena.alloc(records, count, &at);
    header->objects = at;
    // Every record is first marked as naming no shape, so ids skipped above read back as empty.
    for (int32_t i = 0; i < count; ++i)
        records[i].name = -1;
    for (const auto& [id, o] : objects)
    {
        DmfObjectRecord& r = records[id - firstId];
        // Without a position the record's placement is left as the arena gave it.
        if (const Position* p = o->getPosition(0.0)) r.position = *p;
        r.name = index[lowerCase(o->GetShape()->name)];
    }
    closeArena(arena, path);
    return true;
}

bool writeCsf(const ShapeQuadStorage& tree, const uint32_t stamp[2], const char* path)
{
    misc::ImageArena arena(1);
    if (!openArena(arena, path)) return false;
    CsfHeader* header = nullptr;
    arena.alloc(header);
    header->version = sceneFallbackVersion;
    header->stamp[0] = stamp ? stamp[0] : 0u;
    header->stamp[1] = stamp ? stamp[1] : 0u;
    header->minX = tree.minX();
    header->maxX = tree.maxX();
    header->minZ = tree.minZ();
    header->maxZ = tree.maxZ();
    header->typeMask = tree.getTypeMask();
    header->root = 0;
    if (tree.getRoot()) header->root = placeCsfNode(tree.getRoot(), -1, arena);
    closeArena(arena, path);
    return true;
}

// Closing first means any failure below leaves the view closed. When the file cannot be mapped,
// raiseIfUnreadable may raise before false is returned.
bool DmfView::open(const char* path, const Box3& world)
{
    close();
    if (!file_.open(path))
    {
        file_.raiseIfUnreadable();
        return false;
    }
    const DmfHeader* h = nullptr;
    file_.get(0, h, "dmf header");
    const int64_t size = file_.size();
    // The fields are read as 64-bit values, so count times record size cannot overflow. 32 and 52
    // are the sizes of DmfName and DmfObjectRecord. For example, 3 names at offset 32 in a
    // 100-byte file need 32 + 96 = 128 bytes and are refused.
    const int64_t names = h->nameCount.get(), objects = h->objectCount.get();
    const int64_t namesAt = h->names.get(), objectsAt = h->objects.get();
    if (names < 0 || (names > 0 && (namesAt < 0 || namesAt + names * 32 > size)))
        throw misc::error::whole("bad .dmf name table in %s", file_.fileName().c_str());
    if (objects < 0 || (objects > 0 && (objectsAt < 0 || objectsAt + objects * 52 > size)))
        throw misc::error::whole("bad .dmf object records in %s", file_.fileName().c_str());
    // header_ is set before the loop because record() and name() read through it.
    header_ = h;
    for (int64_t id = firstId(); id < endId(); ++id)
    {
        const DmfObjectRecord* r = record(id);
        // Only records that name a shape have their placement checked.
        if (!name(*r)) continue;
        if (const char* fault = scenePlacementFault(r->position.get(), world))
        {
            // The message is built before close(), while fileName() still names the mapped file.
            // The view is then closed so no half-checked file stays open.
            misc::error e = misc::error::whole("bad .dmf object record of id %lld (%s) in %s",
                                               static_cast<long long>(id), fault, file_.fileName().c_str());
            close();
            throw e;
        }
    }
    return true;
}

void DmfView::close()
{
    header_ = nullptr;
    file_.close();
}

const DmfObjectRecord* DmfView::record(int64_t id) const
{
    if (!header_) return nullptr;
    const int64_t index = id - firstId();
    // The index is relative to the first id. An id below it, or at or past the object count, gives
    // null.
    if (index < 0 || index >= header_->objectCount.get()) return nullptr;
    const auto* base = static_cast<const unsigned char*>(file_.data()) + header_->objects.get();
    return reinterpret_cast<const DmfObjectRecord*>(base) + index;
}

const DmfName* DmfView::name(const DmfObjectRecord& record) const
{
    const int32_t i = record.name.get();
    if (!header_ || i < 0 || i >= header_->nameCount.get()) return nullptr;
    const auto* base = static_cast<const unsigned char*>(file_.data()) + header_->names.get();
    return reinterpret_cast<const DmfName*>(base) + i;
}

bool DmfView::objectById(uint32_t id, std::string& shapeName, Position& placement) const
{
    const DmfObjectRecord* r = record(id);
    const DmfName* n = r ? name(*r) : nullptr;
    if (!n) return false;
    // The name ends at its first NUL, or takes all 32 bytes when there is none.
    const void* nul = std::memchr(n->name, 0, sizeof n->name);
    shapeName.assign(n->name, nul ? static_cast<const char*>(nul) - n->name : sizeof n->name);
    placement = r->position.get();
    return true;
}
