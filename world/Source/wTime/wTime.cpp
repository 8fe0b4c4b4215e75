// The activities and the discrete-event scheduler of the world timer.
#include "world/Source/wTime/wTime.h"

#include "common/include/Factory.h"
#include "common/include/Registry.h"
#include "common/include/Serializer/Serializer.h"
#include "common/include/dprintf.h"
#include "world/Source/wTime/wTimeState.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <memory>
#include <typeinfo>
#include <unordered_set>
#include <utility>

using Brastel::Common::ObjectLock;
using platform::ComPtr;
using namespace wTimeDetail;

namespace
{
// Loaded states come back through the registry's factories.
Brastel::Common::Registrator activityRegistrator(getRegistry, new Brastel::Common::StandardFactory<wTime>);

// Events this close after the model time run at the model time.
constexpr double kSameTime = 0.0001;

// An event's activity moves on when it leaves a wake-up time more than kSameTime after the time its
// event is judged against; otherwise it terminates.
bool movesOn(double wakeUp, double since)
{
    return wakeUp > since + kSameTime;
}

// Gives the notifier the next id of the numbering: the counter plus one, wrapping past the largest
// (comesAfter counts from the counter). Under the queue lock, as loads number under it too, so that
// the ids keep the order in which plans reach the queue.
void numberNotifier(Scheduler& s, wTimeNotifier& n)
{
    n.id = ++s.notifierCounter;
    n.numbering = s.numbering;
}

// The id that another numbering gave first among these: the one after the widest gap between them
// on the circle of ids, which the ids of a numbering fill from its first on, wrapping past the
// largest. Ids that never wrapped start from the smallest.
uint32_t firstGiven(const std::vector<ComPtr<wTimeNotifier>>& list)
{
    std::vector<uint32_t> ids;
    for (const ComPtr<wTimeNotifier>& n : list) ids.push_back(static_cast<uint32_t>(n->id));
    if (ids.empty()) return 0;
    std::sort(ids.begin(), ids.end());
    uint32_t first = ids.front();
    uint32_t widest = ids.front() - ids.back();   // round the circle, past the largest
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i] - ids[i - 1] > widest)
        {
            widest = ids[i] - ids[i - 1];
            first = ids[i];
        }
    return first;
}

// What tells a stored state: its times, then each entry's time, id and activity name in order.
uint64_t fingerprint(double base, double model, const std::vector<wTimeNotifier*>& list)
{
    uint64_t print = 14695981039346656037ull;
    auto mix = [&print](const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
        {
            print ^= static_cast<const unsigned char*>(data)[i];
            print *= 1099511628211ull;
        }
    };
    mix(&base, sizeof base);
    mix(&model, sizeof model);
    for (const wTimeNotifier* n : list)
    {
        const wTime* activity = n ? n->getActivity() : nullptr;
        const unsigned char kind = n ? (activity ? 2 : 1) : 0;
        mix(&kind, 1);
        if (!n) continue;
        mix(&n->time, sizeof n->time);
        mix(&n->id, sizeof n->id);
        if (!activity) continue;
        const std::string& name = activity->GetActivityName();
        const size_t size = name.size();
        mix(&size, sizeof size);
        mix(name.data(), size);
    }
    return print;
}

// Under the queue lock.
void pushLocked(Scheduler& s, const ComPtr<wTimeNotifier>& n)
{
    n->queued = true;
    s.queue.push_back(n);
    std::push_heap(s.queue.begin(), s.queue.end(), comesAfter);
}

void push(const ComPtr<wTimeNotifier>& n)
{
    Scheduler& s = scheduler();
    ObjectLock guard(s.queueLock);
    pushLocked(s, n);
}

enum class Pop
{
    Empty,
    Later,
    Taken,
};

// Takes the first notifier when it is due by the target; null entries are thrown away.
Pop popDue(double target, ComPtr<wTimeNotifier>& out)
{
    Scheduler& s = scheduler();
    ObjectLock guard(s.queueLock);
    for (;;)
    {
        if (s.queue.empty()) return Pop::Empty;
        if (s.queue.front() && s.queue.front()->time > target) return Pop::Later;
        std::pop_heap(s.queue.begin(), s.queue.end(), comesAfter);
        out = std::move(s.queue.back());
        s.queue.pop_back();
        if (!out) continue;
        out->queued = false;
        return Pop::Taken;
    }
}

