// The searches: collect or hand on the objects of a type mask that meet a volume, each once.
#pragma once

#include "math/ClipVolume.h"
#include "world/Source/viObject.h"
#include "world/Source/viSearch.h"

#include <cstdint>
#include <memory>
#include <unordered_set>

// Judges one object offered to a search; false leaves it uncounted.
using viSearchHandler = bool (*)(viObject* object, viSearch* search, void* data);

class viSearch_Implement : public viSearch
{
public:
    // Takes the next serial. Null volume: a debug assertion. An array needs a capacity of at least
    // 1; with a smaller one the search collects nothing (a debug assertion).
    viSearch_Implement(ClipVolume* volume, viSearchHandler handler, void* handlerData, viObject** items,
                       int32_t capacity, int32_t typeMask);
    ~viSearch_Implement() override;
    viSearch_Implement(const viSearch_Implement&) = delete;
    viSearch_Implement& operator=(const viSearch_Implement&) = delete;

    // Heap searches: collecting into an array, through a handler, or both.
    static viSearch_Implement* create(ClipVolume* volume, viObject** items, int32_t capacity, int32_t typeMask);
    static viSearch_Implement* create(ClipVolume* volume, viSearchHandler handler, void* handlerData,
                                      int32_t typeMask);
    static viSearch_Implement* create(ClipVolume* volume, viSearchHandler handler, void* handlerData,
                                      viObject** items, int32_t capacity, int32_t typeMask);

    int32_t getTypeMask() override { return typeMask_; }
    int64_t getSerial() override { return serial_; }
    void stop() override { stopped_ = true; }
    ClipVolume* getVolume() override { return volume_; }
    bool visit(viObject* object, bool wholeNodeInside) override;
    viObject** getItems() override { return items_; }
    int32_t getCount() override { return count_; }

    bool isStopped() const { return stopped_; }

    // An object is going: no search may take a later object at its address for it.
    static void forgetObject(const viObject* object);

    // visit() of this very class over a plain box volume, for a storage that keeps each object's
    // box beside it: `box`, when given, is the box the object's own test checks against the
    // volume, so the object is not asked.
    bool visitBoxed(viObject* object, const Box3* box, bool wholeNodeInside)
    {
        if (!firstVisit(object)) return true;
        if ((object->getType() & typeMask_) == 0) return true;
        if (!wholeNodeInside)
        {
            if (box)
            {
                // ClipVolumeBox::testBox's outside answer for the object's box.
                const Box3& q = volume_->bounds();
                if (box->max.x < q.min.x || box->min.x > q.max.x || box->max.z < q.min.z || box->min.z > q.max.z ||
                    box->max.y < q.min.y || box->min.y > q.max.y)
                    return true;
            }
            else if (object->testVolume(*volume_) == clipOutside)
                return true;
        }
        return take(object);
    }

protected:
    // Marks the object seen; false when this search had seen it already. The object holds the
    // serial of the last search that marked it; while other searches are alive (a handler may start
    // one), a search that marks over another's serial keeps the object as seen for that search.
    bool firstVisit(viObject* object)
    {
        const int64_t was = object->getSerial();
        if (was == serial_) return false;
        if (liveCount_ > 1 || markedOver_) return firstVisitAmongOthers(object, was);
        object->setSerial(serial_);
        return true;
    }
    // The object met the search: through the handler into the count and the array.
    bool take(viObject* object)
    {
        if (stopped_) return false;
        if (handler_ && !handler_(object, this, handlerData_)) return !stopped_;
        ++count_;
        if (items_)
        {
            items_[count_ - 1] = object;
            if (count_ >= capacity_) stopped_ = true;
        }
        return !stopped_;
    }

    int64_t serial_;
    int32_t typeMask_;
    ClipVolume* volume_;
    viObject** items_;
    int32_t count_ = 0;
    int32_t capacity_;
    viSearchHandler handler_;
    void* handlerData_;
    bool stopped_ = false;

private:
    bool firstVisitAmongOthers(viObject* object, int64_t was);

    // The searches alive now, newest first.
    static viSearch_Implement* live_;
    static int liveCount_;
    viSearch_Implement* nextLive_ = nullptr;
    viSearch_Implement* prevLive_ = nullptr;
    // Objects this search marked whose serial another search has marked over since.
    std::unique_ptr<std::unordered_set<const viObject*>> markedOver_;
};

// Finds the land object whose origin lies within 1 of (x, z) on the ground.
class viSearch_SingleObject : public viSearch_Implement
{
public:
    viSearch_SingleObject(float x, float z);
    ~viSearch_SingleObject() override;
    viSearch_SingleObject(const viSearch_SingleObject&) = delete;
    viSearch_SingleObject& operator=(const viSearch_SingleObject&) = delete;

    // Stops the walk at the first object found; the search's own stopped flag stays clear.
    bool visit(viObject* object, bool wholeNodeInside) override;
    viObject* found() const { return found_; }

private:
    viObject* found_ = nullptr;
    float x_;
    float z_;
    viObject* slot_[1] = {nullptr};
};
