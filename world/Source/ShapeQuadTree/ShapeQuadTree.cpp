// The shape quad tree: insert with splits, remove with merges, and the search walk.
#include "world/Source/ShapeQuadTree/ShapeQuadTree.h"

#include "math/Position.h"
#include "world/Source/WorldCheck.h"
#include "world/Source/viObject.h"
#include "world/Source/viSearch_Implement.h"
#include "world/Source/wTime/wTime.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <typeinfo>

ShapeObjectVolume::ShapeObjectVolume(viObject* object) : own_(0, 0, 0, 0, 0, 0)
{
    const ClipVolume* flat = nullptr;
    if (auto* f = dynamic_cast<viObjectFlatShape*>(object)) flat = f->getFlatVolume();
    if (flat)
    {
        if (typeid(*flat) == typeid(ClipVolumeBox))
        {
            own_ = *static_cast<const ClipVolumeBox*>(flat);
            exact_ = true;
        }
        else
            other_ = flat;
        return;
    }
    // The cube is taken at this model time; the object's own test takes it at the search's.
    const double t = wTime::getModelTime();
    const Position* p = object->getPosition(t);
    const float d = 2.0f * object->getBounds(t).radius;
    const Vector3 o = p ? p->origin : Vector3();
    own_ = ClipVolumeBox(o.x - d, o.y - d, o.z - d, o.x + d, o.y + d, o.z + d);
}

ShapeObjectVolume::ShapeObjectVolume(const Box3& b, bool exact)
    : own_(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z), exact_(exact)
{
}

ShapeQuadTree::ShapeQuadTree(float x0, float x1, float z0, float z1) : x0_(x0), x1_(x1), z0_(z0), z1_(z1)
{
    WORLD_CHECK(x0_ < x1_, "_xMin < _xMax");
    WORLD_CHECK(z0_ < z1_, "_zMin < _zMax");
}

ShapeQuadTree::~ShapeQuadTree()
{
    delete[] children_;
    if (packing_)
        for (ShapeQuadTree* c : packing_->dropped)
            delete[] c;
}

void ShapeQuadTree::initChild(ShapeQuadTree* parent, int index)
{
    parent_ = parent;
    WORLD_CHECK(parent_ != nullptr, "_parent != 0");
    level_ = static_cast<uint8_t>(parent->level_ + 1);
    xHalf_ = static_cast<uint8_t>(index / 2);
    zHalf_ = static_cast<uint8_t>(index % 2);
    const ShapeQuadCell c = ShapeQuadChildren(parent->cell()).cell(index);
    x0_ = c.x0;
    x1_ = c.x1;
    z0_ = c.z0;
    z1_ = c.z1;
}

namespace
{
// The object's test against a cell, as the tree's rule asks it.
auto rectTest(const ShapeObjectVolume& v)
{
    return [&v](float x0, float z0, float x1, float z1) { return v.testRect(x0, z0, x1, z1); };
}
} // namespace

