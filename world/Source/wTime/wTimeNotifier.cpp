// The event-queue entry and its link to the activity.
#include "world/Source/wTime/wTimeNotifier.h"

#include "common/include/Registry.h"
#include "common/include/Serializer/Serializer.h"
#include "world/Source/wTime/wTime.h"

namespace
{
// Loaded states come back through the registry's factories.
Brastel::Common::Registrator notifierRegistrator(getRegistry, new Brastel::Common::StandardFactory<wTimeNotifier>);
} // namespace

void wTimeLink::Set(wTime* activity)
{
    LinkBase::Set(activity);
}

wTime* wTimeLink::get() const
{
    return static_cast<wTime*>(host);
}

wTimeNotifier::wTimeNotifier()
{
    setIdentifier(Brastel::Common::classIdentifier<wTimeNotifier>());
}

wTimeNotifier::wTimeNotifier(int32_t id) : wTimeNotifier()
{
    this->id = id;
}

void wTimeNotifier::serialize(Brastel::Common::Serializer& s)
{
    s << time;
    int value = id;
    s << value;
    // Stored from queued notifiers outside the queue lock, whose pushes compare the ids: only
    // loading writes.
    if (s.isLoading())
    {
        id = value;
        numbering = 0;
    }
    Brastel::Common::Serializable* target = activity.get();
    Brastel::Common::serializePointer(s, target);
    if (s.isLoading()) activity.Set(dynamic_cast<wTime*>(target));
}
