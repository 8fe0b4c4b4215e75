// The searches: the serial that makes each object count once, the type and volume tests.
#include "world/Source/viSearch_Implement.h"

#include "math/Position.h"
#include "platform/win32/debug.h"
#include "world/Source/WorldCheck.h"
#include "world/Source/viObject.h"

#include <limits>

int64_t takeSearchSerial()
{
    // A negative counter restarts at 0, and the largest value wraps to 0 instead of overflowing; a
    // counter at 5 returns 5 and leaves 6.
    const int64_t serial = searchSerial < 0 ? 0 : searchSerial;
    searchSerial = serial == std::numeric_limits<int64_t>::max() ? 0 : serial + 1;
    return serial;
}

// The serial is taken at construction, so nested searches each hold their own.
viSearch_Implement::viSearch_Implement(ClipVolume* volume, viSearchHandler handler, void* handlerData,
                                       viObject** items, int32_t capacity, int32_t typeMask)
    : serial_(takeSearchSerial()), typeMask_(typeMask), volume_(volume), items_(items), capacity_(capacity),
      handler_(handler), handlerData_(handlerData)
{
    WORLD_CHECK(volume_ != nullptr, "_volume != 0");
    // An array with no room would be written past its end.
    if (items_ && !DEBUG_CHECK(capacity_ >= 1)) stopped_ = true;
    // Each search sits at the head of the live list for its whole lifetime; firstVisitAmongOthers
    // and forgetObject walk that list.
    nextLive_ = live_;
    if (live_) live_->prevLive_ = this;
    live_ = this;
    ++liveCount_;
}

viSearch_Implement::~viSearch_Implement()
{
    if (prevLive_)
        prevLive_->nextLive_ = nextLive_;
    else
        live_ = nextLive_;
    if (nextLive_) nextLive_->prevLive_ = prevLive_;
    --liveCount_;
}

viSearch_Implement* viSearch_Implement::live_ = nullptr;
int viSearch_Implement::liveCount_ = 0;

bool viSearch_Implement::firstVisitAmongOthers(viObject* object, int64_t was)
{
    // Another search that met the object stamped with this search's serial put it here, so it
    // still counts as seen though its serial changed.
    if (markedOver_ && markedOver_->count(object)) return false;
    // Hands the object to the live search whose serial equals was before restamping it; serials of
    // live searches are distinct, so the first match is the only one.
    for (viSearch_Implement* s = live_; s; s = s->nextLive_)
    {
        if (s == this || s->serial_ != was) continue;
        if (!s->markedOver_) s->markedOver_ = std::make_unique<std::unordered_set<const viObject*>>();
        s->markedOver_->insert(object);
        break;
    }
    object->setSerial(serial_);
    return true;
}

void viSearch_Implement::forgetObject(const viObject* object)
{
    // Removes the object from every live search's set, so a later object at the same address is
    // not taken for one already seen.
    for (viSearch_Implement* s = live_; s; s = s->nextLive_)
        if (s->markedOver_) s->markedOver_->erase(object);
}

viSearch_Implement* viSearch_Implement::create(ClipVolume* volume, viObject** items, int32_t capacity,
                                               int32_t typeMask)
{
    WORLD_CHECK(items != nullptr, "store != 0");
    return new viSearch_Implement(volume, nullptr, nullptr, items, capacity, typeMask);
}

viSearch_Implement* viSearch_Implement::create(ClipVolume* volume, viSearchHandler handler, void* handlerData,
                                               int32_t typeMask)
{
    WORLD_CHECK(handler != nullptr, "handler != 0");
    return new viSearch_Implement(volume, handler, handlerData, nullptr, 0, typeMask);
}

viSearch_Implement* viSearch_Implement::create(ClipVolume* volume, viSearchHandler handler, void* handlerData,
                                               viObject** items, int32_t capacity, int32_t typeMask)
{
    WORLD_CHECK(handler != nullptr, "handler != 0");
    WORLD_CHECK(items != nullptr, "store != 0");
    return new viSearch_Implement(volume, handler, handlerData, items, capacity, typeMask);
}

bool viSearch_Implement::visit(viObject* object, bool wholeNodeInside)
{
    // firstVisit is consulted before the type and volume tests; each rejection returns true so the
    // storage keeps walking.
    if (!object || !firstVisit(object)) return true;
    if ((object->getType() & typeMask_) == 0) return true;
    if (!volume_) return true;
    // Storages vouch only where the object's own test could not say outside (see viSearch::visit).
    if (!wholeNodeInside && object->testVolume(*volume_) == clipOutside) return true;
    return take(object);
}

// A 2 by 2 column around (x, z) from 0 to 10000 height, owned by this search and deleted with it;
// one slot and type mask 1.
viSearch_SingleObject::viSearch_SingleObject(float x, float z)
    : viSearch_Implement(new ClipVolumeBox(x - 1.0f, 0.0f, z - 1.0f, x + 1.0f, 10000.0f, z + 1.0f), nullptr,
                         nullptr, slot_, 1, 1),
      x_(x), z_(z)
{
}

viSearch_SingleObject::~viSearch_SingleObject()
{
    delete volume_;
}

bool viSearch_SingleObject::visit(viObject* object, bool)
{
    if (!object || !firstVisit(object)) return true;
    if ((object->getType() & typeMask_) == 0) return true;
    // The volume and wholeNodeInside are not read: only the origin's x-z distance decides, within
    // 1 inclusive, so dx 0.6 and dz 0.8 give exactly 1 and are taken.
    const Position* p = object->getPosition(0.0);
    if (!p) return true;
    const float dx = p->origin.x - x_;
    const float dz = p->origin.z - z_;
    if (dx * dx + dz * dz > 1.0f) return true;
    found_ = object;
    slot_[0] = object;
    // False ends the walk at the first match.
    return false;
}