void ShapeQuadTree::Entries::release()
{
    if (capacity_) ::operator delete(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void ShapeQuadTree::Entries::own(size_t need)
{
    if (capacity_ >= need) return;
    const size_t capacity = std::max(need, size_t{capacity_} * 2);
    auto* block = static_cast<Entry*>(::operator new(capacity * sizeof(Entry)));
    if (size_) std::memcpy(static_cast<void*>(block), data_, size_ * sizeof(Entry));
    if (capacity_) ::operator delete(data_);
    data_ = block;
    capacity_ = static_cast<uint32_t>(capacity);
}

void ShapeQuadTree::Entries::insert(size_t at, const Entry& e)
{
    own(size_t{size_} + 1);
    std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, (size_ - at) * sizeof(Entry));
    data_[at] = e;
    ++size_;
}

void ShapeQuadTree::Entries::set(size_t at, const Entry& e)
{
    own(size_);
    data_[at] = e;
}

void ShapeQuadTree::Entries::erase(size_t at)
{
    own(size_);
    std::memmove(static_cast<void*>(data_ + at), data_ + at + 1, (size_ - at - 1) * sizeof(Entry));
    --size_;
}

void ShapeQuadTree::Entries::clear()
{
    release();
}

void ShapeQuadTree::Entries::swap(Entries& o)
{
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
}

ShapeQuadTree::Entry* ShapeQuadTree::Entries::pin()
{
    if (!capacity_) return nullptr;
    capacity_ = 0;
    return data_;
}

void ShapeQuadTree::Entries::unpin(Entry* block, uint32_t capacity)
{
    if (data_ == block)
        capacity_ = capacity;
    else
        ::operator delete(block);
}

void ShapeQuadTree::Entries::lend(Entry* at, size_t n)
{
    release();
    // Kept when empty too: the run of a subtree starts here.
    data_ = at;
    size_ = static_cast<uint32_t>(n);
}

ShapeQuadTree* ShapeQuadTree::root()
{
    ShapeQuadTree* r = this;
    while (r->parent_)
        r = r->parent_;
    return r;
}

void ShapeQuadTree::changed(size_t n)
{
    if (Packing* p = root()->packing_.get())
    {
        p->runs = false;
        ++p->version;
        p->changes += n;
    }
}

void ShapeQuadTree::insert(viObject* object)
{
    if (!object) return;
    changed(1);
    insert(object, ShapeObjectVolume(object), false);
}

void ShapeQuadTree::insert(viObject* object, const ShapeObjectVolume& v, bool covered)
{
    ++count_;
    const Box3& b = v.box();
    y1_ = std::max(y1_, b.max.y);
    y0_ = std::min(y0_, b.min.y);
    // An object that meets no child (it lies outside the tree's rectangle) stays here, so that
    // it is still found and can be removed.
    if (!handDown(object, v, covered))
        setEntry(Entry{object, b, static_cast<uint32_t>(object->getId()), covered, v.exact()});
    if (covered) return;
    if (cell().splits(count_, level_)) split();
}

bool ShapeQuadTree::handDown(viObject* object, const ShapeObjectVolume& v, bool covered)
{
    return shapeQuadHandDown(cell(), !parent_, children_ != nullptr, covered, v.box(), rectTest(v),
                             [&](int i, bool inside) { children_[i].insert(object, v, inside); });
}

ShapeQuadTree::Arrival ShapeQuadTree::arrival(viObject* object)
{
    const ShapeObjectVolume v(object);
    const uint8_t kind = !v.isBox() ? 2 : v.exact() ? 0 : 1;
    return Arrival{object, v.isBox() ? v.box() : Box3(), static_cast<uint32_t>(object->getId()), kind, false};
}

void ShapeQuadTree::insertAll(std::vector<Arrival>& objects)
{
    changed(objects.size());
    insertLevel(objects);
}

void ShapeQuadTree::insertLevel(std::vector<Arrival>& objects)
{
    // A node's state follows from the objects that reach it, in their order, alone: each node takes
    // all of its objects before its children take theirs.
    std::vector<Arrival> down[4];
    for (const Arrival& a : objects)
    {
        const ShapeObjectVolume v = a.kind == 2 ? ShapeObjectVolume(a.object) : ShapeObjectVolume(a.box, a.kind == 0);
        ++count_;
        const Box3& b = v.box();
        y1_ = std::max(y1_, b.max.y);
        y0_ = std::min(y0_, b.min.y);
        if (!passDown(a, v, down)) setEntry(Entry{a.object, b, a.id, a.covered, v.exact()});
        if (a.covered) continue;
        if (cell().splits(count_, level_)) splitInto(down);
    }
    std::vector<Arrival>().swap(objects);
    if (children_)
        for (int i = 0; i < 4; ++i)
            if (!down[i].empty()) children_[i].insertLevel(down[i]);
}

bool ShapeQuadTree::passDown(const Arrival& a, const ShapeObjectVolume& v, std::vector<Arrival>* down) const
{
    return shapeQuadHandDown(cell(), !parent_, children_ != nullptr, a.covered, v.box(), rectTest(v),
                             [&](int i, bool inside) {
                                 Arrival c = a;
                                 c.covered = inside;
                                 down[i].push_back(c);
                             });
}

void ShapeQuadTree::splitInto(std::vector<Arrival>* down)
{
    if (children_) return;
    children_ = new ShapeQuadTree[4];
    for (int i = 0; i < 4; ++i)
        children_[i].initChild(this, i);
    Entries all;
    all.swap(entries_);
    for (const Entry& e : all)
    {
        if (e.covered)
        {
            entries_.push_back(e);
            continue;
        }
        // As split() does, the entry's volume is asked again, but for a flat box: that is the
        // box kept in the entry, since an object leaves the tree while its box changes.
        const Arrival a = e.exact ? Arrival{e.object, e.box, e.id, 0, false} : arrival(e.object);
        const ShapeObjectVolume v = a.kind == 2 ? ShapeObjectVolume(a.object) : ShapeObjectVolume(a.box, a.kind == 0);
        if (!passDown(a, v, down)) entries_.push_back(e);
    }
}

void ShapeQuadTree::split()
{
    if (children_) return;
    children_ = new ShapeQuadTree[4];
    for (int i = 0; i < 4; ++i)
        children_[i].initChild(this, i);
    Entries all;
    all.swap(entries_);
    for (const Entry& e : all)
    {
        if (e.covered)
        {
            entries_.push_back(e);
            continue;
        }
        const ShapeObjectVolume v(e.object);
        if (!handDown(e.object, v, false)) entries_.push_back(e);
    }
}

void ShapeQuadTree::setEntry(const Entry& e)
{
    // Ids are mostly handed out in ascending order, so most entries go to the end.
    if (entries_.empty() || entries_.back().id < e.id)
    {
        entries_.push_back(e);
        return;
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), e.id,
                               [](const Entry& a, uint32_t id) { return a.id < id; });
    const size_t at = static_cast<size_t>(it - entries_.begin());
    if (it != entries_.end() && it->id == e.id)
        entries_.set(at, e);
    else
        entries_.insert(at, e);
}

