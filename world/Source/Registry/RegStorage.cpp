// The registry's storages: map storages with stepped ids, dynamic blocks and the vector storages.
#include "world/Source/Registry/RegStorage.h"

#include "common/include/Serializer/Serializer.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "world/Source/Registry/Registered.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/viObjectManager.h"
#include "math/Position.h"

#include <algorithm>

namespace
{
// Null never meets the mask; otherwise any bit shared by type and mask is enough.
bool typeMeets(const Registered* object, int32_t mask)
{
    return object && (object->getType() & mask) != 0;
}
} // namespace

// ---- RegMapStorage ----

RegMapStorage::RegMapStorage(int32_t mask, uint32_t firstId, uint32_t lastId, int32_t step)
    : RegStorage(mask, firstId, lastId), step_(step), next_(firstId)
{
}

RegMapStorage::~RegMapStorage()
{
    // Mask 0xFFFF meets every type with a bit in its low 16 bits; objects of other types are left
    // undeleted.
    DestroyObjects(0xFFFF);
}

// Walks next_ forward by step and returns the first id whose step-wide block holds no id yet. With
// 517 held and step 256, 256 is returned because 517 - 256 >= 256, then 512 is skipped. next_ is
// clamped to lastId_, which is never returned: with lastId_ 1000 and nothing held, the ids are
// 256, 512, 768, then 0.
uint32_t RegMapStorage::nextId()
{
    if (!DEBUG_CHECK(!destroying_)) return 0;
    // A zero or negative step counts as 1.
    const uint32_t step = step_ > 0 ? static_cast<uint32_t>(step_) : 1u;
    for (;;)
    {
        if (!DEBUG_CHECK(next_ < lastId_)) return 0;
        const uint32_t id = next_;
        next_ = lastId_ - id > step ? id + step : lastId_;
        auto held = objects_.lower_bound(id);
        if (held == objects_.end() || held->first - id >= step) return id;
    }
}

uint32_t RegMapStorage::Register(Registered* object)
{
    const uint32_t id = nextId();
    if (id == 0) return 0;
    return ForceID(object, id);
}

bool RegMapStorage::Unregister(Registered* object)
{
    // DestroyObjects erases each entry before deleting its object. An object that unregisters
    // while being destroyed therefore gets true without touching the map under iteration.
    if (destroying_) return true;
    auto it = objects_.find(static_cast<uint32_t>(object->getId()));
    // Only the holder gives an id back: an object with a stale id must not drop another's entry.
    if (it == objects_.end() || it->second != object) return false;
    objects_.erase(it);
    return true;
}

uint32_t RegMapStorage::ForceID(Registered* object, uint32_t id)
{
    if (!DEBUG_CHECK(!destroying_)) return 0;
    // emplace never overwrites, so a held id is reported and refused.
    if (!objects_.emplace(id, object).second)
    {
        ::platform::reportAssertion(__FILE__, __LINE__, "RegMapStorage::ForceID() - id is busy");
        return 0;
    }
    return id;
}

Registered* RegMapStorage::GetObject(uint32_t id)
{
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
}

Registered* RegMapStorage::GetNext(uint32_t id, int32_t mask)
{
    // Searches upward from just past id, then wraps to the lowest ids up to and including id
    // itself. With ids 3 and 7, GetNext(7) returns 3 and GetNext(5) returns 7.
    for (auto it = objects_.upper_bound(id); it != objects_.end(); ++it)
        if (typeMeets(it->second, mask)) return it->second;
    for (auto it = objects_.begin(); it != objects_.end() && it->first <= id; ++it)
        if (typeMeets(it->second, mask)) return it->second;
    return nullptr;
}

Registered* RegMapStorage::GetPrev(uint32_t id, int32_t mask)
{
    // The reverse iterator of lower_bound starts at the last id below id. The second loop wraps
    // from the highest id down to id itself.
    for (auto it = std::make_reverse_iterator(objects_.lower_bound(id)); it != objects_.rend(); ++it)
        if (typeMeets(it->second, mask)) return it->second;
    for (auto it = objects_.rbegin(); it != objects_.rend() && it->first >= id; ++it)
        if (typeMeets(it->second, mask)) return it->second;
    return nullptr;
}

