// The moving-object tree: insert, remove, move with splits and merges, and the search walk.
#include "world/Source/MovingObjects/MovingObjectTree.h"

#include "math/ClipVolume.h"
#include "platform/win32/debug.h"
#include "world/Source/WorldCheck.h"
#include "world/Source/MovingObjects/MovingHandle.h"
#include "world/Source/viObject.h"
#include "world/Source/viSearch.h"

#include <algorithm>
#include <cmath>

viObject* movingHandleObject(MovingHandle* handle)
{
    return dynamic_cast<viObject*>(handle);
}

MovingObjectTree::MovingObjectTree(float x0, float z0, float x1, float z1, MovingObjectTree* parent)
{
    init(x0, z0, x1, z1, parent);
}

void MovingObjectTree::init(float x0, float z0, float x1, float z1, MovingObjectTree* parent)
{
    x0_ = x0;
    x1_ = x1;
    z0_ = z0;
    z1_ = z1;
    parent_ = parent;
    WORLD_CHECK(x0_ < x1_, "_xMin < _xMax");
    WORLD_CHECK(z0_ < z1_, "_zMin < _zMax");
}

MovingObjectTree::~MovingObjectTree()
{
    for (MovingHandle* h : handles_)
        if (h->getNode() == this) h->setNode(nullptr);
    delete[] children_;
}

MovingObjectTree* MovingObjectTree::root()
{
    MovingObjectTree* n = this;
    while (n->parent_)
        n = n->parent_;
    return n;
}

int MovingObjectTree::quadrant(const MovingHandle* h) const
{
    const Vector3& p = h->handlePoint();
    // A point or radius that is not finite lies in no cell: no height range or margin would take
    // it in. So the root holds it, and every search from the root offers it to its own test.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(h->handleRadius()))
        return -1;
    if (p.x < x0_ || p.x >= x1_ || p.z < z0_ || p.z >= z1_) return -1;
    const float midX = x0_ + (x1_ - x0_) / 2.0f;
    const float midZ = z0_ + (z1_ - z0_) / 2.0f;
    return (p.x >= midX ? 2 : 0) + (p.z >= midZ ? 1 : 0);
}

bool MovingObjectTree::tooBig(const MovingHandle* h) const
{
    const float r = h->handleRadius();
    return (x1_ - x0_) / 2.0f < r || (z1_ - z0_) / 2.0f < r;
}

void MovingObjectTree::grow(const MovingHandle* h)
{
    const float r = h->handleRadius();
    const float y = h->handlePoint().y;
    for (MovingObjectTree* n = this; n; n = n->parent_)
    {
        bool changed = false;
        if (r > n->maxRadius_)
        {
            n->maxRadius_ = r;
            changed = true;
        }
        if (y < n->y0_)
        {
            n->y0_ = y;
            changed = true;
        }
        if (y > n->y1_)
        {
            n->y1_ = y;
            changed = true;
        }
        if (!changed) break;
    }
}

void MovingObjectTree::changed()
{
    MovingObjectTree* r = root();
    if (r->walks_) ++r->walks_->changes;
}

void MovingObjectTree::hold(MovingHandle* h)
{
    changed();
    handles_.push_back(h);
    h->setNode(this);
    grow(h);
}

bool MovingObjectTree::release(MovingHandle* h)
{
    auto it = std::find(handles_.begin(), handles_.end(), h);
    if (it == handles_.end()) return false;
    DEBUG_CHECK(h->getNode() == this);
    changed();
    handles_.erase(it);
    h->setNode(nullptr);
    return true;
}

void MovingObjectTree::insert(MovingHandle* h)
{
    if (!DEBUG_CHECK(h->getNode() == nullptr)) return;
    ++count_;
    const int q = quadrant(h);
    if (!children_ || tooBig(h) || q < 0)
        hold(h);
    else
        children_[q].insert(h);
    if (count_ >= 6 && (x1_ - x0_ > 50.0f || z1_ - z0_ > 50.0f) && halves()) split();
}

bool MovingObjectTree::halves() const
{
    // Far from the origin the middle of a narrow cell rounds onto one of its edges: one half would
    // be empty and the other the cell itself, split again for ever.
    const float midX = x0_ + (x1_ - x0_) / 2.0f;
    const float midZ = z0_ + (z1_ - z0_) / 2.0f;
    return x0_ < midX && midX < x1_ && z0_ < midZ && midZ < z1_;
}

void MovingObjectTree::split()
{
    if (children_) return;
    const float midX = x0_ + (x1_ - x0_) / 2.0f;
    const float midZ = z0_ + (z1_ - z0_) / 2.0f;
    children_ = new MovingObjectTree[4];
    for (int i = 0; i < 4; ++i)
    {
        const bool highX = i / 2 == 1, highZ = i % 2 == 1;
        children_[i].init(highX ? midX : x0_, highZ ? midZ : z0_, highX ? x1_ : midX, highZ ? z1_ : midZ, this);
    }
    const std::vector<MovingHandle*> held = handles_;
    for (MovingHandle* h : held)
    {
        const int q = quadrant(h);
        if (q < 0 || tooBig(h)) continue;
        release(h);
        children_[q].insert(h);
    }
}