std::string demangledClassName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return std::string("class ") + (status == 0 && text ? text.get() : type.name());
}

// A wake-up time without a rounded one is never planned: without a time it has no place in the
// queue's order and would upset the others', and past every time no step could reach it.
void reportUnplannable(const char* where, const std::string& name, double t)
{
    if (std::isnan(t))
        dprintf("%s. Activity: %s wake up time is not a number\n", where, name.c_str());
    else
        dprintf("%s. Activity: %s wake up time (%g) cannot be planned\n", where, name.c_str(), t);
}

// Hands a reader's factory on and notes the activities made through it, so that a load that fails
// can delete them: nobody has received them, and each holds a reference to itself.
class MadeActivities : public Brastel::Common::Factory
{
public:
    using Factory::CreateInstance;

    explicit MadeActivities(Brastel::Common::Factory* maker) : maker(maker) {}

    HRESULT CreateInstance(IUnknown* outer, const Brastel::Common::Identifier& id, void** object) override
    {
        return maker->CreateInstance(outer, id, object);
    }
    Brastel::Common::Identifiable* create(const Brastel::Common::Identifier& id) override
    {
        Brastel::Common::Identifiable* object = maker->create(id);
        note(object);
        return object;
    }
    void create(const Brastel::Common::Identifier& id, Brastel::Common::Identifiable** object) override
    {
        maker->create(id, object);
        if (object) note(*object);
    }
    void destroy(Brastel::Common::Identifiable* object) override { maker->destroy(object); }
    const std::list<Brastel::Common::Identifier>& requestIdentifiers() const override
    {
        return maker->requestIdentifiers();
    }
    bool isPresent(const Brastel::Common::Identifier& id) const override { return maker->isPresent(id); }

    using Made = std::vector<std::pair<wTime*, std::weak_ptr<const void>>>;

    // Another persistor that the reader handed it to may keep it: from here on it only passes
    // requests on. A failed load deletes the activities it made that still exist (one may delete
    // another); a load that succeeded gets them back.
    Made finish(bool failed)
    {
        noting = false;
        Made list;
        list.swap(made);
        if (!failed) return list;
        for (auto& [activity, life] : list)
            if (!life.expired()) delete activity;
        return {};
    }

private:
    void note(Brastel::Common::Identifiable* object)
    {
        if (!noting) return;
        if (wTime* activity = dynamic_cast<wTime*>(object)) made.emplace_back(activity, activity->lifetime());
    }

    ComPtr<Brastel::Common::Factory> maker;
    bool noting = true;
    Made made;
};
} // namespace

namespace wTimeDetail
{
Scheduler& scheduler()
{
    static Scheduler s;
    return s;
}

bool comesAfter(const ComPtr<wTimeNotifier>& a, const ComPtr<wTimeNotifier>& b)
{
    if (!a || !b) return a && !b;
    if (a->time != b->time) return a->time > b->time;
    // Ids wrap past the largest: counted from the next one the counter gives, the one given first
    // comes first.
    const uint32_t next = static_cast<uint32_t>(scheduler().notifierCounter.load()) + 1u;
    return static_cast<uint32_t>(a->id) - next > static_cast<uint32_t>(b->id) - next;
}
} // namespace wTimeDetail

wTime::wTime() : wTime(0.0) {}

wTime::wTime(double wakeUpTime) : wakeUpTime(wakeUpTime)
{
    setIdentifier(Brastel::Common::classIdentifier<wTime>());
    AddRef();
}

wTime::wTime(const wTime& other)
    : Suicide(), LinkHost(), Unknown(), wakeUpTime(other.wakeUpTime), activityName(other.activityName)
{
    setIdentifier(other.getIdentifier());
    AddRef();
}

wTime::~wTime()
{
    Scheduler& s = scheduler();
    const wTime* self = this;
    s.running.compare_exchange_strong(self, nullptr);
    // one that plans another activity is left to it
    if (wTimeNotifier* named = namedNotifier()) named->activity.Set(nullptr);
    notifier.reset();
    ResetLinks();
}

