// The event-queue entry that plans one activity of the world timer.
#pragma once

#include "common/include/Identifier.h"
#include "common/include/Serializer/Serializable.h"
#include "common/include/Unknown.h"
#include "world/Source/wTime/wTimeLink.h"

#include <atomic>
#include <cstdint>

// Counted: the queue and the planned activity each hold a reference, so a notifier that an
// activity forgot stays valid until it comes out of the queue.
class wTimeNotifier : public Brastel::Common::Unknown<Brastel::Common::Serializable>
{
public:
    wTimeNotifier();
    explicit wTimeNotifier(int32_t id);

    // The time, the id and the activity as an object reference.
    void serialize(Brastel::Common::Serializer& s) override;

    wTime* getActivity() const { return activity.get(); }

    double time = 0.0;
    int32_t id = 0;
    wTimeLink activity;
    // In the scheduler's queue; changed under its lock, read by the activity's thread. Not stored:
    // a notifier loaded outside the timer's state is queued by nothing.
    std::atomic<bool> queued{false};
    // The timer's numbering that gave the id; 0 for an id read from a store. Not stored.
    uint64_t numbering = 0;
};

BRASTEL_CLASS_NAME(wTimeNotifier, "class wTimeNotifier");