void MovingObjectTree::gatherInto(MovingObjectTree* target)
{
    for (MovingHandle* h : std::vector<MovingHandle*>(handles_))
    {
        release(h);
        target->hold(h);
    }
    // A walk still inside the node passes over it.
    count_ = 0;
    if (children_)
        for (int i = 0; i < 4; ++i)
            children_[i].gatherInto(target);
}

void MovingObjectTree::dropChildren()
{
    for (int i = 0; i < 4; ++i)
        children_[i].dropped_ = true;
    Walks* w = root()->walks_.get();
    if (w && w->active > 0)
        w->dropped.push_back(children_);
    else
        delete[] children_;
    children_ = nullptr;
}

void MovingObjectTree::merge()
{
    if (!children_) return;
    // Handles are taken from the whole subtree so that none is left in a deleted node.
    for (int i = 0; i < 4; ++i)
        children_[i].gatherInto(this);
    dropChildren();
}

void MovingObjectTree::clear()
{
    merge();
    for (MovingHandle* h : handles_)
        if (h->getNode() == this) h->setNode(nullptr);
    if (!handles_.empty()) changed();
    handles_.clear();
    count_ = 0;
    y0_ = 1000000.0f;
    y1_ = -1000000.0f;
    maxRadius_ = 0.0f;
}

MovingObjectTree* MovingObjectTree::holder()
{
    MovingObjectTree* live = this;
    for (MovingObjectTree* n = this; n; n = n->parent_)
        if (n->dropped_) live = n->parent_;
    return live;
}

bool MovingObjectTree::remove(MovingHandle* h)
{
    MovingObjectTree* node = h ? h->getNode() : nullptr;
    if (!WORLD_CHECK(node != nullptr, "found")) return false;
    if (!node->release(h))
    {
        WORLD_CHECK(false, "found");
        return false;
    }
    for (MovingObjectTree* n = node; n; n = n->parent_)
    {
        --n->count_;
        if (n->children_ && n->count_ < 2) n->merge();
    }
    return true;
}

void MovingObjectTree::move(MovingHandle* h)
{
    if (h && h->getNode()) h->getNode()->moveFrom(h);
}

void MovingObjectTree::moveFrom(MovingHandle* h)
{
    MovingObjectTree* node = this;
    for (;;)
    {
        const int q = node->quadrant(h);
        if (q >= 0 && (!node->children_ || node->tooBig(h)))
        {
            if (h->getNode() != node)
                node->hold(h);
            else
                node->grow(h);
            return;
        }
        if (h->getNode() == node) node->release(h);
        if (q < 0)
        {
            --node->count_;
            if (!node->parent_)
            {
                node->insert(h);
                return;
            }
            if (node->children_ && node->count_ < 2) node->merge();
            node = node->parent_;
            continue;
        }
        node->children_[q].insert(h);
        return;
    }
}

bool MovingObjectTree::visit(viSearch* search, int state)
{
    MovingObjectTree* r = root();
    if (!r->walks_) r->walks_ = std::make_unique<Walks>();
    struct Walking
    {
        Walks& w;
        explicit Walking(Walks& x) : w(x) { ++w.active; }
        ~Walking()
        {
            if (--w.active > 0) return;
            for (MovingObjectTree* c : w.dropped)
                delete[] c;
            w.dropped.clear();
        }
    } walking(*r->walks_);
    for (MovingObjectTree* from = this;;)
    {
        if (!from->walk(search, state, walking.w.changes)) return false;
        MovingObjectTree* next = from->holder();
        if (next == from) return true;
        from = next;
        state = clipIntersect;
    }
}

bool MovingObjectTree::walk(viSearch* search, int state, const uint64_t& changes)
{
    // A handler may change the tree at any offer. Untouched handles only move down by a split or
    // up into an ancestor by a merge, so the node offers its list again after any change and walks
    // a new array of children; a handle offered twice is taken once by its search serial.
    const MovingObjectTree* walked = nullptr;
    uint64_t listed = ~changes;
    for (;;)
    {
        if (count_ <= 0) return true;
        if (listed != changes)
        {
            // By index from the start again after each change: the list may have lost entries
            // before the place reached, and merges append to it.
            for (size_t i = 0; i < handles_.size();)
            {
                const uint64_t before = changes;
                // Each object is tested: its handle may lag behind where the object now is.
                if (!search->visit(movingHandleObject(handles_[i]), false)) return false;
                i = changes == before ? i + 1 : 0;
            }
            listed = changes;
            continue;
        }
        MovingObjectTree* const kids = children_;
        if (!kids || kids == walked) return true;
        walked = kids;
        const ClipVolume* volume = search->getVolume();
        // Read again for each child: a merge during the walk drops them.
        for (int i = 0; i < 4 && children_ == kids; ++i)
        {
            MovingObjectTree& c = kids[i];
            int s = clipInside;
            if (state != clipInside)
            {
                // Objects test themselves as a cube of half size twice their radius, so the child's
                // box grows by as much; by the radius alone it would miss objects that test as
                // inside.
                const float r = 2.0f * c.maxRadius_;
                s = volume ? volume->testBox(c.x0_ - r, c.y0_ - r, c.z0_ - r, c.x1_ + r, c.y1_ + r, c.z1_ + r)
                           : clipOutside;
            }
            if (s == clipOutside) continue;
            if (!c.walk(search, s, changes)) return false;
        }
    }
}
