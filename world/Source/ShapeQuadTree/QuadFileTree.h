// A saved shape quad tree read in place: the tree of a scene image or of a .csf file. The whole
// tree is checked against the file's bounds when it is attached, so the walks read it unchecked.
#pragma once

#include "world/Source/ShapeQuadTree/QuadFileRecords.h"
#include "world/Source/ShapeQuadTree/QuadTreeWalk.h"

#include <cstdint>
#include <string>

class QuadFileTree
{
public:
    enum Kind
    {
        sceneImage,
        csf,
    };
    using Node = const unsigned char*;

    QuadFileTree() = default;
    // Checks the tree below root inside [base, base + size); raises misc::error naming the file
    // when a node, child table or item array lies outside it, a node has other than 0 or 4
    // children, the tree is deeper than 64 levels or holds more nodes than the file has room for.
    QuadFileTree(Kind kind, const void* base, uint32_t size, Node root, const char* name);

    bool empty() const { return root_ == nullptr; }
    Node root() const { return root_; }

    int32_t count(Node n) const;
    float minX(Node n) const;
    float maxX(Node n) const;
    float minY(Node n) const;
    float maxY(Node n) const;
    float minZ(Node n) const;
    float maxZ(Node n) const;
    int xHalf(Node n) const;
    int zHalf(Node n) const;
    int32_t entryCount(Node n) const;
    bool hasChildren(Node n) const;
    // Null for a leaf or i outside 0..3.
    Node child(Node n, int i) const;
    // Null when i is not below the item count.
    const QuadImageItem* item(Node n, int32_t i) const;
    template <class F>
    void forEachEntry(Node n, F f) const
    {
        const int32_t k = entryCount(n);
        for (int32_t i = 0; i < k; ++i)
        {
            const QuadImageItem* it = item(n, i);
            f(static_cast<uint32_t>(it->id.get()), it->covered != 0);
        }
    }
    // Each id's object from the registry (made on demand); false without a registry or when the
    // search said stop.
    bool offerEntries(Node n, viSearch* search, bool whole) const;
    int32_t countEntries(Node n, QuadIdFilter filter, void* user) const;

private:
    const CsfNode* csfNode(Node n) const { return reinterpret_cast<const CsfNode*>(n); }
    const QuadImageNode* imageNode(Node n) const { return reinterpret_cast<const QuadImageNode*>(n); }
    // The absolute address at a signed distance from p, null when [target, target + bytes) is not
    // inside the file.
    Node at(const void* p, int64_t distance, uint64_t bytes) const;
    void check(Node n, int depth, int64_t& budget) const;
    [[noreturn]] void raise(const char* what) const;

    Kind kind_ = sceneImage;
    const unsigned char* base_ = nullptr;
    uint32_t size_ = 0;
    Node root_ = nullptr;
    std::string name_;
};
