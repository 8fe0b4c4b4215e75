// The event-queue entry and its link to the activity.
#include "world/Source/wTime/wTimeNotifier.h"

#include "common/include/Registry.h"
#include "common/include/Serializer/Serializer.h"
#include "world/Source/wTime/wTime.h"
#include "world/Source/wTime/wTimeState.h"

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
    // Read into copies, taken once the whole record has come: a read that fails part way, by a
    // throw or by the serializer's flag, leaves the notifier as it was. Stored from queued
    // notifiers outside the queue lock, whose pushes compare the times and ids: only loading writes.
    double t = time;
    int value = id;
    s << t << value;
    Brastel::Common::Serializable* target = activity.get();
    Brastel::Common::serializePointer(s, target);
    if (!s.isLoading()) return;
    if (s.transferFailed()) throw wTimeDetail::readFailed;
    time = t;
    id = value;
    numbering = 0;
    activity.Set(dynamic_cast<wTime*>(target));
}