void wTime::NextEvent() {}

void wTime::OnTraceDuration(const DurationRecord*) {}

void wTime::OnMissedWakeUp() {}

void wTime::serialize(Brastel::Common::Serializer& s)
{
    // Read into copies, taken once the whole record has come: a read that fails part way, by a
    // throw or by the serializer's flag, leaves the activity as it was.
    double wakeUp = wakeUpTime;
    bool kill = killed;
    std::string name = activityName;
    s << wakeUp << kill;
    Brastel::Common::serializeString(s, name);
    wTimeNotifier* planned = plannedBy();
    Brastel::Common::serializePointer(s, planned);
    if (!s.isLoading()) return;
    if (s.transferFailed()) throw readFailed;
    wakeUpTime = wakeUp;
    killed = kill;
    activityName = std::move(name);
    // a notifier this activity planned through before stays queued, dead
    if (wTimeNotifier* before = namedNotifier(); before && before != planned) before->activity.Set(nullptr);
    // One that plans another activity (a damaged state) is not taken. One that is still loading
    // links to nothing yet; until it links back, it plans nothing.
    const wTime* other = planned ? planned->getActivity() : nullptr;
    notifier = other && other != this ? nullptr : planned;
}

std::string wTime::GetTraceName() const
{
    return activityName.empty() ? demangledClassName(typeid(*this)) : activityName;
}

double wTime::Round(double t)
{
    const double scaled = t * 1000.0;
    const double size = std::fabs(t);
    // Below 2^41 the formula gives back what it gave: rounding a rounded time leaves it.
    if (!(size >= 0x1p41) || !std::isfinite(scaled)) return std::floor(scaled + 0.5) * 0.001;
    // From 2^43 on doubles are further apart than a millisecond: each is the one nearest its own.
    if (size >= 0x1p43) return t;
    // In between the formula's product and scale each round up now and then, and a rounded time
    // rounds to a later one: the millisecond is taken from the exact product, and the time is the
    // double nearest to it.
    const double low = std::fma(t, 1000.0, -scaled);
    const double whole = std::floor(scaled);
    const double ms = whole + (low >= 0.5 - (scaled - whole) ? 1.0 : 0.0);
    return ms / 1000.0;
}

std::optional<double> wTime::RoundedTime(double t)
{
    // a time past about 1.8e305 overflows on the way
    const double rounded = Round(t);
    if (!std::isfinite(rounded)) return std::nullopt;
    return rounded;
}

wTimeNotifier* wTime::plannedBy() const
{
    wTimeNotifier* named = namedNotifier();
    return named && (named->queued || IsRunning()) ? named : nullptr;
}

bool wTime::IsRunning() const
{
    return scheduler().running.load() == this;
}

void wTime::TraceMissed(const wTime* activity, const char* format, const int32_t* id)
{
    if (!eventTracing(activity)) return;
    const std::string name = activity->GetTraceName();
    if (!id)
        trace(format, name.c_str(), activity->wakeUpTime);
    else
        trace(format, *id, name.c_str(), activity->wakeUpTime);
}

void wTime::PutToSleep()
{
    Scheduler& s = scheduler();
    const std::optional<double> rounded = RoundedTime(wakeUpTime);
    // a time without a rounded one stays as given, for the step to report
    if (rounded) wakeUpTime = *rounded;
    if (IsRunning()) return;
    Cancel();
    // one that a load left and nothing queues is let go
    if (wTimeNotifier* left = namedNotifier()) left->activity.Set(nullptr);
    notifier.reset();
    // one before the model time is missed, rounded or not
    if (!rounded && !(wakeUpTime < s.modelTime.load()))
    {
        reportUnplannable("wTime::PutToSleep", GetTraceName(), wakeUpTime);
        return;
    }
    if (wakeUpTime < s.modelTime.load())
    {
        // traced first: the activity may delete itself when told
        TraceMissed(this, "wTime::PutToSleep. Activity: %s wake up time (%f) in the past\n", nullptr);
        OnMissedWakeUp();
        return;
    }
    notifier = new wTimeNotifier;
    notifier->activity.Set(this);
    notifier->time = wakeUpTime;
    const bool traced = eventTracing(this);
    ObjectLock guard(s.queueLock);
    numberNotifier(s, *notifier);
    // Traced before the lock is released: from then on the step's thread may run and delete the
    // activity.
    if (traced)
        trace("wTime. Plan activity: %d(%s) to start at %f\n", notifier->id, GetTraceName().c_str(), wakeUpTime);
    pushLocked(s, notifier);
}

