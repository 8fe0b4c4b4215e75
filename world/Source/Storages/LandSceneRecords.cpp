// Compact land-object records: the tree they form follows the insertion rules of the in-memory
// shape tree exactly, so the image they write is the one live objects would write.
#include "world/Source/Storages/LandSceneRecords.h"

#include "math/ClipVolume.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/wShape.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace
{
constexpr int32_t kLandTypeMask = 9;
constexpr int kMaxLevels = 32;
constexpr int32_t kSplitCount = 10;
constexpr float kSmallestSplit = 100.0f;

} // namespace

LandSceneRecords::LandSceneRecords(const Box3& world, uint32_t firstId, uint32_t endId)
    : world_(world), firstId_(firstId), endId_(endId)
{
    Node root;
    root.x0 = world.min.x;
    root.x1 = world.max.x;
    root.z0 = world.min.z;
    root.z1 = world.max.z;
    nodes_.push_back(std::move(root));
}

void LandSceneRecords::reserve(size_t objects)
{
    objects_.reserve(objects);
    boxes_.reserve(objects);
}

uint32_t LandSceneRecords::add(wShape* shape, const Position& placement)
{
    const uint64_t id = uint64_t(firstId_) + objects_.size();
    if (id >= endId_ || sealed_) return 0;
    // Shapes come in runs of one group: a shape is looked for only where a run starts.
    if (objects_.empty() || shapes_[objects_.back().shape] != shape)
    {
        auto known = shapeIndex_.emplace(shape, static_cast<uint32_t>(shapes_.size()));
        if (known.second) shapes_.push_back(shape);
        run_ = known.first->second;
    }
    objects_.push_back({placement, run_});
    boxes_.push_back(lLandObject::initialWorldBox(shape, placement));
    insert(0, static_cast<uint32_t>(id), boxes_.back(), false);
    return static_cast<uint32_t>(id);
}

void LandSceneRecords::seal()
{
    sealed_ = true;
    std::vector<Box3>().swap(boxes_);
}

bool LandSceneRecords::staysHere(int32_t node, const Box3& b) const
{
    for (float v : {b.min.x, b.min.z, b.max.x, b.max.z})
        if (!std::isfinite(v)) return true;
    const Node& n = nodes_[node];
    return n.x1 - n.x0 < b.max.x - b.min.x || n.z1 - n.z0 < b.max.z - b.min.z;
}

// Down the one child that takes the object, without recursion; an object that several children
// take goes into each in child order. Only a node without children can split, so only the node that
// keeps the object is looked at for a split.
void LandSceneRecords::insert(int32_t node, uint32_t id, const Box3& b, bool covered)
{
    for (;;)
    {
        Node& n = nodes_[node];
        ++n.count;
        n.y1 = std::max(n.y1, b.max.y);
        n.y0 = std::min(n.y0, b.min.y);
        if (n.children < 0 || covered || staysHere(node, b)) break;
        int32_t taken[4];
        bool inside[4];
        int k = 0;
        for (int32_t c = n.children; c < n.children + 4; ++c)
        {
            const Node& child = nodes_[c];
            const ClipResult r = clipBoxRect(b, child.x0, child.z0, child.x1, child.z1);
            if (r == clipOutside) continue;
            taken[k] = c;
            inside[k++] = r == clipInside;
            if (r == clipVolumeInside) break;
        }
        if (k == 0) break;
        if (k == 1)
        {
            node = taken[0];
            covered = inside[0];
            continue;
        }
        for (int i = 0; i < k; ++i) insert(taken[i], id, b, inside[i]);
        return;
    }
    nodes_[node].items.push_back({id, covered});
    if (covered) return;
    const Node& n = nodes_[node];
    if (n.children < 0 && n.count > kSplitCount && (n.x1 - n.x0 > kSmallestSplit || n.z1 - n.z0 > kSmallestSplit) &&
        n.level < kMaxLevels)
        split(node);
}

bool LandSceneRecords::insertIntoChildren(int32_t node, uint32_t id, const Box3& b)
{
    bool taken = false;
    const int32_t first = nodes_[node].children;
    for (int32_t c = first; c < first + 4; ++c)
    {
        const Node& child = nodes_[c];
        const ClipResult r = clipBoxRect(b, child.x0, child.z0, child.x1, child.z1);
        if (r == clipOutside) continue;
        insert(c, id, b, r == clipInside);
        taken = true;
        if (r == clipVolumeInside) break;
    }
    return taken;
}

