// The saved forms of a shape quad tree: the node of the scene image (linked by self-relative
// pointers) and the header and node of the .csf file (linked by byte offsets). Records of
// alignment 1, read in place from a mapping.
#pragma once

#include "image/include/ImageElement.h"
#include "image/include/RelArray.h"
#include "image/include/RelPointer.h"

#include <cstddef>
#include <cstdint>

// One object of a saved node: its registry id and whether the node's cell lies inside it.
struct QuadImageItem
{
    misc::Packed<int32_t> id;
    uint8_t covered;
    uint8_t pad[3];
};
static_assert(sizeof(QuadImageItem) == 8 && alignof(QuadImageItem) == 1);
static_assert(offsetof(QuadImageItem, id) == 0 && offsetof(QuadImageItem, covered) == 4);
MISC_IMAGE_ELEMENT(QuadImageItem, misc::layout::QuadNodeItem);

// A node of the scene image's tree.
struct QuadImageNode
{
    misc::Packed<float> minX, maxX, minZ, maxZ, minY, maxY;
    misc::Packed<uint16_t> xHalf, zHalf;
    misc::Packed<int32_t> count;
    misc::RelPointer<QuadImageNode> parent;
    // None for a leaf, else the four children in child order.
    misc::RelArray<misc::RelPointer<QuadImageNode>> children;
    misc::RelArray<QuadImageItem> items;
};
static_assert(sizeof(QuadImageNode) == 52 && alignof(QuadImageNode) == 1);

// Field offsets of the scene image header that the tree reader uses.
constexpr uint32_t sceneImageHeaderSize = 64;
constexpr uint32_t sceneImageTypeMaskOffset = 32;
constexpr uint32_t sceneImageRootOffset = 52;

// The .csf header; offsets are from the start of the file.
struct CsfHeader
{
    misc::Packed<int32_t> version;
    misc::Packed<uint32_t> stamp[2];
    misc::Packed<float> minX, maxX, minZ, maxZ;
    misc::Packed<int32_t> typeMask;
    // 0 when the file holds no tree.
    misc::Packed<int32_t> root;
};
static_assert(sizeof(CsfHeader) == 36 && alignof(CsfHeader) == 1);
static_assert(offsetof(CsfHeader, typeMask) == 28 && offsetof(CsfHeader, root) == 32);

// A .csf node; parent, child table and items are offsets relative to the node, the child table's
// four entries offsets of the children relative to the node too.
struct CsfNode
{
    misc::Packed<float> minX, maxX, minZ, maxZ, minY, maxY;
    misc::Packed<uint16_t> xHalf, zHalf;
    misc::Packed<int32_t> count;
    misc::Packed<int32_t> parent;
    misc::Packed<int32_t> children;
    misc::Packed<int32_t> itemCount;
    misc::Packed<int32_t> items;
};
static_assert(sizeof(CsfNode) == 48 && alignof(CsfNode) == 1);
static_assert(offsetof(CsfNode, xHalf) == 24 && offsetof(CsfNode, count) == 28 &&
              offsetof(CsfNode, children) == 36 && offsetof(CsfNode, items) == 44);