void wTime::Cancel()
{
    if (IsRunning() || !IsPlanned()) return;
    if (eventTracing(this))
        trace("wTime. Activity: %d(%s) is canceled at %f\n", notifier->id, GetTraceName().c_str(),
              scheduler().modelTime.load());
    notifier->activity.Set(nullptr);
    notifier.reset();
}

void wTime::Kill()
{
    killed = true;
    if (IsRunning()) return;
    Cancel();
    Adjudge(this);
}

void wTime::Adjudge(Suicide* object)
{
    if (!object || object->IsAdjudged()) return;
    object->SetAdjudged(true);
    scheduler().adjudged.push_back(object);
}

void wTime::ForgetAdjudged(Suicide* object)
{
    std::vector<Suicide*>& list = scheduler().adjudged;
    list.erase(std::remove(list.begin(), list.end(), object), list.end());
}

void wTime::DeleteAdjudged()
{
    Scheduler& s = scheduler();
    std::vector<Suicide*>& list = s.adjudged;
    // An activity whose event is under way (a Clear or a step made from inside events) waits in
    // the list for the step that runs it. Looked for anew after each deletion: one deleted leaves
    // the list by itself, and its destructor may adjudge others.
    auto underWay = [&s](const Suicide* object) {
        return std::any_of(s.events.begin(), s.events.end(), [object](const Scheduler::Event& e) {
            const wTime* activity = e.notifier->getActivity();
            return activity && static_cast<const Suicide*>(activity) == object;
        });
    };
    for (;;)
    {
        auto last = std::find_if(list.rbegin(), list.rend(), [&](const Suicide* o) { return !underWay(o); });
        if (last == list.rend()) break;
        Suicide* object = *last;
        list.erase(std::next(last).base());
        object->SetAdjudged(false);
        delete object;
    }
}

double wTime::NextEventTime()
{
    Scheduler& s = scheduler();
    ObjectLock guard(s.queueLock);
    if (s.queue.empty() || !s.queue.front()) return s.modelTime.load();
    return s.queue.front()->time;
}

double wTime::getModelTime()
{
    return scheduler().modelTime.load();
}

double wTime::getBaseTime()
{
    return scheduler().baseTime.load();
}

double wTime::getAbsoluteTime()
{
    return scheduler().baseTime.load() + scheduler().modelTime.load();
}

void wTime::setModelTime(double t)
{
    if (std::optional<double> rounded = RoundedTime(t)) scheduler().modelTime = *rounded;
}

void wTime::setBaseTime(double t)
{
    if (std::optional<double> rounded = RoundedTime(t)) scheduler().baseTime = *rounded;
}

double wTime::getStepTarget()
{
    return scheduler().stepTarget;
}

void wTime::setStepTarget(double t)
{
    if (std::optional<double> rounded = RoundedTime(t)) scheduler().stepTarget = *rounded;
}