void LandSceneRecords::split(int32_t node)
{
    if (nodes_[node].children >= 0) return;
    const int32_t first = static_cast<int32_t>(nodes_.size());
    for (int i = 0; i < 4; ++i)
    {
        const Node& parent = nodes_[node];
        Node c;
        c.parent = node;
        c.level = static_cast<uint8_t>(parent.level + 1);
        c.xHalf = static_cast<uint8_t>(i / 2);
        c.zHalf = static_cast<uint8_t>(i % 2);
        const float hx = (parent.x1 - parent.x0) / 2.0f;
        const float hz = (parent.z1 - parent.z0) / 2.0f;
        // The high halves end where the parent ends, as in the storage's tree.
        c.x0 = parent.x0 + static_cast<float>(c.xHalf) * hx;
        c.x1 = c.xHalf ? parent.x1 : c.x0 + hx;
        c.z0 = parent.z0 + static_cast<float>(c.zHalf) * hz;
        c.z1 = c.zHalf ? parent.z1 : c.z0 + hz;
        nodes_.push_back(std::move(c));
    }
    nodes_[node].children = first;
    // Items are held in ascending id order, the order in which the tree walks them down.
    std::vector<Item> items = std::move(nodes_[node].items);
    std::vector<Item> kept;
    for (const Item& item : items)
    {
        if (item.covered)
        {
            kept.push_back(item);
            continue;
        }
        const Box3& b = boxOf(item.id);
        if (staysHere(node, b) || !insertIntoChildren(node, item.id, b)) kept.push_back(item);
    }
    nodes_[node].items = std::move(kept);
}

QuadImageNode* LandSceneRecords::placeNode(int32_t node, QuadImageNode* parent, misc::ImageArena& arena) const
{
    const Node& t = nodes_[node];
    auto* n = new (arena) QuadImageNode;
    n->minX = t.x0;
    n->maxX = t.x1;
    n->minZ = t.z0;
    n->maxZ = t.z1;
    n->minY = t.y0;
    n->maxY = t.y1;
    n->xHalf = t.xHalf;
    n->zHalf = t.zHalf;
    n->count = t.count;
    n->parent = parent;
    std::vector<Item> items = t.items;
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
    n->items.create(static_cast<int32_t>(items.size()), arena);
    for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i)
    {
        QuadImageItem& item = n->items[i];
        item.id = static_cast<int32_t>(items[i].id);
        item.covered = items[i].covered ? 1 : 0;
    }
    if (t.children >= 0) n->children.create(4, arena);
    return n;
}

// Breadth first, as the image of the in-memory tree is placed.
QuadImageNode* LandSceneRecords::placeTree(misc::ImageArena& arena) const
{
    QuadImageNode* top = placeNode(0, nullptr, arena);
    std::deque<std::pair<int32_t, QuadImageNode*>> queue;
    if (nodes_[0].children >= 0) queue.emplace_back(0, top);
    while (!queue.empty())
    {
        auto [t, n] = queue.front();
        queue.pop_front();
        for (int i = 0; i < 4; ++i)
        {
            const int32_t c = nodes_[t].children + i;
            QuadImageNode* placed = placeNode(c, n, arena);
            n->children[i] = placed;
            if (nodes_[c].children >= 0) queue.emplace_back(c, placed);
        }
    }
    return top;
}

SceneImageHeader* LandSceneRecords::build(const std::vector<ObjectLink>& links, uint32_t tableEnd,
                                          misc::ImageArena& arena) const
{
    auto objects = [this](const SceneImageVisit& visit) {
        for (size_t i = 0; i < objects_.size(); ++i)
            visit(firstId_ + static_cast<uint32_t>(i), shapes_[objects_[i].shape], &objects_[i].placement);
    };
    SceneImageTree tree{world_.min.x, world_.max.x, world_.min.z, world_.max.z, kLandTypeMask,
                        [this](misc::ImageArena& a) { return placeTree(a); }};
    return buildSceneImage(objects, tree, links, firstId_, tableEnd, arena);
}
