// The scene image: building it in an arena, and the checked view of a mapped one.
#include "world/Source/Storages/SceneImage.h"

#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/wShape.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

namespace
{
// Gives strcmp a string even when the entry has no name pointer, so comparisons never receive
// null.
const char* entryName(const SceneImageEntry& e)
{
    const char* n = e.name.get();
    return n ? n : "";
}

// Ordering of two ends given as kind, id and name.
bool endLess(int32_t kindA, int32_t idA, const char* nameA, int32_t kindB, int32_t idB, const char* nameB)
{
    // Kind decides first and is compared as signed.
    if (kindA != kindB) return kindA < kindB;
    // Kind 0 ends are ordered by id alone, compared unsigned; id -2 becomes 4294967294 and so
    // sorts after 7, and names are ignored for this kind.
    if (kindA == 0) return static_cast<uint32_t>(idA) < static_cast<uint32_t>(idB);
    // Every other kind is ordered by its whole name through strcmp and ids are never compared, so
    // two ends of one kind and one name are equal whatever their ids.
    return std::strcmp(nameA, nameB) < 0;
}

// The links gathered for one end before the entries are placed: the ends it points to and the ends
// pointing to it, each list in the order the links were given.
struct CollectedEnd
{
    std::vector<ObjectLinkEnd> outgoing;
    std::vector<ObjectLinkEnd> incoming;
};
} // namespace

// These three overloads apply one comparison, so lower_bound can compare an entry with a key in
// either direction and the view can compare stored entries pairwise.
bool sceneEntryLess(const SceneImageEntry& a, const ObjectLinkEnd& b)
{
    return endLess(a.kind.get(), a.id.get(), entryName(a), b.kind, b.id, b.name.c_str());
}

bool sceneEntryLess(const ObjectLinkEnd& a, const SceneImageEntry& b)
{
    return endLess(a.kind, a.id, a.name.c_str(), b.kind.get(), b.id.get(), entryName(b));
}

bool sceneEntryLess(const SceneImageEntry& a, const SceneImageEntry& b)
{
    return endLess(a.kind.get(), a.id.get(), entryName(a), b.kind.get(), b.id.get(), entryName(b));
}

