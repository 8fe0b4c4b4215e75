// The land objects of a scene being built, kept as compact records (shape, placement, world box)
// with the land tree they form, and written as a scene image without any live object.
#pragma once

#include "math/Box3.h"
#include "math/Position.h"
#include "world/Source/ShapeQuadTree/ShapeQuadRule.h"
#include "world/Source/Storages/SceneImage.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class wShape;

class LandSceneRecords
{
public:
    // Ids firstId .. endId - 1, handed out in order as the land registry does when it is empty;
    // the tree over the world's ground rectangle, as the land-object storage's own.
    LandSceneRecords(const Box3& world, uint32_t firstId, uint32_t endId);

    void reserve(size_t objects);
    // Adds an object of type 1 at the seated placement; its id, 0 when the ids are used up.
    uint32_t add(wShape* shape, const Position& placement);
    int32_t count() const { return static_cast<int32_t>(objects_.size()); }
    // Frees what only adding needs (the world boxes); later adds are refused.
    void seal();
    // The image of the records and links; the id range of the table is [firstId, tableEnd).
    SceneImageHeader* build(const std::vector<ObjectLink>& links, uint32_t tableEnd, misc::ImageArena& arena) const;

private:
    struct Object
    {
        Position placement;
        uint32_t shape;  // index in shapes_
    };
    struct Item
    {
        uint32_t id;
        bool covered;
    };
    // A cell of the tree; children are four consecutive nodes.
    struct Node
    {
        ShapeQuadCell cell;
        float y0 = 0, y1 = 0;
        int32_t count = 0;
        int32_t parent = -1;
        int32_t children = -1;
        uint8_t xHalf = 0, zHalf = 0, level = 1;
        std::vector<Item> items;
    };

    const Box3& boxOf(uint32_t id) const { return boxes_[id - firstId_]; }
    void insert(int32_t node, uint32_t id, const Box3& box, bool covered);
    // Hands the object down by the tree's rule, as take(child node, covered); false when the node
    // is to keep it.
    template <class Take>
    bool handDown(int32_t node, const Box3& box, bool covered, Take&& take) const;
    void split(int32_t node);
    // The tree as the image placement reads it.
    struct TreeView;

    Box3 world_;
    uint32_t firstId_;
    uint32_t endId_;
    bool sealed_ = false;
    std::vector<wShape*> shapes_;
    std::unordered_map<const wShape*, uint32_t> shapeIndex_;
    uint32_t run_ = 0;
    std::vector<Object> objects_;
    std::vector<Box3> boxes_;
    std::vector<Node> nodes_;
};