const ShapeQuadTree::Entry* ShapeQuadTree::findEntry(uint32_t id) const
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry& a, uint32_t k) { return a.id < k; });
    return it != entries_.end() && it->id == id ? &*it : nullptr;
}

bool ShapeQuadTree::remove(viObject* object)
{
    if (!object) return false;
    const bool found = remove(object, ShapeObjectVolume(object));
    if (found) changed(1);
    return found;
}

bool ShapeQuadTree::remove(viObject* object, const ShapeObjectVolume& v)
{
    bool found = false;
    if (const Entry* e = findEntry(static_cast<uint32_t>(object->getId())); e && e->object == object)
    {
        entries_.erase(static_cast<size_t>(e - entries_.data()));
        found = true;
    }
    // Looked for where the tree's rule hands it down.
    if (children_)
        ShapeQuadChildren(cell()).handDown(rectTest(v), [&](int i, bool) {
            if (children_[i].remove(object, v)) found = true;
        });
    if (found)
    {
        --count_;
        if (children_ && count_ < 2) merge();
    }
    return found;
}

void ShapeQuadTree::gatherInto(ShapeQuadTree* target)
{
    for (const Entry& e : entries_)
        target->setEntry(Entry{e.object, e.box, e.id, false, e.exact});
    entries_.clear();
    // A walk still inside the node passes over it.
    count_ = 0;
    if (children_)
        for (int i = 0; i < 4; ++i)
            children_[i].gatherInto(target);
}

void ShapeQuadTree::dropChildren()
{
    Packing* p = root()->packing_.get();
    if (p && p->walks > 0)
        p->dropped.push_back(children_);
    else
        delete[] children_;
    children_ = nullptr;
}