// The header is allocated before anything else in the arena; openSceneImage reads it from offset 0
// of the mapped file.
SceneImageHeader* buildSceneImage(const SceneImageObjects& objects, const SceneImageTree& tree,
                                  const std::vector<ObjectLink>& links, uint32_t firstId, uint32_t endId,
                                  misc::ImageArena& arena)
{
    auto* header = new (arena) SceneImageHeader;
    std::memcpy(header->magic, "bsf ", 4);
    header->version = sceneImageVersion;

    // The shapes in the order first met.
    std::vector<const wShape*> shapes;
    // Maps a shape to its index in the names array; the result of its insertion also tells whether
    // the shape is new.
    std::unordered_map<const wShape*, int32_t> shapeIndex;
    // Objects come in runs of one shape: only a change of shape is looked up.
    const wShape* previous = nullptr;
    // First walk: collect distinct shapes. A shape met again after another shape fails try_emplace
    // and keeps its first index, so shapes A, A, B, A give A→0 and B→1.
    objects([&](uint32_t, const wShape* shape, const Position*) {
        if (shape == previous) return;
        previous = shape;
        if (!shapeIndex.try_emplace(shape, static_cast<int32_t>(shapes.size())).second) return;
        // A record keeps its terminator, so a longer name would be cut or left unterminated.
        if (shape->name.size() >= sizeof(SceneShapeName))
            throw misc::error::whole("Scene %s not saved: shape name \"%.64s\" has %zu characters, at most 31 fit",
                              arena.fileName(), shape->name.c_str(), shape->name.size());
        // The shape is pushed only after its name passed the length test, so names[i] always
        // belongs to shapes[i].
        shapes.push_back(shape);
    });

    // The names array is created only once the number of distinct shapes is known; each record is
    // filled below, and bytes past a name are not written here.
    header->names.create(static_cast<int32_t>(shapes.size()), arena);
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        char* out = header->names[static_cast<int32_t>(i)].name;
        const std::string& name = shapes[i]->name;
        for (size_t k = 0; k < name.size(); ++k)
        {
            const unsigned char c = static_cast<unsigned char>(name[k]);
            // Only bytes a–z change, so 'q' becomes 'Q' while '_' and bytes above 127 pass
            // through; the unsigned cast keeps high bytes out of the range test.
            out[k] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }

    // A table index is id - firstId.
    header->firstId = static_cast<int32_t>(firstId);
    // One slot per id in [firstId, endId); firstId 100 and endId 105 give 5 slots for ids
    // 100..104, and an empty or reversed range gives 0.
    header->objects.create(endId > firstId ? static_cast<int32_t>(endId - firstId) : 0, arena);
    // One lookup for a run of objects of one shape.
    const wShape* lastShape = nullptr;
    SceneShapeName* lastName = nullptr;
    // Second walk: the result of shapeIndex.find is used unchecked, so this walk must yield only
    // shapes the first walk met.
    objects([&](uint32_t id, const wShape* shape, const Position* position) {
        // Each object gets its own record; a null position leaves the record's position as it was
        // made.
        auto* record = new (arena) SceneObjectRecord;
        if (position) record->position = *position;
        // The map is consulted only when the shape changes from the previous object.
        if (shape != lastShape)
        {
            lastShape = shape;
            lastName = &header->names[shapeIndex.find(shape)->second];
        }
        record->name = lastName;
        header->objects[static_cast<int32_t>(id - firstId)] = record;
        // endId ends as one past the last id visited; with ascending ids 100 and 103 it becomes
        // 104.
        header->endId = static_cast<int32_t>(id + 1);
    });

    header->minX = tree.minX;
    header->maxX = tree.maxX;
    header->minZ = tree.minZ;
    header->maxZ = tree.maxZ;
    header->typeMask = tree.typeMask;
    // The tree's callback places its nodes in the arena now, after all object records.
    header->root = tree.place(arena);

    // Each end once, in entry order, with the ends it links to and from in link order.
    std::map<ObjectLinkEnd, CollectedEnd> ends;
    // A link A→B puts B in A's outgoing list and A in B's incoming list; a link given twice is
    // recorded twice.
    for (const ObjectLink& link : links)
    {
        ends[link.first].outgoing.push_back(link.second);
        ends[link.second].incoming.push_back(link.first);
    }
    // Iterating the map gives the ends in ObjectLinkEnd's order; the view checks that order
    // against sceneEntryLess when it loads.
    header->entries.create(static_cast<int32_t>(ends.size()), arena);
    // Two passes are needed because a link can name an entry placed after the current one; this
    // map turns ends into entry pointers for the second pass.
    std::map<ObjectLinkEnd, SceneImageEntry*> placed;
    int32_t i = 0;
    for (const auto& [end, collected] : ends)
    {
        SceneImageEntry& e = header->entries[i++];
        e.kind = end.kind;
        e.id = end.id;
        // An empty name leaves the name pointer null; a stored name is copied with its terminator.
        if (!end.name.empty())
        {
            char* text = nullptr;
            arena.alloc(text, static_cast<int32_t>(end.name.size() + 1));
            std::memcpy(text, end.name.c_str(), end.name.size() + 1);
            e.name = text;
        }
        placed[end] = &e;
    }
    // The second pass iterates the same map, so i meets each entry again at the same index.
    i = 0;
    for (const auto& [end, collected] : ends)
    {
        SceneImageEntry& e = header->entries[i++];
        e.outgoing.create(static_cast<int32_t>(collected.outgoing.size()), arena);
        for (size_t k = 0; k < collected.outgoing.size(); ++k)
            e.outgoing[static_cast<int32_t>(k)] = placed[collected.outgoing[k]];
        e.incoming.create(static_cast<int32_t>(collected.incoming.size()), arena);
        for (size_t k = 0; k < collected.incoming.size(); ++k)
            e.incoming[static_cast<int32_t>(k)] = placed[collected.incoming[k]];
    }
    return header;
}

