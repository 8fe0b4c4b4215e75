// Saved shape quad trees: the bounds check on attaching, and the node reads of both forms.
#include "world/Source/ShapeQuadTree/QuadFileTree.h"

#include "image/include/error.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Registry/Registered.h"
#include "world/Source/viObject.h"

#include <cstring>

namespace
{
// The root counts as depth 1, so a chain of 64 levels is the deepest accepted.
constexpr int maxDepth = 64;
}

QuadFileTree::QuadFileTree(Kind kind, const void* base, uint32_t size, Node root, const char* name)
    : kind_(kind), base_(static_cast<const unsigned char*>(base)), size_(size), root_(root), name_(name ? name : "")
{
    if (!root_) return;
    // The root must hold one whole node of its kind.
    const uint64_t nodeBytes = kind_ == csf ? sizeof(CsfNode) : sizeof(QuadImageNode);
    if (!at(root_, 0, nodeBytes)) raise("quad tree root");
    // The budget is the number of nodes that fit in the file; 4800 bytes of 48-byte .csf nodes
    // gives 100 visits.
    int64_t budget = static_cast<int64_t>(size_ / nodeBytes);
    check(root_, 1, budget);
}

void QuadFileTree::raise(const char* what) const
{
    throw misc::error::whole("bad %s in %s", what, name_.c_str());
}

// Measured from the start of the file in 64-bit arithmetic, so 32-bit offsets cannot overflow.
// With size 100, p at 80, distance 8 and 16 bytes, 88 + 16 = 104 > 100 gives null.
QuadFileTree::Node QuadFileTree::at(const void* p, int64_t distance, uint64_t bytes) const
{
    const int64_t from = static_cast<const unsigned char*>(p) - base_;
    const int64_t target = from + distance;
    if (target < 0 || static_cast<uint64_t>(target) + bytes > size_) return nullptr;
    return base_ + target;
}

void QuadFileTree::check(Node n, int depth, int64_t& budget) const
{
    // A tree has no more nodes than fit in the file; more visits mean shared or looping links.
    if (--budget < 0) raise("quad tree (nodes linked more than once)");
    if (depth > maxDepth) raise("quad tree (too deep)");
    const int32_t items = entryCount(n);
    // Negative counts from either form are refused before they are used as sizes.
    if (items < 0) raise("quad tree item count");
    if (kind_ == csf)
    {
        const CsfNode* c = csfNode(n);
        // The item array is made of 8-byte QuadImageItem records at an offset from the node; 3
        // items need 24 bytes.
        if (items > 0 && !at(n, c->items.get(), static_cast<uint64_t>(items) * sizeof(QuadImageItem)))
            raise("quad tree items");
        if (c->children.get() == 0) return;
        // Four 32-bit child offsets make the 16-byte table.
        const unsigned char* table = at(n, c->children.get(), 16);
        if (!table) raise("quad tree child table");
        for (int i = 0; i < 4; ++i)
        {
            int32_t off;
            // Copied out because the table may sit at any byte address.
            std::memcpy(&off, table + 4 * i, 4);
            Node k = at(n, off, sizeof(CsfNode));
            // An offset of 0 would make the node its own child and loop.
            if (!k || off == 0) raise("quad tree child");
            check(k, depth + 1, budget);
        }
        return;
    }
    const QuadImageNode* m = imageNode(n);
    // The image array's offset counts from its own data field; 0 is refused for a non-empty array.
    if (items > 0 && (m->items.data().offset() == 0 ||
                      !at(&m->items.data(), m->items.data().offset(), static_cast<uint64_t>(items) * sizeof(QuadImageItem))))
        raise("quad tree items");
    const int32_t kids = m->children.size();
    if (kids == 0) return;
    // An image node either is a leaf or has exactly four children.
    if (kids != 4) raise("quad tree child count");
    const unsigned char* table = at(&m->children.data(), m->children.data().offset(), 16);
    if (!table || m->children.data().offset() == 0) raise("quad tree child table");
    for (int i = 0; i < 4; ++i)
    {
        // Each slot is read as a self-relative pointer, so its offset counts from the slot.
        const auto* link = reinterpret_cast<const misc::RelPointer<QuadImageNode>*>(table + 4 * i);
        Node k = at(link, link->offset(), sizeof(QuadImageNode));
        if (!k || link->offset() == 0) raise("quad tree child");
        check(k, depth + 1, budget);
    }
}