int32_t RegMapStorage::DestroyObjects(int32_t mask)
{
    destroying_ = true;
    int32_t deleted = 0;
    for (auto it = objects_.begin(); it != objects_.end();)
    {
        if (typeMeets(it->second, mask))
        {
            Registered* object = it->second;
            // The entry is erased before deleteThis runs, so the map never holds a pointer to an
            // object being torn down.
            it = objects_.erase(it);
            object->deleteThis();
            ++deleted;
        }
        else
            ++it;
    }
    // next_ restarts only when nothing is left; survivors keep the counter where it was.
    if (objects_.empty()) next_ = firstId_;
    destroying_ = false;
    return deleted;
}

int32_t RegMapStorage::GetCount()
{
    return static_cast<int32_t>(objects_.size());
}

void RegMapStorage::serialize(Brastel::Common::Serializer& s)
{
    // Loading while destroying is refused; saving is still allowed.
    if (destroying_ && s.isLoading())
    {
        DEBUG_CHECK(!"RegMapStorage::serialize() while destroying");
        return;
    }
    SerializeCounters(s);
    SerializeObjects(s);
}

void RegMapStorage::SerializeCounters(Brastel::Common::Serializer& s)
{
    // The step is stored as unsigned: -1 is written as 0xFFFFFFFF and loads back as -1.
    unsigned long step = static_cast<unsigned long>(static_cast<uint32_t>(step_));
    unsigned long next = next_;
    s << step << next;
    if (s.isLoading())
    {
        step_ = static_cast<int32_t>(static_cast<uint32_t>(step));
        next_ = static_cast<uint32_t>(next);
    }
}

void RegMapStorage::SerializeObjects(Brastel::Common::Serializer& s)
{
    std::map<unsigned long, Registered*> objects;
    if (!s.isLoading())
        for (auto& [id, object] : objects_) objects.emplace(id, object);
    Brastel::Common::serializeMap(s, objects);
    // On load, null objects are skipped, and ids already held keep their objects because emplace
    // does not overwrite.
    if (s.isLoading())
        for (auto& [id, object] : objects)
            if (object) objects_.emplace(static_cast<uint32_t>(id), object);
}

// ---- RegDynStorage ----

RegDynStorage::RegDynStorage(int32_t mask, uint32_t firstId, uint32_t lastId)
    : RegMapStorage(mask, (firstId + 256) & ~0xFFu, lastId, 256)
{
}

// Id 0 makes ForceID take a fresh block. Blocks start at firstId rounded up strictly to the next
// multiple of 256 (100 gives 256, 256 gives 512).
uint32_t RegDynStorage::Register(Registered* object)
{
    return ForceID(object, 0);
}

uint32_t RegDynStorage::ForceID(Registered* object, uint32_t id)
{
    // The low byte picks the slot within a block, and a zero high part takes a new block.
    // ForceID(o, 0x305) uses block 0x300, slot 5; ForceID(o, 7) takes the next free block plus 7.
    const uint32_t low = id & 0xFFu;
    uint32_t block = id & ~0xFFu;
    if (block == 0)
    {
        block = nextId();
        if (block == 0) return 0;
    }
    return RegMapStorage::ForceID(object, block + low);
}

// ---- RegVectorStorage ----

RegVectorStorage::RegVectorStorage(int32_t mask, uint32_t firstId, uint32_t lastId)
    : RegStorage(mask, firstId, lastId), base_(firstId), span_(lastId >= firstId ? size_t(lastId - firstId) + 1 : 0),
      next_(firstId)
{
}

RegVectorStorage::~RegVectorStorage()
{
    DestroyObjects(0xFFFF);
}

// Ids above the vector's current length read as empty, because the vector grows only when
// something is stored.
Registered* RegVectorStorage::entry(uint32_t id) const
{
    if (id < base_ || id > lastId_) return nullptr;
    const size_t i = id - base_;
    return i < objects_.size() ? objects_[i] : nullptr;
}

// id must not be below base_. Storing null past the end does nothing instead of growing the
// vector.
void RegVectorStorage::store(uint32_t id, Registered* object)
{
    const size_t i = id - base_;
    if (i >= objects_.size())
    {
        if (!object) return;
        objects_.resize(i + 1, nullptr);
    }
    objects_[i] = object;
}