// Collects, once, each id whose registry object is an lLandObject with a shape; others get no
// record. Both walks read this one list, positions taken at time 0.0. A null registry gives no
// objects.
SceneImageHeader* buildSceneImage(RegisterManager* registry, const ShapeQuadStorage& tree,
                                  const std::vector<ObjectLink>& links, uint32_t firstId, uint32_t endId,
                                  misc::ImageArena& arena)
{
    std::vector<std::pair<uint32_t, lLandObject*>> held;
    for (uint32_t id = firstId; registry && id < endId; ++id)
    {
        auto* o = dynamic_cast<lLandObject*>(registry->getObject(static_cast<int32_t>(id)));
        if (o && o->GetShape()) held.emplace_back(id, o);
    }
    auto objects = [&](const SceneImageVisit& visit) {
        for (const auto& [id, o] : held) visit(id, o->GetShape(), o->getPosition(0.0));
    };
    // Adapts the storage's bounds and mask; its quad nodes are placed only when the builder calls
    // place.
    SceneImageTree image{tree.minX(), tree.maxX(), tree.minZ(), tree.maxZ(), tree.getTypeMask(),
                         [&](misc::ImageArena& a) { return placeQuadImage(ShapeQuadTreeView(), tree.getRoot(), a); }};
    return buildSceneImage(objects, image, links, firstId, endId, arena);
}

// Bounds are inclusive: with a world x range of [0, 100], an origin at x 100 passes and one at
// 100.5 is rejected.
const char* scenePlacementFault(const Position& p, const Box3& world)
{
    if (!isFinitePlacement(p)) return "placement not finite";
    const Vector3& o = p.origin;
    if (!(o.x >= world.min.x && o.x <= world.max.x && o.y >= world.min.y && o.y <= world.max.y && o.z >= world.min.z &&
          o.z <= world.max.z))
        return "origin outside the world box";
    return nullptr;
}

// When opening fails, raiseIfUnreadable decides whether to throw; otherwise null is returned. A
// wrong magic or version closes the file before null is returned.
const SceneImageHeader* openSceneImage(const char* path, misc::MappedFile& file)
{
    if (!file.open(path))
    {
        file.raiseIfUnreadable();
        return nullptr;
    }
    const SceneImageHeader* header = nullptr;
    file.get(0, header, "scene image header");
    if (std::memcmp(header->magic, "bsf ", 4) != 0 || header->version.get() != sceneImageVersion)
    {
        file.close();
        return nullptr;
    }
    return header;
}

// Checks run in order: header bounds, names, object table, then each record with its name and
// placement, then entries; the first failure throws, so a constructed view has passed all.
SceneImageView::SceneImageView(const misc::MappedFile& file, const SceneImageHeader* header, const Box3& world)
    : header_(header), fileName_(file.fileName())
{
    // A null header raises like one lying outside the file.
    if (!header_ || !file.contains(header_, sizeof *header_)) file.raiseOutside("scene image header");
    file.check(header_->names, "scene shape names");
    const auto& table = file.check(header_->objects, "scene object table");
    for (int32_t i = 0, n = table.size(); i < n; ++i)
    {
        const SceneObjectRecord* record = file.follow(table[i], "scene object record");
        // Empty table slots are allowed and skipped.
        if (!record) continue;
        file.follow(record->name, "scene shape name");
        if (const char* fault = scenePlacementFault(record->position.get(), world))
            raise(("scene object record (" + std::string(fault) + ")").c_str());
    }
    checkEntries(file);
}

void SceneImageView::raise(const char* what) const
{
    throw misc::error::whole("bad %s in %s", what, fileName_.c_str());
}