void wTime::Step(double target)
{
    // No event is after a NaN target: all of them, however far, would run now. Nor could a step
    // move on from a model time past every time.
    const std::optional<double> rounded = RoundedTime(target);
    if (!rounded) return;
    Scheduler& s = scheduler();
    if (everyStepCheckDue())
        heapCheck("wTime: Bad heap memory before simulation step. Model time: %f\n", s.modelTime.load());
    s.stepTarget = *rounded;
    for (;;)
    {
        ComPtr<wTimeNotifier> n;
        if (popDue(s.stepTarget, n) != Pop::Taken) break;
        wTime* activity = n->getActivity();
        if (!activity) continue;
        const int32_t id = n->id;
        if (activity->notifier.get() != n.get())
        {
            // linked, but the activity plans itself through another notifier (a damaged state)
            n->activity.Set(nullptr);
            continue;
        }
        const double t = n->time;
        // moved while it waited: taken rounded, as planning takes it
        if (Round(activity->wakeUpTime) < s.modelTime.load())
        {
            TraceMissed(activity, "wTime. Activity: %d(%s) wake up time (%f) in the past\n", &id);
            activity->notifier.reset();
            activity->OnMissedWakeUp();
            n->activity.Set(nullptr);
            continue;
        }
        activity->wakeUpTime = t;
        if (t > s.modelTime.load() + kSameTime) s.modelTime = t;

        // One decision per event, so that a started line is always completed.
        const bool traced = eventTracing(activity);
        if (traced)
            trace("wTime. Model time: %f, activity: %d(%s), ", s.modelTime.load(), id,
                  activity->GetTraceName().c_str());
        const bool timed = durationTracing();
        const double realStart = timed ? realNow() : 0.0;
        if (perEventCheckDue())
            heapCheck("wTime: Bad heap memory before NextEvent(). Model time: %f, activity: %d(%s)\n",
                      s.modelTime.load(), id, activity->GetTraceName().c_str());

        // What the wake-up time it leaves is judged against: t, or what a Clear in the event set.
        double since = t;
        {
            // The running activity until its event ends, however it ends; then the one whose event
            // made this step, if any, is again (unless it is gone meanwhile).
            struct Running
            {
                Scheduler& s;
                double& since;
                ~Running()
                {
                    since = s.events.back().since;
                    s.events.pop_back();
                    s.running = s.events.empty() ? nullptr : s.events.back().notifier->getActivity();
                }
            };
            s.events.push_back({n, t});
            Running running{s, since};
            s.running = activity;
            activity->NextEvent();
        }

        activity = n->getActivity();
        if (perEventCheckDue())
        {
            if (activity)
                heapCheck("wTime: Bad heap memory after NextEvent(). Model time: %f, activity: %d(%s)\n",
                          s.modelTime.load(), id, activity->GetTraceName().c_str());
            else
                heapCheck(nullptr);
        }
        if (!activity) continue;

        if (timed && PassesTraceFilter(activity))
        {
            DurationRecord record{s.modelTime.load(), realNow() - realStart};
            if (record.realDuration >= settings().traceDurationMin)
                trace("Model time:\t%f\tReal duration:\t%g\tActivity:\t%d\t%s\n", record.modelTime,
                      record.realDuration, id, activity->GetTraceName().c_str());
            activity->OnTraceDuration(&record);
            activity = n->getActivity();
            if (!activity) continue;
        }

        // A state loaded during the event may have queued the notifier again (a reader hands back
        // what it loaded): that plan stands, and the notifier is queued only once.
        const bool replanned = n->queued && !activity->killed;
        const std::optional<double> next = RoundedTime(activity->wakeUpTime);
        if (next)
            activity->wakeUpTime = *next;
        else if (!replanned && !activity->killed && !(activity->wakeUpTime < since))
            reportUnplannable("wTime::Step", activity->GetTraceName(), activity->wakeUpTime);
        if (replanned)
        {
            if (traced) trace("next at: %f\n", n->time);
        }
        else if (!activity->killed && next && movesOn(*next, since))
        {
            if (traced) trace("next at: %f\n", activity->wakeUpTime);
            n->time = activity->wakeUpTime;
            push(n);
        }
        else
        {
            if (traced) trace(activity->killed ? "killed\n" : "terminated\n");
            activity->notifier.reset();
            if (activity->killed && !activity->IsAdjudged()) delete activity;
            n->activity.Set(nullptr);
        }
        n.reset();

        if (perEventCheckDue())
            heapCheck("wTime: Bad heap memory before deleting adjudged objects. Model time: %f", s.modelTime.load());
        DeleteAdjudged();
        if (perEventCheckDue())
            heapCheck("wTime: Bad heap memory after deleting adjudged objects. Model time: %f", s.modelTime.load());
    }
    if (s.modelTime.load() < s.stepTarget) s.modelTime = s.stepTarget;
    if (everyStepCheckDue())
        heapCheck("wTime: Bad heap memory after simulation step. Model time: %f\n", s.modelTime.load());
}