uint32_t RegVectorStorage::Register(Registered* object)
{
    const uint32_t last = usableLastId();
    auto overflow = [&] {
        dprintf("RegVectorStorage(%d - %d) overflow\n", static_cast<int>(firstId_), static_cast<int>(last));
        return 0u;
    };
    // Full when count_ reaches the number of ids from firstId_ to last. 64-bit arithmetic keeps
    // last - firstId_ + 1 from wrapping over the full 32-bit range.
    if (last < firstId_ || static_cast<uint64_t>(count_) >= static_cast<uint64_t>(last) - firstId_ + 1)
        return overflow();
    // Entries at or past the counter may be held already (forced ids, a loaded state); they are
    // stepped over, never overwritten.
    while (next_ <= last && GetObject(next_)) ++next_;
    uint32_t id = next_;
    // Once the counter is exhausted, the lowest free id from firstId_ is reused; 0 means none is
    // free.
    if (next_ > last)
    {
        id = 0;
        for (uint32_t i = firstId_; i <= last; ++i)
            if (!GetObject(i))
            {
                id = i;
                break;
            }
        if (id == 0) return overflow();
    }
    store(id, object);
    // Once past last, next_ stays there, so later calls keep searching from firstId_.
    if (next_ <= last) ++next_;
    ++count_;
    return id;
}

bool RegVectorStorage::Unregister(Registered* object)
{
    if (destroying_) return true;
    const uint32_t id = static_cast<uint32_t>(object->getId());
    // A stale or foreign id leaves the entry and count_ unchanged.
    if (!contains(id) || GetObject(id) != object) return false;
    store(id, nullptr);
    --count_;
    return true;
}

uint32_t RegVectorStorage::ForceID(Registered* object, uint32_t id)
{
    if (!contains(id)) return 0;
    if (id > usableLastId())
    {
        dprintf("RegVectorStorage(%d - %d): id %u is past the ids a scene stores\n", static_cast<int>(firstId_),
                static_cast<int>(usableLastId()), id);
        return 0;
    }
    Registered* holder = GetObject(id);
    // Forcing the id an object already holds succeeds without counting it twice.
    if (holder == object) return id;
    // A taken id is refused: its holder may be referred to from anywhere.
    if (holder)
    {
        ::platform::reportAssertion(__FILE__, __LINE__, "RegVectorStorage::ForceID() - id is busy");
        return 0;
    }
    store(id, object);
    ++count_;
    // The counter moves past a forced id so Register does not visit it again.
    if (id >= next_) next_ = id + 1;
    return id;
}

// 0 means nothing is held; otherwise a linear scan from the start of the vector.
uint32_t RegVectorStorage::lowestHeld() const
{
    if (count_ <= 0) return 0;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i]) return base_ + static_cast<uint32_t>(i);
    return 0;
}

uint32_t RegVectorStorage::highestHeld() const
{
    if (count_ <= 0) return 0;
    for (size_t i = objects_.size(); i-- > 0;)
        if (objects_[i]) return base_ + static_cast<uint32_t>(i);
    return 0;
}

Registered* RegVectorStorage::GetObject(uint32_t id)
{
    return contains(id) ? entry(id) : nullptr;
}

Registered* RegVectorStorage::GetNext(uint32_t id, int32_t mask)
{
    const uint64_t first = firstId_, last = lastId_;
    // 64-bit bounds keep id + 1 from wrapping at 0xFFFFFFFF. The wrap-around order is the map
    // storage's: past id first, then from firstId_ up to id.
    for (uint64_t i = std::max<uint64_t>(uint64_t(id) + 1, first); i <= last; ++i)
    {
        Registered* o = GetObject(static_cast<uint32_t>(i));
        if (typeMeets(o, mask)) return o;
    }
    for (uint64_t i = first; i <= std::min<uint64_t>(id, last); ++i)
    {
        Registered* o = GetObject(static_cast<uint32_t>(i));
        if (typeMeets(o, mask)) return o;
    }
    return nullptr;
}

Registered* RegVectorStorage::GetPrev(uint32_t id, int32_t mask)
{
    const int64_t first = firstId_, last = lastId_;
    // Signed 64-bit bounds turn id - 1 at id 0 into -1, so the first loop is skipped.
    for (int64_t i = std::min<int64_t>(int64_t(id) - 1, last); i >= first; --i)
    {
        Registered* o = GetObject(static_cast<uint32_t>(i));
        if (typeMeets(o, mask)) return o;
    }
    for (int64_t i = last; i >= std::max<int64_t>(id, first); --i)
    {
        Registered* o = GetObject(static_cast<uint32_t>(i));
        if (typeMeets(o, mask)) return o;
    }
    return nullptr;
}

int32_t RegVectorStorage::DestroyObjects(int32_t mask)
{
    destroying_ = true;
    int32_t deleted = 0;
    int32_t left = 0;
    for (size_t i = 0; i < objects_.size(); ++i)
    {
        Registered* object = objects_[i];
        if (!object) continue;
        if (typeMeets(object, mask))
        {
            objects_[i] = nullptr;
            object->deleteThis();
            ++deleted;
        }
        else
            ++left;
    }
    // count_ is recomputed from the survivors, not decremented.
    count_ = left;
    if (left == 0) next_ = firstId_;
    destroying_ = false;
    return deleted;
}

