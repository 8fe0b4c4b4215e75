// The in-memory quad tree of static objects over the ground plane: an object sits in the deepest
// cells that can take it, in several when it straddles their borders, and a cell it covers keeps
// it with a covered flag.
#pragma once

#include "math/Box3.h"
#include "math/ClipVolume.h"
#include "world/Source/ShapeQuadTree/QuadTreeWalk.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class viObject;
class viSearch;
class viSearch_Implement;

// The volume a shape tree tests an object with: a land object's world box, a flat shape's own
// volume, else the cube of viObject::testVolume.
class ShapeObjectVolume
{
public:
    explicit ShapeObjectVolume(viObject* object);
    // A plain box taken earlier; `exact` as exact() said then.
    ShapeObjectVolume(const Box3& box, bool exact);
    const Box3& box() const { return other_ ? other_->bounds() : own_.bounds(); }
    ClipResult testRect(float x0, float z0, float x1, float z1) const
    {
        // A plain box is tested without the virtual call: the test of every insert and remove.
        return other_ ? other_->testRect(x0, z0, x1, z1) : clipBoxRect(own_.bounds(), x0, z0, x1, z1);
    }
    // Tested as a plain box (a copy of it is kept here).
    bool isBox() const { return other_ == nullptr; }
    // The object's own search test is a box test of exactly this box: a flat shape whose volume is
    // a plain box. Then a cell it meets that lies inside a box query vouches for it.
    bool exact() const { return exact_; }

private:
    ClipVolumeBox own_;
    const ClipVolume* other_ = nullptr;
    bool exact_ = false;
};

class ShapeQuadTree
{
public:
    // A node's entries are kept in ascending id order.
    struct Entry
    {
        viObject* object;
        // The box the object came in with: its own search test when `exact`, so that a box
        // search does not ask the object.
        Box3 box;
        uint32_t id;
        bool covered;
        // See ShapeObjectVolume::exact.
        bool exact;
    };

    // The deepest level a node may have (the root is level 1): a cell at this level never
    // splits, whatever the root's size. The world box of the object manager stays well above it.
    static constexpr int maxLevels = 32;

    // A root over [x0, x1] x [z0, z1]; x0 < x1 and z0 < z1 are debug assertions.
    ShapeQuadTree(float x0, float x1, float z0, float z1);
    ~ShapeQuadTree();
    ShapeQuadTree(const ShapeQuadTree&) = delete;
    ShapeQuadTree& operator=(const ShapeQuadTree&) = delete;

    // Inserts at this node (not covered); a null object is ignored.
    void insert(viObject* object);
    // An object taken now and inserted later with others.
    struct Arrival
    {
        viObject* object;
        Box3 box;
        uint32_t id;
        // 0 a plain box (exact), 1 a plain box (not exact), 2 the object's own volume, asked again.
        uint8_t kind;
        bool covered;
    };
    static Arrival arrival(viObject* object);
    // Inserts the objects in order at this node: the tree becomes the one that inserting them one
    // by one makes, built a level at a time.
    void insertAll(std::vector<Arrival>& objects);
    // Removes the object from the cells its current box touches; false when it was not found.
    bool remove(viObject* object);
    // The search walk from this node in the given ClipResult state.
    bool search(viSearch* search, int state);

    int32_t count() const { return count_; }
    bool hasChildren() const { return children_ != nullptr; }
    ShapeQuadTree* child(int i) const { return children_ ? &children_[i] : nullptr; }
    ShapeQuadTree* parent() const { return parent_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The entry of an id, or null.
    const Entry* findEntry(uint32_t id) const;
    float minX() const { return x0_; }
    float maxX() const { return x1_; }
    float minY() const { return y0_; }
    float maxY() const { return y1_; }
    float minZ() const { return z0_; }
    float maxZ() const { return z1_; }
    int xHalf() const { return xHalf_; }
    int zHalf() const { return zHalf_; }

    QuadStatistics statistics() const;
    void dump(std::FILE* file, int depth) const;

private:
    // The cells of the four children as initChild makes them, worked out once for many objects.
    struct ChildCells
    {
        float x0[2], z0[2], hx, hz;
    };
    ChildCells childCells() const;
    ShapeQuadTree() = default;
    void initChild(ShapeQuadTree* parent, int index);
    void insert(viObject* object, const ShapeObjectVolume& v, bool covered);
    // Into every child the object meets; false when it meets none.
    bool insertIntoChildren(viObject* object, const ShapeObjectVolume& v);
    // The object's test against the cell of child `index`.
    ClipResult testChild(const ShapeObjectVolume& v, int index) const;
    bool remove(viObject* object, const ShapeObjectVolume& v);
    bool tooBig(const Box3& box) const;
    // Too big, or a box with an infinite or NaN bound, which would meet every child at every level.
    bool staysHere(const Box3& box) const;
    void split();
    // split(), with the objects passed down appended to the children's arrivals.
    void splitInto(std::vector<Arrival>* down, const ChildCells& cells);
    bool passDown(const Arrival& a, const ShapeObjectVolume& v, const ChildCells& cells,
                  std::vector<Arrival>* down) const;
    void merge();
    void gatherInto(ShapeQuadTree* target);
    // Enters or replaces the entry of the object's id.
    void setEntry(const Entry& e);
    bool offerEntries(viSearch* search, viSearch_Implement* boxed, bool vouched) const;
    // `boxed`: the search when a plain viSearch_Implement over a plain box, else null.
    bool searchFrom(viSearch* search, viSearch_Implement* boxed, const ClipVolume* volume, bool boxQuery,
                    int state) const;

    float x0_ = 0, x1_ = 0, z0_ = 0, z1_ = 0;
    float y0_ = 0, y1_ = 0;
    int32_t count_ = 0;
    uint8_t xHalf_ = 0;
    uint8_t zHalf_ = 0;
    uint8_t level_ = 1;
    ShapeQuadTree* children_ = nullptr;
    std::vector<Entry> entries_;
    ShapeQuadTree* parent_ = nullptr;

    friend struct ShapeQuadTreeView;
};

// The statistics and dump walks of QuadTreeWalk.h over the in-memory tree.
struct ShapeQuadTreeView
{
    using Node = const ShapeQuadTree*;
    int32_t count(Node n) const { return n->count_; }
    float minX(Node n) const { return n->x0_; }
    float maxX(Node n) const { return n->x1_; }
    float minY(Node n) const { return n->y0_; }
    float maxY(Node n) const { return n->y1_; }
    float minZ(Node n) const { return n->z0_; }
    float maxZ(Node n) const { return n->z1_; }
    int xHalf(Node n) const { return n->xHalf_; }
    int zHalf(Node n) const { return n->zHalf_; }
    int32_t entryCount(Node n) const { return static_cast<int32_t>(n->entries_.size()); }
    bool hasChildren(Node n) const { return n->children_ != nullptr; }
    Node child(Node n, int i) const { return &n->children_[i]; }
    template <class F>
    void forEachEntry(Node n, F f) const
    {
        for (const ShapeQuadTree::Entry& e : n->entries_)
            f(e.id, e.covered);
    }
};
