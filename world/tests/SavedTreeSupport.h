// Writes an in-memory shape tree in the two saved forms, as the scene files hold it: a .csf
// file (depth first, byte offsets) and the tree part of a scene image (breadth first,
// self-relative pointers).
#pragma once

#include "world/Source/ShapeQuadTree/QuadFileRecords.h"
#include "world/Source/ShapeQuadTree/ShapeQuadTree.h"

#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace savedtree
{
// Copies v in host byte order to offset at; nothing is checked or appended here, so the caller
// must already have grown bytes past at plus sizeof v.
template <class T>
void put(std::string& bytes, size_t at, T v)
{
    std::memcpy(&bytes[at], &v, sizeof v);
}

// Appends n zero bytes and returns where they start; callers keep offsets rather than pointers
// because an append may move the string's storage, and fields never written keep these zeros.
inline size_t grow(std::string& bytes, size_t n)
{
    const size_t at = bytes.size();
    bytes.append(n, '\0');
    return at;
}

// Fills the 32 bytes both saved forms share: six floats with Z before Y, the halves cut to 16 bits
// at 24 and 26, and the count at 28.
inline void putBounds(std::string& bytes, size_t at, const ShapeQuadTree* n)
{
    const float f[6] = {n->minX(), n->maxX(), n->minZ(), n->maxZ(), n->minY(), n->maxY()};
    std::memcpy(&bytes[at], f, sizeof f);
    put<uint16_t>(bytes, at + 24, static_cast<uint16_t>(n->xHalf()));
    put<uint16_t>(bytes, at + 26, static_cast<uint16_t>(n->zHalf()));
    put<int32_t>(bytes, at + 28, n->count());
}

// Appends 8 bytes per entry, the id then a 0 or 1 covered flag with three zero bytes after it;
// with no entries nothing is appended and the current end comes back.
inline size_t putItems(std::string& bytes, const ShapeQuadTree* n)
{
    const size_t at = grow(bytes, 8 * n->entries().size());
    size_t k = at;
    for (const ShapeQuadTree::Entry& e : n->entries())
    {
        put<int32_t>(bytes, k, static_cast<int32_t>(e.id));
        bytes[k + 4] = e.covered ? 1 : 0;
        k += 8;
    }
    return at;
}

// Depth first: the node's record, its items, a 16-byte child table, then each child's whole
// subtree in turn. Offsets here count from this node's start: the parent at +32 is negative (0 for
// the root), items at +44 are stored even when there are none, and each table slot holds child
// minus node, not minus slot. A leaf leaves +36 zero.
inline size_t csfNode(std::string& bytes, const ShapeQuadTree* n, size_t parent, bool root)
{
    const size_t at = grow(bytes, sizeof(CsfNode));
    putBounds(bytes, at, n);
    put<int32_t>(bytes, at + 32, root ? 0 : static_cast<int32_t>(parent) - static_cast<int32_t>(at));
    put<int32_t>(bytes, at + 40, static_cast<int32_t>(n->entries().size()));
    const size_t items = putItems(bytes, n);
    put<int32_t>(bytes, at + 44, static_cast<int32_t>(items - at));
    if (!n->hasChildren()) return at;
    const size_t table = grow(bytes, 16);
    put<int32_t>(bytes, at + 36, static_cast<int32_t>(table - at));
    for (int i = 0; i < 4; ++i)
    {
        const size_t c = csfNode(bytes, n->child(i), at, false);
        put<int32_t>(bytes, table + 4 * i, static_cast<int32_t>(c - at));
    }
    return at;
}

// A whole .csf file of the tree.
inline std::string csf(const ShapeQuadTree& root, int32_t mask)
{
    std::string bytes(sizeof(CsfHeader), '\0');
    put<int32_t>(bytes, 0, 1);
    const float r[4] = {root.minX(), root.maxX(), root.minZ(), root.maxZ()};
    std::memcpy(&bytes[12], r, sizeof r);
    put<int32_t>(bytes, 28, mask);
    // The root's record is the first thing appended after the header, so the absolute offset
    // stored at 32 always equals sizeof(CsfHeader).
    put<int32_t>(bytes, 32, static_cast<int32_t>(csfNode(bytes, &root, 0, true)));
    return bytes;
}

// Self-relative pointer: a field at 40 pointing to 200 holds 160, and a link back to an earlier
// record comes out negative.
inline void link(std::string& bytes, size_t field, size_t target)
{
    put<int32_t>(bytes, field, static_cast<int32_t>(target) - static_cast<int32_t>(field));
}

// A scene image holding only its header (magic, version, mask, root) and the tree.
inline std::string image(const ShapeQuadTree& root, int32_t mask)
{
    std::string bytes(sceneImageHeaderSize, '\0');
    std::memcpy(&bytes[0], "bsf ", 4);
    put<int32_t>(bytes, 4, 3);
    put<int32_t>(bytes, sceneImageTypeMaskOffset, mask);
    // Each record is appended zeroed while its parent is handled, so a node's four children follow
    // its table back to back. Unlike the .csf form, links count from the field itself, an empty
    // node leaves +48 zero, a leaf leaves +36 and +40 zero, and the root's parent link at +32
    // stays zero.
    std::deque<std::pair<const ShapeQuadTree*, size_t>> queue;
    const size_t rootAt = grow(bytes, sizeof(QuadImageNode));
    link(bytes, sceneImageRootOffset, rootAt);
    queue.emplace_back(&root, rootAt);
    while (!queue.empty())
    {
        auto [n, at] = queue.front();
        queue.pop_front();
        putBounds(bytes, at, n);
        const int32_t items = static_cast<int32_t>(n->entries().size());
        put<int32_t>(bytes, at + 44, items);
        if (items > 0) link(bytes, at + 48, putItems(bytes, n));
        if (!n->hasChildren()) continue;
        const size_t table = grow(bytes, 16);
        put<int32_t>(bytes, at + 36, 4);
        link(bytes, at + 40, table);
        for (int i = 0; i < 4; ++i)
        {
            const size_t c = grow(bytes, sizeof(QuadImageNode));
            link(bytes, table + 4 * i, c);
            link(bytes, c + 32, at);
            queue.emplace_back(n->child(i), c);
        }
    }
    return bytes;
}
} // namespace savedtree