void wTime::Clear()
{
    Scheduler& s = scheduler();
    // A running activity stays the running one until its event returns, however many Clears it
    // makes: the step plans it again after its event, from the wake-up time it leaves, through the
    // notifier it names (also one a load during the event queued again), whose plan is the first
    // of the new numbering. Adjudged, it is deleted after its event. The same holds for every
    // activity whose event is under way (a step made from inside an event), the outermost first.
    std::vector<wTime*> underWay;
    for (const Scheduler::Event& e : s.events)
        if (wTime* activity = e.notifier->getActivity(); activity && std::find(underWay.begin(), underWay.end(), activity) == underWay.end())
            underWay.push_back(activity);
    {
        // Emptied and numbered anew under one hold of the lock, so that a plan made meanwhile on
        // another thread is either unplanned or the first of the new numbering. The states stored
        // so far are another numbering's.
        ObjectLock guard(s.queueLock);
        for (const ComPtr<wTimeNotifier>& n : s.queue)
        {
            if (!n) continue;
            n->queued = false;
            wTime* activity = n->getActivity();
            if (!activity) continue;
            if (activity->notifier.get() == n.get() &&
                std::find(underWay.begin(), underWay.end(), activity) != underWay.end())
                continue;
            activity->wakeUpTime = 0.0;
            if (activity->notifier.get() == n.get()) activity->notifier.reset();
            n->activity.Set(nullptr);
        }
        s.queue.clear();
        s.notifierCounter = 0;
        ++s.numbering;
        s.storedStates.clear();
        for (const wTime* activity : underWay)
            if (wTimeNotifier* n = activity->namedNotifier()) numberNotifier(s, *n);
    }
    DeleteAdjudged();
    s.baseTime = 0.0;
    s.modelTime = 0.0;
    s.stepTarget = 0.0;
    // The events under way move to the model time set here: what their activities leave is judged
    // against it, and one that has not moved on yet moves along (left so, it terminates).
    for (auto e = s.events.rbegin(); e != s.events.rend(); ++e)
    {
        wTime* activity = e->notifier->getActivity();
        const std::optional<double> wakeUp = activity ? RoundedTime(activity->wakeUpTime) : std::nullopt;
        if (wakeUp && !movesOn(*wakeUp, e->since)) activity->wakeUpTime = s.modelTime.load();
        e->since = s.modelTime.load();
    }
    Settings& c = settings();
    c.lastCheckTime = 0.0;
    c.checkMemoryTimeStep = -1.0;
    c.checkMemoryAtEveryTimeStep = false;
}

