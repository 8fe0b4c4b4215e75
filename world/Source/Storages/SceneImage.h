// The scene image "bsf ", version 3: a whole scene in one memory image (shape names, object
// records by id, the land objects' quad tree, the links between objects and files), its builder
// and the checked view of a loaded one.
#pragma once

#include "image/include/ImageArena.h"
#include "image/include/ImageElement.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"
#include "math/Box3.h"
#include "math/Position.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/ShapeQuadTree/QuadFileRecords.h"
#include "world/Source/Storages/ObjectLink.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class RegisterManager;
class ShapeQuadStorage;
class wShape;

static_assert(sizeof(Position) == 48 && std::is_trivially_copyable_v<Position>);

// A shape name, upper-cased and NUL-padded; always terminated in the images this code writes.
struct SceneShapeName
{
    char name[32];
};
static_assert(sizeof(SceneShapeName) == 32 && alignof(SceneShapeName) == 1);
MISC_IMAGE_ELEMENT(SceneShapeName, misc::layout::SceneShapeName);

struct SceneObjectRecord
{
    misc::Packed<Position> position;
    misc::RelPointer<SceneShapeName> name;
};
static_assert(sizeof(SceneObjectRecord) == 52 && alignof(SceneObjectRecord) == 1);
static_assert(offsetof(SceneObjectRecord, name) == 48);

// One end of the saved links; the entry array is sorted by the order of ObjectLinkEnd.
struct SceneImageEntry
{
    misc::Packed<int32_t> kind;
    // Null when the name is empty.
    misc::RelPointer<char> name;
    misc::Packed<int32_t> id;
    // The second ends of the links whose first end is this entry, in link order.
    misc::RelArray<misc::RelPointer<SceneImageEntry>> outgoing;
    // The first ends of the links whose second end is this entry, in link order.
    misc::RelArray<misc::RelPointer<SceneImageEntry>> incoming;
};
static_assert(sizeof(SceneImageEntry) == 28 && alignof(SceneImageEntry) == 1);
static_assert(offsetof(SceneImageEntry, name) == 4 && offsetof(SceneImageEntry, id) == 8 &&
              offsetof(SceneImageEntry, outgoing) == 12 && offsetof(SceneImageEntry, incoming) == 20);
MISC_IMAGE_ELEMENT(SceneImageEntry, misc::layout::SceneImageEntry);

struct SceneImageHeader
{
    char magic[4];
    misc::Packed<int32_t> version;
    // The id of object table entry 0.
    misc::Packed<int32_t> firstId;
    // One above the highest id with an object record; 0 when there is none.
    misc::Packed<int32_t> endId;
    misc::Packed<float> minX, maxX, minZ, maxZ;
    misc::Packed<int32_t> typeMask;
    misc::RelArray<SceneShapeName> names;
    // One link per id from the first id on; null for an id without a land object.
    misc::RelArray<misc::RelPointer<SceneObjectRecord>> objects;
    misc::RelPointer<QuadImageNode> root;
    misc::RelArray<SceneImageEntry> entries;
};
static_assert(sizeof(SceneImageHeader) == sceneImageHeaderSize && alignof(SceneImageHeader) == 1);
static_assert(offsetof(SceneImageHeader, version) == 4 && offsetof(SceneImageHeader, firstId) == 8 &&
              offsetof(SceneImageHeader, endId) == 12 && offsetof(SceneImageHeader, minX) == 16 &&
              offsetof(SceneImageHeader, maxZ) == 28 && offsetof(SceneImageHeader, names) == 36 &&
              offsetof(SceneImageHeader, objects) == 44 && offsetof(SceneImageHeader, entries) == 56);
static_assert(offsetof(SceneImageHeader, typeMask) == sceneImageTypeMaskOffset &&
              offsetof(SceneImageHeader, root) == sceneImageRootOffset);

constexpr int32_t sceneImageVersion = 3;
// The reservation of the arena a scene is built in.
constexpr int32_t sceneImageArenaSize = 0x8000000;

// The entry order: by kind (signed), objects by id (unsigned, so -1 sorts last), other kinds by
// name (strcmp). Names are compared whole, whatever their length.
bool sceneEntryLess(const SceneImageEntry& a, const ObjectLinkEnd& b);
bool sceneEntryLess(const ObjectLinkEnd& a, const SceneImageEntry& b);
bool sceneEntryLess(const SceneImageEntry& a, const SceneImageEntry& b);

