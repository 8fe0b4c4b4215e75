// The in-memory quad tree of static objects over the ground plane: an object sits in the deepest
// cells that can take it, in several when it straddles their borders, and a cell it covers keeps
// it with a covered flag.
#pragma once

#include "math/Box3.h"
#include "math/ClipVolume.h"
#include "world/Source/ShapeQuadTree/QuadTreeWalk.h"
#include "world/Source/ShapeQuadTree/ShapeQuadRule.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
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

    // A node's entries: a heap block of its own, or a run of the tree's packed block that is
    // copied out on the first change.
    class Entries
    {
    public:
        Entries() = default;
        ~Entries() { release(); }
        Entries(const Entries&) = delete;
        Entries& operator=(const Entries&) = delete;

        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const Entry* data() const { return data_; }
        const Entry* begin() const { return data_; }
        const Entry* end() const { return data_ + size_; }
        const Entry& operator[](size_t i) const { return data_[i]; }
        const Entry& back() const { return data_[size_ - 1]; }
        void push_back(const Entry& e) { insert(size_, e); }
        void insert(size_t at, const Entry& e);
        void set(size_t at, const Entry& e);
        void erase(size_t at);
        void clear();
        void swap(Entries& o);
        // Points at `n` entries of a packed block, dropping an own block.
        void lend(Entry* at, size_t n);
        // Hands the own block to the caller, which frees it or gives it back with unpin: until then
        // a change copies the entries out and leaves the block as it is. Null when lent or empty.
        Entry* pin();
        void unpin(Entry* block, uint32_t capacity);
        uint32_t capacity() const { return capacity_; }

    private:
        void release();
        // An own block with room for `need`, the entries kept.
        void own(size_t need);

        Entry* data_ = nullptr;
        uint32_t size_ = 0;
        // 0 with entries: a lent run.
        uint32_t capacity_ = 0;
    };

    // The deepest level a node may have; the world box of the object manager stays well above it.
    static constexpr int maxLevels = ShapeQuadCell::maxLevels;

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
    // The search walk from this node in the given ClipResult state. A handler may change the tree:
    // the rest of the walk follows the nodes as they are when it reaches them, and a node offers
    // only the entries it held when the walk reached it and still holds at their turn, and a node
    // given new children walks them from the first. A node that merged during the walk is walked
    // again at the end, with the cells a split has since passed its entries down to.
    bool search(viSearch* search, int state);
    // Copies every node's entries into one block in the order of the search walk, so that a walk
    // reads them in sequence and a cell inside the volume hands on its whole subtree as one run.
    // Called at the root; a change to the tree ends the runs until the next pack.
    void pack();
    // Whether a search should pack first: the tree changed a good deal since its last pack.
    bool wantsPack() const;
    // Removes every object (at the root). During a search the nodes stay until the walk is over.
    void clear();
    // A search is walking the tree (at the root).
    bool walking() const { return packing_ && packing_->walks > 0; }

    int32_t count() const { return count_; }
    bool hasChildren() const { return children_ != nullptr; }
    ShapeQuadTree* child(int i) const { return children_ ? &children_[i] : nullptr; }
    ShapeQuadTree* parent() const { return parent_; }
    std::span<const Entry> entries() const { return {entries_.data(), entries_.size()}; }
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
    ShapeQuadTree() = default;
    ShapeQuadCell cell() const { return {x0_, x1_, z0_, z1_}; }
    void initChild(ShapeQuadTree* parent, int index);
    void insert(viObject* object, const ShapeObjectVolume& v, bool covered);
    // Hands the object down by the tree's rule; false when this node is to keep it.
    bool handDown(viObject* object, const ShapeObjectVolume& v, bool covered);
    bool remove(viObject* object, const ShapeObjectVolume& v);
    void split();
    // split(), with the objects passed down appended to the children's arrivals.
    void splitInto(std::vector<Arrival>* down);
    // Appends the arrival to the arrivals of the children it goes to; false when this node is to
    // keep it.
    bool passDown(const Arrival& a, const ShapeObjectVolume& v, std::vector<Arrival>* down) const;
    void merge();
    void insertLevel(std::vector<Arrival>& objects);
    void gatherInto(ShapeQuadTree* target);
    // Enters or replaces the entry of the object's id.
    void setEntry(const Entry& e);
    // What the tree's packing needs at its root.
    struct FreeBlock
    {
        void operator()(Entry* p) const { ::operator delete(p); }
    };
    // The tree's packing and what its searches share, at the root.
    struct Packing
    {
        // Null until the first pack.
        std::unique_ptr<Entry, FreeBlock> block;
        // Raised by every change and every pack.
        uint64_t version = 0;
        // Objects inserted or removed since the last pack.
        size_t changes = 0;
        // The runs of the last pack still hold the tree.
        bool runs = false;
        // Searches walking the tree now (a handler may start another). Meanwhile the tree is not
        // packed again and the children a merge drops are kept here, emptied, until the last ends.
        int walks = 0;
        std::vector<ShapeQuadTree*> dropped;
        // The nodes merged meanwhile: they took entries of cells below them, which a walk that
        // had passed them has yet to offer, there or below them after a split.
        std::vector<ShapeQuadTree*> merged;
        // The nodes of the last pack in walk order, each with the start of its own entries.
        std::vector<std::pair<const Entry*, ShapeQuadTree*>> order;
    };
    // One search's walk.
    struct Walk
    {
        viSearch* search;
        // The search when a plain viSearch_Implement over a plain box, else null.
        viSearch_Implement* boxed;
        const ClipVolume* volume;
        bool boxQuery;
        Packing* packing;
    };
    ShapeQuadTree* root();
    // Notes a change of `n` objects at the root.
    void changed(size_t n);
    // Deletes an array of children, or keeps it while a search walks the tree.
    void dropChildren();
    void packInto(Entry* block, size_t& at, bool& exact, std::vector<std::pair<const Entry*, ShapeQuadTree*>>& order);
    size_t entryTotal() const;
    // Offers entries [first, last); 1 go on, 0 stop, -1 the tree changed during the visit of
    // `*at`.
    static int offerRun(const Walk& w, const Entry* first, const Entry* last, bool vouched, const Entry*& at);
    // Offers the entries of [first, last) that this node still holds.
    bool offerHeld(const Walk& w, const Entry* first, const Entry* last, bool vouched) const;
    bool searchFrom(const Walk& w, int state);
    // The walk of the children from index `from` on, in the node's state.
    bool searchChildren(const Walk& w, int state, int from);
    // The walk of this node's run after the tree changed during the visit of `at`.
    bool resumeRun(const Walk& w, const Entry* at);

    float x0_ = 0, x1_ = 0, z0_ = 0, z1_ = 0;
    float y0_ = 0, y1_ = 0;
    int32_t count_ = 0;
    uint8_t xHalf_ = 0;
    uint8_t zHalf_ = 0;
    uint8_t level_ = 1;
    ShapeQuadTree* children_ = nullptr;
    Entries entries_;
    // The end of this subtree's run in the packed block, when the runs hold.
    const Entry* runEnd_ = nullptr;
    ShapeQuadTree* parent_ = nullptr;
    std::unique_ptr<Packing> packing_;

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