void ShapeQuadTree::merge()
{
    if (!children_) return;
    // Entries are taken from the whole subtree so that none is lost with a deleted node.
    for (int i = 0; i < 4; ++i)
        children_[i].gatherInto(this);
    dropChildren();
    Packing* p = root()->packing_.get();
    if (p && p->walks > 0) p->merged.push_back(this);
}

void ShapeQuadTree::clear()
{
    changed(static_cast<size_t>(std::max(count_, 0)));
    if (children_)
    {
        // Emptied as a merge empties them, their entries dropped with the root's.
        for (int i = 0; i < 4; ++i)
            children_[i].gatherInto(this);
        dropChildren();
    }
    entries_.clear();
    count_ = 0;
    y0_ = y1_ = 0;
}

bool ShapeQuadTree::wantsPack() const
{
    if (count_ <= 0) return false;
    const Packing* p = packing_.get();
    // A pack copies the tree once; after a quarter of it changed, the copy has paid for itself.
    return !p || !p->block || (!p->runs && p->changes * 4 >= static_cast<size_t>(count_));
}

size_t ShapeQuadTree::entryTotal() const
{
    size_t n = entries_.size();
    if (children_)
        for (int i = 0; i < 4; ++i)
            n += children_[i].entryTotal();
    return n;
}

void ShapeQuadTree::packInto(Entry* block, size_t& at, bool& exact,
                             std::vector<std::pair<const Entry*, ShapeQuadTree*>>& order)
{
    const size_t first = at;
    order.emplace_back(block + at, this);
    const size_t n = entries_.size();
    if (n) std::memcpy(static_cast<void*>(block + at), entries_.data(), n * sizeof(Entry));
    entries_.lend(block + at, n);
    at += n;
    if (children_)
        for (int i = 0; i < 4; ++i)
            children_[i].packInto(block, at, exact, order);
    runEnd_ = block + at;
    // The walk passes over an empty node's subtree; its run must then be empty too.
    if (count_ <= 0 && at != first) exact = false;
}

void ShapeQuadTree::pack()
{
    if (!packing_) packing_ = std::make_unique<Packing>();
    const size_t total = entryTotal();
    std::unique_ptr<Entry, FreeBlock> block(static_cast<Entry*>(::operator new(std::max<size_t>(total, 1) * sizeof(Entry))));
    size_t at = 0;
    bool exact = true;
    packing_->order.clear();
    packInto(block.get(), at, exact, packing_->order);
    // Every node points into the new block now.
    packing_->block = std::move(block);
    packing_->runs = exact;
    packing_->changes = 0;
    ++packing_->version;
}

namespace
{
int childState(const ShapeQuadTree& c, const ClipVolume* volume, bool boxQuery)
{
    if (!volume) return clipOutside;
    if (boxQuery)
        return static_cast<const ClipVolumeBox*>(volume)->ClipVolumeBox::testBox(c.minX(), c.minY(), c.minZ(),
                                                                                 c.maxX(), c.maxY(), c.maxZ());
    return volume->testBox(c.minX(), c.minY(), c.minZ(), c.maxX(), c.maxY(), c.maxZ());
}

// The objects live far apart in memory: an object's type and serial are asked for a few entries
// before the search visits it.
constexpr ptrdiff_t ahead = 8;

inline void fetchSerial(const viObject* object)
{
    object->fetchForSearch();
}
} // namespace