// Builds the image of the registry's land objects with ids [firstId, endId), the tree and the
// links in the arena; the header, or null when nothing could be placed. Raises misc::error (and
// places nothing more) for a shape name that does not fit its 32-byte record, and passes the
// arena's errors on.
// The land objects of an image, in ascending id order, each with its shape and placement.
using SceneImageVisit = std::function<void(uint32_t id, const wShape* shape, const Position* position)>;
using SceneImageObjects = std::function<void(const SceneImageVisit&)>;
// The tree of an image: its world rectangle, type mask, and the placing of its nodes (root first).
struct SceneImageTree
{
    float minX, maxX, minZ, maxZ;
    int32_t typeMask;
    std::function<QuadImageNode*(misc::ImageArena&)> place;
};
// Places a shape tree in the arena: the root first, then breadth first the four children of each
// node placed, each node with its items (in the view's order, ascending ids) and its child array.
// The view answers for its nodes as the walks of QuadTreeWalk.h ask.
template <class View>
QuadImageNode* placeQuadImage(const View& view, typename View::Node root, misc::ImageArena& arena)
{
    const auto place = [&](typename View::Node t, QuadImageNode* parent) {
        auto* n = new (arena) QuadImageNode;
        n->minX = view.minX(t);
        n->maxX = view.maxX(t);
        n->minZ = view.minZ(t);
        n->maxZ = view.maxZ(t);
        n->minY = view.minY(t);
        n->maxY = view.maxY(t);
        n->xHalf = static_cast<uint16_t>(view.xHalf(t));
        n->zHalf = static_cast<uint16_t>(view.zHalf(t));
        n->count = view.count(t);
        n->parent = parent;
        n->items.create(view.entryCount(t), arena);
        int32_t i = 0;
        view.forEachEntry(t, [&](uint32_t id, bool covered) {
            QuadImageItem& item = n->items[i++];
            item.id = static_cast<int32_t>(id);
            item.covered = covered ? 1 : 0;
        });
        if (view.hasChildren(t)) n->children.create(4, arena);
        return n;
    };
    QuadImageNode* top = place(root, nullptr);
    std::deque<std::pair<typename View::Node, QuadImageNode*>> queue;
    if (view.hasChildren(root)) queue.emplace_back(root, top);
    while (!queue.empty())
    {
        auto [t, n] = queue.front();
        queue.pop_front();
        for (int i = 0; i < 4; ++i)
        {
            const typename View::Node c = view.child(t, i);
            QuadImageNode* placed = place(c, n);
            n->children[i] = placed;
            if (view.hasChildren(c)) queue.emplace_back(c, placed);
        }
    }
    return top;
}

// The image of the given objects, tree and links; the objects are walked twice.
SceneImageHeader* buildSceneImage(const SceneImageObjects& objects, const SceneImageTree& tree,
                                  const std::vector<ObjectLink>& links, uint32_t firstId, uint32_t endId,
                                  misc::ImageArena& arena);
SceneImageHeader* buildSceneImage(RegisterManager* registry, const ShapeQuadStorage& tree,
                                  const std::vector<ObjectLink>& links, uint32_t firstId, uint32_t endId,
                                  misc::ImageArena& arena);

// What keeps a loaded scene's placement out of a storage over `world` ("placement not finite",
// "origin outside the world box"); null when it is finite and its origin lies in the box, faces
// included. An object beyond the box would be met by searches far from where it stands.
const char* scenePlacementFault(const Position& p, const Box3& world);

// Maps the file and answers its header when the magic is "bsf " and the version 3; null (and the
// file closed) when it cannot be mapped or is another file. A file shorter than the header raises
// misc::error "try outside file access".
const SceneImageHeader* openSceneImage(const char* path, misc::MappedFile& file);

// A loaded scene image, checked whole when it is made: names, the object table with every record
// and name it links to, every record's placement (finite, its origin in the world box of the
// storage that loads it, faces included), the entry array (sorted, each name terminated inside the
// file, each link at an entry). A bad image raises misc::error naming the file. The quad tree is checked by the
// tree storage that attaches it. The file must stay mapped while the view is used.
class SceneImageView : public LandSceneSource
{
public:
    SceneImageView(const misc::MappedFile& file, const SceneImageHeader* header, const Box3& world);

    const SceneImageHeader* header() const { return header_; }
    int32_t firstId() const { return header_->firstId.get(); }
    int32_t endId() const { return header_->endId.get(); }
    int32_t tableCount() const { return header_->objects.size(); }

    // The record of the id and its name record; null when the id is outside the table or has
    // no record (name then null too; a record may have no name).
    const SceneObjectRecord* sceneImageObjectById(int64_t id, const SceneShapeName** name = nullptr) const;
    bool objectById(uint32_t id, std::string& shapeName, Position& placement) const override;

    // The entry equal to the key, null when none.
    const SceneImageEntry* findSceneEntry(const ObjectLinkEnd& key) const;
    const SceneImageEntry* findSceneEntry(int32_t objectId) const;
    const SceneImageEntry* findSceneEntry(int32_t kind, const std::string& name) const;

    // The text of a name record, at most 32 characters.
    static std::string nameText(const SceneShapeName& name);

private:
    void checkEntries(const misc::MappedFile& file) const;
    void checkEntryLinks(const misc::MappedFile& file, const misc::RelArray<misc::RelPointer<SceneImageEntry>>& links) const;
    [[noreturn]] void raise(const char* what) const;

    const SceneImageHeader* header_;
    std::string fileName_;
};
