// The shape quad storages.
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"

#include "common/include/dprintf.h"
#include "platform/win32/paths.h"
#include "world/Source/WorldCheck.h"

#include <cstdio>
#include <cstring>

// ---- ShapeQuadStorage ----

ShapeQuadStorage::ShapeQuadStorage(const Box3& world, int32_t mask)
    : viObjectStorage(mask), xMin_(world.min.x), xMax_(world.max.x), zMin_(world.min.z), zMax_(world.max.z),
      root_(std::make_unique<ShapeQuadTree>(xMin_, xMax_, zMin_, zMax_))
{
}

// Though const, this puts every pending object into the tree first, so any caller sees the tree
// with all added objects.
ShapeQuadTree* ShapeQuadStorage::getRoot() const
{
    // insertAll leaves pending_ empty (its level walk swaps the vector out), so the next call
    // inserts nothing again.
    if (!pending_.empty()) root_->insertAll(pending_);
    return root_.get();
}

bool ShapeQuadStorage::AddObject(viObject* object)
{
    // A null object is skipped yet still reported as added; a real one reaches the tree only when
    // getRoot next runs.
    if (object) pending_.push_back(ShapeQuadTree::arrival(object));
    return true;
}

bool ShapeQuadStorage::RemoveObject(viObject* object)
{
    // Going through getRoot means an object added but not yet inserted is still found and removed.
    return getRoot()->remove(object);
}

void ShapeQuadStorage::RemoveObjects(int32_t mask)
{
    if (mask != typeMask_) return;
    // Pending objects are dropped without ever being inserted.
    pending_.clear();
    // A search handler may empty the storage: the walk goes on over the emptied root.
    if (root_->walking())
        root_->clear();
    else
        root_ = std::make_unique<ShapeQuadTree>(xMin_, xMax_, zMin_, zMax_);
}

void ShapeQuadStorage::GetObjects(viSearch* search)
{
    // The root is not tested against the volume; it starts as intersecting, so its own entries,
    // including objects reaching past its rectangle, are always offered.
    getRoot()->search(search, clipIntersect);
}

void ShapeQuadStorage::Report(char* buffer)
{
    // GetCount includes pending objects, so a storage holding only pending ones still gets a
    // statistics line, and getRoot inserts them before they are counted.
    if (GetCount() == 0)
    {
        std::sprintf(buffer, "\tShapeQuadStorage is empty\n");
        return;
    }
    formatQuadStatistics(buffer, "ShapeQuadStorage", getRoot()->statistics());
}

int ShapeQuadStorage::Dump(const char* path)
{
    platform::AtomicFileWriter out(path ? path : "");
    if (!out.isOpen()) return 0;
    getRoot()->dump(out.file(), 0);
    return out.commit() ? 1 : 0;
}

// ---- ShapeQuadFileStorage ----

bool ShapeQuadFileStorage::AddObject(viObject*)
{
    // A saved tree never changes; saying the object was taken would hide the loss.
    WORLD_CHECK(false, "false");
    return false;
}

bool ShapeQuadFileStorage::RemoveObject(viObject*)
{
    WORLD_CHECK(false, "false");
    return false;
}

const QuadFileTree* ShapeQuadFileStorage::activeTree() const
{
    // When both trees are loaded, the .csf tree is the one searched and counted.
    if (!csfTree_.empty()) return &csfTree_;
    if (!imageTree_.empty()) return &imageTree_;
    return nullptr;
}

void ShapeQuadFileStorage::GetObjects(viSearch* search)
{
    const QuadFileTree* t = activeTree();
    if (t) quadSearch(*t, t->root(), search, clipIntersect);
}

int32_t ShapeQuadFileStorage::GetCount()
{
    const QuadFileTree* t = activeTree();
    return t ? t->count(t->root()) : 0;
}