int32_t QuadFileTree::count(Node n) const
{
    return kind_ == csf ? csfNode(n)->count.get() : imageNode(n)->count.get();
}
float QuadFileTree::minX(Node n) const { return kind_ == csf ? csfNode(n)->minX.get() : imageNode(n)->minX.get(); }
float QuadFileTree::maxX(Node n) const { return kind_ == csf ? csfNode(n)->maxX.get() : imageNode(n)->maxX.get(); }
float QuadFileTree::minY(Node n) const { return kind_ == csf ? csfNode(n)->minY.get() : imageNode(n)->minY.get(); }
float QuadFileTree::maxY(Node n) const { return kind_ == csf ? csfNode(n)->maxY.get() : imageNode(n)->maxY.get(); }
float QuadFileTree::minZ(Node n) const { return kind_ == csf ? csfNode(n)->minZ.get() : imageNode(n)->minZ.get(); }
float QuadFileTree::maxZ(Node n) const { return kind_ == csf ? csfNode(n)->maxZ.get() : imageNode(n)->maxZ.get(); }
int QuadFileTree::xHalf(Node n) const { return kind_ == csf ? csfNode(n)->xHalf.get() : imageNode(n)->xHalf.get(); }
int QuadFileTree::zHalf(Node n) const { return kind_ == csf ? csfNode(n)->zHalf.get() : imageNode(n)->zHalf.get(); }

int32_t QuadFileTree::entryCount(Node n) const
{
    return kind_ == csf ? csfNode(n)->itemCount.get() : imageNode(n)->items.size();
}

bool QuadFileTree::hasChildren(Node n) const
{
    return kind_ == csf ? csfNode(n)->children.get() != 0 : imageNode(n)->children.size() != 0;
}

QuadFileTree::Node QuadFileTree::child(Node n, int i) const
{
    if (i < 0 || i > 3 || !hasChildren(n)) return nullptr;
    if (kind_ == csf)
    {
        int32_t off;
        // Both offsets count from the node: a child table at +48 whose second entry holds 96 gives
        // the child at n + 96.
        std::memcpy(&off, n + csfNode(n)->children.get() + 4 * i, 4);
        return n + off;
    }
    return reinterpret_cast<Node>(imageNode(n)->children[i].get());
}

const QuadImageItem* QuadFileTree::item(Node n, int32_t i) const
{
    if (i < 0 || i >= entryCount(n)) return nullptr;
    // .csf items use the same 8-byte record as the image form.
    if (kind_ == csf) return reinterpret_cast<const QuadImageItem*>(n + csfNode(n)->items.get()) + i;
    return &imageNode(n)->items[i];
}

bool QuadFileTree::offerEntries(Node n, viSearch* search, bool) const
{
    if (!globalRegisterManager) return false;
    const int32_t k = entryCount(n);
    for (int32_t i = 0; i < k; ++i)
    {
        // A lookup may create the object on demand; ids whose object is missing or is not a
        // viObject are skipped.
        Registered* r = globalRegisterManager->getObject(item(n, i)->id.get());
        viObject* o = dynamic_cast<viObject*>(r);
        if (!o) continue;
        // A saved cell does not vouch for the object made from its id now: every one is tested.
        if (!search->visit(o, false)) return false;
    }
    return true;
}

int32_t QuadFileTree::countEntries(Node n, QuadIdFilter filter, void* user) const
{
    int32_t total = 0;
    const int32_t k = entryCount(n);
    for (int32_t i = 0; i < k; ++i)
        if (filter && filter(item(n, i)->id.get(), user)) ++total;
    return total;
}