void wTime::serializeState(Brastel::Common::Serializer& serializer)
{
    Scheduler& s = scheduler();
    double base = s.baseTime;
    double model = s.modelTime.load();
    if (!serializer.isLoading())
    {
        serializer << base << model;
        std::vector<wTimeNotifier*> stored;
        {
            ObjectLock guard(s.queueLock);
            for (const ComPtr<wTimeNotifier>& n : s.queue) stored.push_back(n.get());
            s.storedStates.insert(fingerprint(base, model, stored));
        }
        Brastel::Common::serializeVector(serializer, stored);
        return;
    }
    // Read whole before anything changes, so that a failed read leaves the timer as it was.
    std::vector<wTimeNotifier*> loaded;
    MadeActivities::Made madeHere;
    {
        Brastel::Common::Factory* given = nullptr;
        serializer.getFactory(&given);
        ComPtr<Brastel::Common::Factory> maker;
        maker.attach(given);
        ComPtr<MadeActivities> made(maker ? new MadeActivities(maker.get()) : nullptr);
        if (made) serializer.setFactory(made.get());
        try
        {
            serializer << base << model;
            Brastel::Common::serializeVector(serializer, loaded);
            // a bufferizer tells a read cut short only by its flag
            if (serializer.transferFailed()) throw readFailed;
        }
        catch (...)
        {
            if (!made) throw;
            serializer.setFactory(maker.get());
            made->finish(true);
            throw;
        }
        if (made)
        {
            serializer.setFactory(maker.get());
            madeHere = made->finish(false);
        }
    }
    const uint64_t print = fingerprint(base, model, loaded);
    // a model time that is not a number or is past every time would never move again, and every
    // event would be missed
    if (std::optional<double> rounded = RoundedTime(base)) s.baseTime = *rounded;
    if (std::optional<double> rounded = RoundedTime(model)) s.modelTime = *rounded;

    // Queued are the notifiers that plan a live activity at a time that rounds: a dead one would
    // only be thrown away, one without a time would upset the others' order or never be reached.
    std::unordered_set<const wTimeNotifier*> live;
    // the activities of plans dropped for their time
    std::unordered_set<const wTime*> timeless;
    for (wTimeNotifier* n : loaded)
    {
        const wTime* activity = n ? n->getActivity() : nullptr;
        if (!activity) continue;
        if (RoundedTime(n->time))
            live.insert(n);
        else if (timeless.insert(activity).second)
            reportUnplannable("wTime::serializeState", activity->GetTraceName(), n->time);
    }
    auto unplan = [](wTimeNotifier* n) {
        if (wTime* activity = n->getActivity(); activity && activity->notifier.get() == n) activity->notifier.reset();
        n->activity.Set(nullptr);
    };

    // The queue is replaced, under one hold of the lock so that a plan made meanwhile on another
    // thread is either replaced or planned after the loaded ones: what it held is unplanned as
    // Clear would, but for the notifiers read again (a reader hands back those it loaded before),
    // which go on planning their activities.
    std::optional<ObjectLock> guard(std::in_place, s.queueLock);
    for (const ComPtr<wTimeNotifier>& old : s.queue)
    {
        if (!old) continue;
        old->queued = false;
        if (!live.count(old.get())) unplan(old.get());
    }
    s.queue.clear();
    std::unordered_set<const wTimeNotifier*> queued;
    for (wTimeNotifier* n : loaded)
    {
        if (!n) continue;
        if (!live.count(n))
        {
            unplan(n);
            continue;
        }
        // a notifier listed twice would sit in the heap under a time it no longer has
        if (!queued.insert(n).second) continue;
        wTime* activity = n->getActivity();
        // One notifier per activity: the one it names when that one is queued, else the first.
        if (wTimeNotifier* named = activity->namedNotifier(); named && named != n)
        {
            if (live.count(named))
            {
                n->activity.Set(nullptr);
                continue;
            }
            named->activity.Set(nullptr);
        }
        // stored times are taken as planning takes them, to the millisecond
        n->time = *RoundedTime(n->time);
        activity->notifier = n;
        if (std::optional<double> wakeUp = RoundedTime(activity->wakeUpTime)) activity->wakeUpTime = *wakeUp;
        n->queued = true;
        s.queue.emplace_back(n);
    }
    // A state this numbering stored, or one of notifiers it numbered (a reader hands back those it
    // loaded), keeps its ids: they are the order of first planning, also against the running
    // activity (whose notifier is not queued) and the plans made after the load. Any other state
    // is another numbering's (another run's, or from before a Clear), whatever its ids: the load
    // plans it anew, in its stored order, after everything planned before.
    const bool ours = s.storedStates.count(print) != 0 ||
                      std::all_of(s.queue.begin(), s.queue.end(),
                                  [&s](const ComPtr<wTimeNotifier>& n) { return n->numbering == s.numbering; });
    if (ours)
        for (const ComPtr<wTimeNotifier>& n : s.queue) n->numbering = s.numbering;
    else
    {
        const uint32_t first = firstGiven(s.queue);
        std::stable_sort(s.queue.begin(), s.queue.end(),
                         [first](const ComPtr<wTimeNotifier>& a, const ComPtr<wTimeNotifier>& b) {
                             return static_cast<uint32_t>(a->id) - first < static_cast<uint32_t>(b->id) - first;
                         });
        for (const ComPtr<wTimeNotifier>& n : s.queue) numberNotifier(s, *n);
    }
    // A sorted queue is a heap; equal plans keep their stored order.
    std::stable_sort(s.queue.begin(), s.queue.end(),
                     [](const ComPtr<wTimeNotifier>& a, const ComPtr<wTimeNotifier>& b) { return comesAfter(b, a); });
    guard.reset();

    // An activity this load made only for a plan it dropped is nobody's: nothing planned it, and
    // no one has received it from the timer. Deleted outside the lock (one may delete another);
    // a read of it after the state, through the same reader, gives nothing.
    for (auto& [activity, life] : madeHere)
        if (!life.expired() && timeless.count(activity) && !activity->IsPlanned()) delete activity;
}
