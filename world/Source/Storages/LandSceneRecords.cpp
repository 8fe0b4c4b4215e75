// Compact land-object records: the tree they form follows the insertion rule of the in-memory
// shape tree, so the image they write is the one live objects would write.
#include "world/Source/Storages/LandSceneRecords.h"

#include "math/ClipVolume.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/wShape.h"

#include <algorithm>
#include <utility>

namespace
{
constexpr int32_t kLandTypeMask = 9;
} // namespace

LandSceneRecords::LandSceneRecords(const Box3& world, uint32_t firstId, uint32_t endId)
    : world_(world), firstId_(firstId), endId_(endId)
{
    Node root;
    root.cell = {world.min.x, world.max.x, world.min.z, world.max.z};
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

template <class Take>
bool LandSceneRecords::handDown(int32_t node, const Box3& b, bool covered, Take&& take) const
{
    const Node& n = nodes_[node];
    const int32_t first = n.children;
    return shapeQuadHandDown(
        n.cell, node == 0, first >= 0, covered, b,
        [&b](float x0, float z0, float x1, float z1) { return clipBoxRect(b, x0, z0, x1, z1); },
        [&](int i, bool inside) { take(first + i, inside); });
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
        int32_t taken[4];
        bool inside[4];
        int k = 0;
        const auto take = [&](int32_t c, bool in) {
            taken[k] = c;
            inside[k++] = in;
        };
        if (!handDown(node, b, covered, take)) break;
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
    if (n.children < 0 && n.cell.splits(n.count, n.level)) split(node);
}

void LandSceneRecords::split(int32_t node)
{
    if (nodes_[node].children >= 0) return;
    const int32_t first = static_cast<int32_t>(nodes_.size());
    const ShapeQuadChildren cells(nodes_[node].cell);
    const uint8_t level = static_cast<uint8_t>(nodes_[node].level + 1);
    for (int i = 0; i < 4; ++i)
    {
        Node c;
        c.cell = cells.cell(i);
        c.parent = node;
        c.level = level;
        c.xHalf = static_cast<uint8_t>(i / 2);
        c.zHalf = static_cast<uint8_t>(i % 2);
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
        if (!handDown(node, b, false, [&](int32_t c, bool inside) { insert(c, item.id, b, inside); }))
            kept.push_back(item);
    }
    nodes_[node].items = std::move(kept);
}

// Items are held in ascending id order: ids are handed out in order, and a split passes a node's
// items down in their order.
struct LandSceneRecords::TreeView
{
    using Node = int32_t;
    const LandSceneRecords& r;
    const LandSceneRecords::Node& at(Node n) const { return r.nodes_[static_cast<size_t>(n)]; }
    int32_t count(Node n) const { return at(n).count; }
    float minX(Node n) const { return at(n).cell.x0; }
    float maxX(Node n) const { return at(n).cell.x1; }
    float minY(Node n) const { return at(n).y0; }
    float maxY(Node n) const { return at(n).y1; }
    float minZ(Node n) const { return at(n).cell.z0; }
    float maxZ(Node n) const { return at(n).cell.z1; }
    int xHalf(Node n) const { return at(n).xHalf; }
    int zHalf(Node n) const { return at(n).zHalf; }
    int32_t entryCount(Node n) const { return static_cast<int32_t>(at(n).items.size()); }
    bool hasChildren(Node n) const { return at(n).children >= 0; }
    Node child(Node n, int i) const { return at(n).children + i; }
    template <class F>
    void forEachEntry(Node n, F f) const
    {
        for (const Item& item : at(n).items)
            f(item.id, item.covered);
    }
};

SceneImageHeader* LandSceneRecords::build(const std::vector<ObjectLink>& links, uint32_t tableEnd,
                                          misc::ImageArena& arena) const
{
    auto objects = [this](const SceneImageVisit& visit) {
        for (size_t i = 0; i < objects_.size(); ++i)
            visit(firstId_ + static_cast<uint32_t>(i), shapes_[objects_[i].shape], &objects_[i].placement);
    };
    SceneImageTree tree{world_.min.x, world_.max.x, world_.min.z, world_.max.z, kLandTypeMask,
                        [this](misc::ImageArena& a) { return placeQuadImage(TreeView{*this}, 0, a); }};
    return buildSceneImage(objects, tree, links, firstId_, tableEnd, arena);
}