bool ShapeQuadTree::search(viSearch* search, int state)
{
    ShapeQuadTree* r = root();
    if (!r->packing_) r->packing_ = std::make_unique<Packing>();
    Packing& p = *r->packing_;
    // A walk in progress reads the packed block: it stays until the last walk ends.
    if (p.walks == 0 && r->wantsPack()) r->pack();
    const ClipVolume* volume = search->getVolume();
    // Only a plain box query tests a cell exactly as it tests an object's box.
    const bool boxQuery = volume && typeid(*volume) == typeid(ClipVolumeBox);
    viSearch_Implement* boxed =
        boxQuery && typeid(*search) == typeid(viSearch_Implement) ? static_cast<viSearch_Implement*>(search) : nullptr;
    const Walk w{search, boxed, volume, boxQuery, &p};
    struct Walking
    {
        Packing& p;
        explicit Walking(Packing& q) : p(q) { ++p.walks; }
        ~Walking()
        {
            if (--p.walks > 0) return;
            for (ShapeQuadTree* c : p.dropped)
                delete[] c;
            p.dropped.clear();
            p.merged.clear();
        }
    } walking(p);
    size_t from = p.merged.size();
    if (!searchFrom(w, state)) return false;
    // What a merge gathered into a node the walk had passed is walked again from there, with what
    // a split passed down from it since; the search's serial passes over what it took already.
    // A node merged many times, or below another merged node, is walked once: the walk of a node
    // takes in everything below it, and so costs no more than the tree it passes over.
    while (from < p.merged.size())
    {
        const size_t to = p.merged.size();
        const std::unordered_set<const ShapeQuadTree*> batch(p.merged.begin() + static_cast<ptrdiff_t>(from),
                                                             p.merged.begin() + static_cast<ptrdiff_t>(to));
        std::unordered_set<const ShapeQuadTree*> walked;
        for (size_t k = from; k < to; ++k)
        {
            ShapeQuadTree* m = p.merged[k];
            if (!walked.insert(m).second) continue;
            const ShapeQuadTree* n = m;
            bool below = false;
            while (n && n != this)
            {
                n = n->parent_;
                below = below || batch.count(n) > 0;
            }
            if (!n || below || m->count_ <= 0) continue;
            if (!m->searchFrom(w, clipIntersect)) return false;
        }
        from = to;
    }
    return true;
}

namespace
{
inline bool offer(viSearch* search, viSearch_Implement* boxed, const ShapeQuadTree::Entry& e, bool vouched)
{
    return boxed ? boxed->visitBoxed(e.object, e.exact ? &e.box : nullptr, vouched && e.exact)
                 : search->visit(e.object, vouched && e.exact);
}
} // namespace

int ShapeQuadTree::offerRun(const Walk& w, const Entry* first, const Entry* last, bool vouched, const Entry*& at)
{
    const Packing& packing = *w.packing;
    const uint64_t version = packing.version;
    for (const Entry* e = first; e < last && e < first + ahead; ++e)
        fetchSerial(e->object);
    for (const Entry* e = first; e < last; ++e)
    {
        if (last - e > ahead) fetchSerial(e[ahead].object);
        if (!offer(w.search, w.boxed, *e, vouched)) return 0;
        // A visit that changed the tree ends the run: the rest of it may be stale.
        if (packing.version != version)
        {
            at = e;
            return -1;
        }
    }
    return 1;
}

bool ShapeQuadTree::offerHeld(const Walk& w, const Entry* first, const Entry* last, bool vouched) const
{
    // Entries of the block as it was, each offered as the node holds it now, or passed over.
    for (const Entry* e = first; e < last; ++e)
    {
        const Entry* now = findEntry(e->id);
        if (!now || now->object != e->object) continue;
        if (!offer(w.search, w.boxed, *now, vouched)) return false;
    }
    return true;
}

bool ShapeQuadTree::resumeRun(const Walk& w, const Entry* at)
{
    // The node whose own entries held `at` when the tree was packed: the last one starting at or
    // before it (an empty node starts where the next one does).
    const auto& order = w.packing->order;
    const auto it =
        std::upper_bound(order.begin(), order.end(), at, [](const Entry* a, const auto& n) { return a < n.first; });
    ShapeQuadTree* node = std::prev(it)->second;
    const Entry* ownEnd = it != order.end() ? it->first : runEnd_;
    if (!node->offerHeld(w, at + 1, std::min(ownEnd, runEnd_), w.boxQuery)) return false;
    // Then its children and those after it up to this node, as they are now: all the children of
    // a node whose array a merge replaced.
    for (int from = 0; node; )
    {
        if (!node->searchChildren(w, clipInside, from)) return false;
        if (node == this) break;
        const int index = node->xHalf_ * 2 + node->zHalf_;
        const ShapeQuadTree* parent = node->parent_;
        from = parent->children_ && &parent->children_[index] == node ? index + 1 : 0;
        node = node->parent_;
    }
    return true;
}