int32_t RegVectorStorage::GetCount()
{
    return count_;
}

void RegVectorStorage::serialize(Brastel::Common::Serializer& s)
{
    SerializeCounters(s);
    SerializeObjects(s);
}

void RegVectorStorage::SerializeCounters(Brastel::Common::Serializer& s)
{
    int count = count_;
    unsigned long next = next_;
    // The loaded count is provisional: SerializeObjects runs next and recounts the held entries.
    s << count << next;
    if (s.isLoading())
    {
        count_ = count;
        next_ = static_cast<uint32_t>(next);
    }
}

void RegVectorStorage::SerializeObjects(Brastel::Common::Serializer& s)
{
    if (!s.isLoading())
    {
        // Stored with one entry per id of the range, held or not.
        objects_.resize(span_, nullptr);
        Brastel::Common::serializeVector(s, objects_);
        return;
    }
    // The stored entries fill the range from its start; a longer vector is cut to the range.
    std::vector<Registered*> loaded;
    Brastel::Common::serializeVector(s, loaded);
    const size_t n = std::min(loaded.size(), span_);
    // Entries past the loaded length that were already held stay, and count_ is recounted over the
    // whole vector.
    if (objects_.size() < n) objects_.resize(n, nullptr);
    for (size_t i = 0; i < n; ++i) objects_[i] = loaded[i];
    int32_t held = 0;
    for (Registered* o : objects_)
        if (o) ++held;
    count_ = held;
}

// ---- RegLandObjectStorage ----

RegLandObjectStorage::RegLandObjectStorage(uint32_t firstId, uint32_t lastId) : RegVectorStorage(0x9, firstId, lastId)
{
}

RegLandObjectStorage::~RegLandObjectStorage()
{
    scene_ = nullptr;
    sceneLoaded_ = false;
}

uint32_t RegLandObjectStorage::Register(Registered* object)
{
    // Only GetObject sets pendingId_, while it creates a land object, so that object's
    // registration lands on that id.
    if (pendingId_ == 0) return RegVectorStorage::Register(object);
    const uint32_t id = static_cast<uint32_t>(pendingId_);
    // Cleared before the checks, so a refused id does not divert the next Register.
    pendingId_ = 0;
    if (!contains(id) || id > usableLastId() || entry(id)) return 0;
    store(id, object);
    ++count_;
    return id;
}

bool RegLandObjectStorage::attachScene(const LandSceneSource* scene, uint32_t firstId, uint32_t endId)
{
    // A null scene only restores firstId_ to base_; next_ and the held entries stay.
    scene_ = scene;
    sceneLoaded_ = scene != nullptr;
    if (!scene)
    {
        firstId_ = base_;
        return true;
    }
    // firstId_ is clamped into the usable range and lowered to the lowest held id. next_ starts at
    // endId and moves past every held id. Example: base_ 1000, firstId 1500, endId 1600,
    // usableLastId() above 1500, ids 1200 and 1800 held. firstId_ becomes 1200 and next_ becomes
    // 1801.
    firstId_ = std::min(std::max(firstId, base_), usableLastId());
    const uint32_t lowest = lowestHeld();
    if (lowest != 0) firstId_ = std::min(firstId_, lowest);
    next_ = std::max(endId, firstId_);
    if (const uint32_t highest = highestHeld(); highest != 0) next_ = std::max(next_, highest + 1);
    return true;
}

Registered* RegLandObjectStorage::GetObject(uint32_t id)
{
    if (!contains(id)) return nullptr;
    if (Registered* held = entry(id)) return held;
    // A held entry is returned first. Otherwise the object is made from the scene, but not while
    // destroying or while another creation is under way, which would recurse.
    if (!sceneLoaded_ || !scene_ || destroying_ || pendingId_ != 0) return nullptr;
    std::string shapeName;
    Position placement;
    if (!scene_->objectById(id, shapeName, placement) || shapeName.empty()) return nullptr;
    wShape* shape = getShapeByName(shapeName.c_str());
    if (!shape || !globalObjectManager) return nullptr;
    // The new object registers itself under the pending id.
    pendingId_ = static_cast<int32_t>(id);
    globalObjectManager->createLandObject(shape, placement, 1, 0);
    pendingId_ = 0;
    // Null when the created object did not register under the pending id.
    return entry(id);
}
