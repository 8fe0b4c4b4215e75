// The condition-testing activity.
#include "world/Source/wTime/TriggerActivity.h"

#include "common/include/Registry.h"

namespace
{
// Registers a factory for TriggerActivity, so that a loaded state can recreate it through the
// registry.
Brastel::Common::Registrator triggerRegistrator(getRegistry, new Brastel::Common::StandardFactory<TriggerActivity>);
} // namespace

TriggerActivity::TriggerActivity()
{
    // The wTime constructor set wTime's identifier; this replaces it so a stored activity is read
    // back as a TriggerActivity.
    setIdentifier(Brastel::Common::classIdentifier<TriggerActivity>());
}

TriggerActivity::TriggerActivity(double wakeUpTime, double period) : wTime(wakeUpTime), period(period)
{
    setIdentifier(Brastel::Common::classIdentifier<TriggerActivity>());
}

TriggerActivity::TriggerActivity(const TriggerActivity& other) : wTime(other), period(other.period) {}

bool TriggerActivity::Condition()
{
    // The default condition holds at the first test, so the activity acts and is killed at its
    // first event.
    return true;
}

void TriggerActivity::Action() {}

void TriggerActivity::NextEvent()
{
    // With a false condition and a period of 0, the wake-up time stays at the event's time, so
    // Step terminates the activity instead of testing again.
    if (Condition())
    {
        Action();
        // Kill during the event only marks the activity killed; Step then deletes it instead of
        // planning it again.
        Kill();
    }
    else
        wakeUpTime += period;
}