bool ShapeQuadTree::searchFrom(const Walk& w, int state)
{
    if (count_ <= 0) return true;
    if (state == clipInside && w.packing->runs)
    {
        // The whole subtree, in the walk's order, as one run.
        const Entry* at = nullptr;
        const int r = offerRun(w, entries_.data(), runEnd_, w.boxQuery, at);
        if (r >= 0) return r == 1;
        return resumeRun(w, at);
    }
    const bool vouched = w.boxQuery && state == clipInside;
    {
        // The entries as the node holds them now, kept so while the handlers change the tree, and
        // given back when a handler throws too.
        struct Pin
        {
            Entries& entries;
            const uint32_t capacity;
            Entry* const block;
            explicit Pin(Entries& e) : entries(e), capacity(e.capacity()), block(e.pin()) {}
            ~Pin()
            {
                if (block) entries.unpin(block, capacity);
            }
        };
        const Entry* first = entries_.data();
        const size_t n = entries_.size();
        const Pin pin(entries_);
        const uint64_t reached = w.packing->version;
        for (size_t i = 0; i < n; ++i)
        {
            if (w.packing->version == reached)
            {
                // Every object of the block is still in the tree, so still there to be fetched.
                if (i + ahead < n) fetchSerial(first[i + ahead].object);
                if (!offer(w.search, w.boxed, first[i], vouched)) return false;
            }
            else if (!offerHeld(w, first + i, first + i + 1, vouched))
                return false;
        }
    }
    if (!children_) return true;
    // The objects of the children the walk will enter are asked for now, so that their lines
    // arrive while the first child is walked. The states are taken again below: a handler may
    // change the tree in between, and a stale address only costs a wasted fetch.
    for (int i = 0; i < 4; ++i)
    {
        const ShapeQuadTree& c = children_[i];
        const int s = state == clipInside ? clipInside : childState(c, w.volume, w.boxQuery);
        if (s == clipOutside || c.count_ <= 0) continue;
        const size_t k = std::min<size_t>(c.entries_.size(), 16);
        for (size_t j = 0; j < k; ++j)
            fetchSerial(c.entries_[j].object);
        if (s == clipVolumeInside) break;
    }
    return searchChildren(w, state, 0);
}

bool ShapeQuadTree::searchChildren(const Walk& w, int state, int from)
{
    // A merge during the walk drops the children; a split after it makes new ones, into which the
    // merge's entries may have gone: those are walked from the first, and the search's serial
    // passes over what it took already. The dropped arrays stay until the walk ends, so a new
    // array never has the address of one walked before.
    for (ShapeQuadTree* kids = children_; kids; kids = children_, from = 0)
    {
        for (int i = from; i < 4; ++i)
        {
            ShapeQuadTree& c = kids[i];
            const int s = state == clipInside ? clipInside : childState(c, w.volume, w.boxQuery);
            if (s == clipOutside) continue;
            if (!c.searchFrom(w, s)) return false;
            if (children_ != kids) break;
            // The volume lies inside this child, so no other child can meet it.
            if (s == clipVolumeInside) return true;
        }
        if (children_ == kids) return true;
    }
    return true;
}

QuadStatistics ShapeQuadTree::statistics() const
{
    return quadStatistics(ShapeQuadTreeView(), this);
}

void ShapeQuadTree::dump(std::FILE* file, int depth) const
{
    quadDump(ShapeQuadTreeView(), this, file, depth);
}
