// A loose quad tree of moving handles: nodes keep the height range and the largest radius below
// them, and a handle is re-sorted from its own node when it moves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class MovingHandle;
class viObject;
class viSearch;

class MovingObjectTree
{
public:
    // A node over [x0, x1) x [z0, z1) with an empty height range; x0 < x1 and z0 < z1 are debug
    // assertions.
    MovingObjectTree(float x0, float z0, float x1, float z1, MovingObjectTree* parent = nullptr);
    // Deletes the children; handles still held lose their node.
    ~MovingObjectTree();
    MovingObjectTree(const MovingObjectTree&) = delete;
    MovingObjectTree& operator=(const MovingObjectTree&) = delete;

    // Places a handle that is in no node (a debug assertion otherwise) in this subtree.
    void insert(MovingHandle* handle);
    // Takes the handle out of its node and lowers the counts up to the root; false (a debug
    // assertion) when it is not where its node pointer says.
    static bool remove(MovingHandle* handle);
    // Re-sorts the handle from its node after its point or radius changed.
    static void move(MovingHandle* handle);
    // Offers the handles of the subtree that may meet the search's volume; false when the search
    // said stop. state is the node's ClipResult against the volume. When a handler's change merges
    // the node into an ancestor, the walk goes on from that ancestor, which took its handles.
    bool visit(viSearch* search, int state);
    // Lets go of every handle (they lose their node) and becomes an empty node over its rectangle.
    // Nodes dropped during a search stay until the walk is over.
    void clear();

    // -1 outside the node's rectangle or for a point or radius that is not finite, else the child
    // index of the handle's point.
    int quadrant(const MovingHandle* handle) const;
    bool tooBig(const MovingHandle* handle) const;

    int32_t count() const { return count_; }
    bool hasChildren() const { return children_ != nullptr; }
    MovingObjectTree* child(int i) const { return children_ ? &children_[i] : nullptr; }
    MovingObjectTree* parent() const { return parent_; }
    MovingObjectTree* root();
    const std::vector<MovingHandle*>& handles() const { return handles_; }
    float minX() const { return x0_; }
    float maxX() const { return x1_; }
    float minY() const { return y0_; }
    float maxY() const { return y1_; }
    float minZ() const { return z0_; }
    float maxZ() const { return z1_; }
    float maxRadius() const { return maxRadius_; }

private:
    // What the searches walking a tree share, at its root.
    struct Walks
    {
        // Raised by every change of a node's handles.
        uint64_t changes = 0;
        // Searches walking the tree now (a handler may start another). Meanwhile the children a
        // merge drops are kept here, emptied, until the last walk ends.
        int active = 0;
        std::vector<MovingObjectTree*> dropped;
    };
    MovingObjectTree() = default;
    void changed();
    // Deletes the array of children, or keeps it while a search walks the tree.
    void dropChildren();
    // This node, or the ancestor that took its handles when it was dropped.
    MovingObjectTree* holder();
    bool walk(viSearch* search, int state, const uint64_t& changes);
    void init(float x0, float z0, float x1, float z1, MovingObjectTree* parent);
    void grow(const MovingHandle* handle);
    void hold(MovingHandle* handle);
    bool release(MovingHandle* handle);
    // Whether a split gives four cells each smaller than this one on both axes.
    bool halves() const;
    void split();
    void merge();
    void moveFrom(MovingHandle* handle);
    // Takes every handle held below this node into its own list.
    void gatherInto(MovingObjectTree* target);

    float x0_ = 0, y0_ = 1000000.0f, z0_ = 0, x1_ = 0, y1_ = -1000000.0f, z1_ = 0;
    float maxRadius_ = 0.0f;
    int32_t count_ = 0;
    uint8_t xHalf_ = 0;
    uint8_t zHalf_ = 0;
    MovingObjectTree* parent_ = nullptr;
    MovingObjectTree* children_ = nullptr;
    std::vector<MovingHandle*> handles_;
    // Set on the children a merge dropped.
    bool dropped_ = false;
    // At the root, from the first search on.
    std::unique_ptr<Walks> walks_;
};

// The viObject that carries the handle, null when it carries none.
viObject* movingHandleObject(MovingHandle* handle);