// Each name must contain a NUL before the end of the mapped file; memchr is bounded by that end.
void SceneImageView::checkEntries(const misc::MappedFile& file) const
{
    const auto& entries = file.check(header_->entries, "scene link entries");
    const auto* end = static_cast<const char*>(file.data()) + file.size();
    for (int32_t i = 0, n = entries.size(); i < n; ++i)
    {
        const SceneImageEntry& e = entries[i];
        if (const char* name = file.follow(e.name, "scene link entry name"))
            if (!std::memchr(name, 0, static_cast<size_t>(end - name))) raise("scene link entry name (no terminator)");
        checkEntryLinks(file, e.outgoing);
        checkEntryLinks(file, e.incoming);
        // Lookups are binary searches, and every end is one entry.
        if (i > 0 && !sceneEntryLess(entries[i - 1], e)) raise("scene link entries (out of order)");
    }
}

// Each link must be non-null and point exactly at an entry's start. With 28-byte entries, offset
// 56 is entry 2, offset 60 is rejected, and offset 28 × count is past the end.
void SceneImageView::checkEntryLinks(const misc::MappedFile& file,
                                     const misc::RelArray<misc::RelPointer<SceneImageEntry>>& links) const
{
    file.check(links, "scene link list");
    const auto first = reinterpret_cast<uintptr_t>(header_->entries.begin());
    const int64_t count = header_->entries.size();
    for (int32_t k = 0, n = links.size(); k < n; ++k)
    {
        // The unsigned difference cast to signed turns a pointer before the array into a negative
        // offset.
        const auto at = static_cast<int64_t>(reinterpret_cast<uintptr_t>(links[k].get()) - first);
        if (!links[k] || at < 0 || at % static_cast<int64_t>(sizeof(SceneImageEntry)) != 0 ||
            at / static_cast<int64_t>(sizeof(SceneImageEntry)) >= count)
            raise("scene link (not at an entry)");
    }
}

// Computed in 64 bits, id - firstId cannot overflow; firstId 10 and id 9 give index -1 and a null
// result.
const SceneObjectRecord* SceneImageView::sceneImageObjectById(int64_t id, const SceneShapeName** name) const
{
    if (name) *name = nullptr;
    const int64_t index = id - firstId();
    if (index < 0 || index >= tableCount()) return nullptr;
    const SceneObjectRecord* record = header_->objects[static_cast<int32_t>(index)].get();
    if (record && name) *name = record->name.get();
    return record;
}

// Fails also when the record has no name record.
bool SceneImageView::objectById(uint32_t id, std::string& shapeName, Position& placement) const
{
    const SceneShapeName* name = nullptr;
    const SceneObjectRecord* record = sceneImageObjectById(id, &name);
    if (!record || !name) return false;
    shapeName = nameText(*name);
    placement = record->position.get();
    return true;
}

// Text runs to the first NUL, or all 32 bytes when none is present.
std::string SceneImageView::nameText(const SceneShapeName& name)
{
    const void* nul = std::memchr(name.name, 0, sizeof name.name);
    return std::string(name.name, nul ? static_cast<const char*>(nul) - name.name : sizeof name.name);
}

// lower_bound finds the first entry not less than the key; the key then matches only if it is not
// less than that entry. A null begin means an empty array.
const SceneImageEntry* SceneImageView::findSceneEntry(const ObjectLinkEnd& key) const
{
    const SceneImageEntry* first = header_->entries.begin();
    if (!first) return nullptr;
    const SceneImageEntry* last = first + header_->entries.size();
    const SceneImageEntry* it = std::lower_bound(
        first, last, key, [](const SceneImageEntry& e, const ObjectLinkEnd& k) { return sceneEntryLess(e, k); });
    if (it == last || sceneEntryLess(key, *it)) return nullptr;
    return it;
}

const SceneImageEntry* SceneImageView::findSceneEntry(int32_t objectId) const
{
    // Kind 0 compares ids only, so the unset name does not matter.
    ObjectLinkEnd key;
    key.kind = 0;
    key.id = objectId;
    return findSceneEntry(key);
}

const SceneImageEntry* SceneImageView::findSceneEntry(int32_t kind, const std::string& name) const
{
    // For a nonzero kind the id is never compared, so it is left unset.
    ObjectLinkEnd key;
    key.kind = kind;
    key.name = name;
    return findSceneEntry(key);
}