void ShapeQuadFileStorage::Report(char* buffer)
{
    if (GetCount() == 0)
    {
        std::sprintf(buffer, "\tShapeQuadFileStorage is empty\n");
        return;
    }
    // The image tree's line wins when both trees exist.
    const QuadFileTree& t = imageTree_.empty() ? csfTree_ : imageTree_;
    formatQuadStatistics(buffer, "ShapeQuadFileStorage", quadStatistics(t, t.root()));
}

int32_t ShapeQuadFileStorage::GetObjectsFiltered(ClipVolume* volume, QuadIdFilter filter, void* user)
{
    const QuadFileTree* t = activeTree();
    // Without a tree or a volume nothing is counted, and the filter is never called.
    if (!t || !volume) return 0;
    return quadCountFiltered(*t, t->root(), *volume, clipIntersect, filter, user);
}

int ShapeQuadFileStorage::Dump(const char* path)
{
    platform::AtomicFileWriter out(path ? path : "");
    if (!out.isOpen()) return 0;
    if (!csfTree_.empty()) quadDump(csfTree_, csfTree_.root(), out.file(), 0);
    if (!imageTree_.empty()) quadDump(imageTree_, imageTree_.root(), out.file(), 0);
    return out.commit() ? 1 : 0;
}

bool ShapeQuadFileStorage::attachSceneImage(const void* image, uint32_t size, const char* name)
{
    // The old tree is dropped first, so a throw below leaves no tree pointing at an earlier image.
    imageTree_ = QuadFileTree();
    if (!image || size < sceneImageHeaderSize) throw misc::error::whole("try outside file access %s", name ? name : "");
    const auto* bytes = static_cast<const unsigned char*>(image);
    int32_t mask;
    // Copied out byte by byte, since the image gives no alignment for the field.
    std::memcpy(&mask, bytes + sceneImageTypeMaskOffset, sizeof mask);
    const auto* rootLink = reinterpret_cast<const misc::RelPointer<QuadImageNode>*>(bytes + sceneImageRootOffset);
    // The link's offset counts from the link itself. For example, a link at 48 holding 16 puts the
    // root at 64, which needs 64 plus the node size to fit within size.
    const int64_t rootAt = static_cast<int64_t>(sceneImageRootOffset) + rootLink->offset();
    QuadFileTree::Node root = nullptr;
    // A zero offset means the image has no tree, and the root stays null.
    if (rootLink->offset() != 0)
    {
        if (rootAt < 0 || static_cast<uint64_t>(rootAt) + sizeof(QuadImageNode) > size)
            throw misc::error::whole("bad quad tree root in %s", name ? name : "");
        root = bytes + rootAt;
    }
    imageTree_ = QuadFileTree(QuadFileTree::sceneImage, image, size, root, name);
    // The storage's type mask changes only once the image has been accepted.
    typeMask_ = mask;
    return true;
}

void ShapeQuadFileStorage::detachSceneImage()
{
    imageTree_ = QuadFileTree();
}

bool ShapeQuadFileStorage::openCsf(const char* path, const uint32_t*)
{
    // Both tree and header are cleared before mapping, so a failed open leaves no .csf tree.
    csfTree_ = QuadFileTree();
    csfHeader_ = nullptr;
    if (!csfFile_.open(path))
    {
        csfFile_.raiseIfUnreadable();
        return false;
    }
    const CsfHeader* header = nullptr;
    csfFile_.get(0, header);
    csfHeader_ = header;
    const int32_t rootOffset = header->root.get();
    QuadFileTree::Node root = nullptr;
    // As in a scene image, a zero root offset leaves an empty tree.
    if (rootOffset != 0)
    {
        const CsfNode* node = nullptr;
        csfFile_.get(static_cast<uint32_t>(rootOffset), node, "quad tree root");
        root = reinterpret_cast<QuadFileTree::Node>(node);
    }
    csfTree_ = QuadFileTree(QuadFileTree::csf, csfFile_.data(), csfFile_.size(), root, csfFile_.fileName().c_str());
    // The file header's type mask replaces the storage's, the same way attachSceneImage does.
    typeMask_ = header->typeMask.get();
    return true;
}
