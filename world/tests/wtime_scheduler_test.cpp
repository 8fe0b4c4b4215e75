// The world timer's scheduler: activities planned, run, re-planned, cancelled and killed in model
// time, its stored state, and planning from other threads.
#include "TimerTestSupport.h"

#include "common/include/Registry.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "world/Source/wTime/TriggerActivity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <iomanip>
#include <thread>

using namespace timertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{
using SchedulerTest = TimerTest;

// Runs at its wake-up time and every second after it up to 3, journalling into a shared list;
// registered so that stored states bring it back.
class Periodic : public wTime
{
public:
    Periodic()
    {
        setIdentifier(Brastel::Common::classIdentifier<Periodic>());
        ++live();
    }
    ~Periodic() override { --live(); }
    void NextEvent() override
    {
        ran().push_back(at(GetActivityName(), getModelTime()));
        if (during()) during()(*this);
        if (wakeUpTime < 3.0) wakeUpTime += 1.0;
    }
    // Runs in every event of every Periodic, before the wake-up time moves.
    static std::function<void(Periodic&)>& during()
    {
        static std::function<void(Periodic&)> f;
        return f;
    }
    static std::vector<std::string>& ran()
    {
        static std::vector<std::string> r;
        return r;
    }
    // Instances alive.
    static int& live()
    {
        static int n = 0;
        return n;
    }
};

// Stores itself as a Periodic that names the given notifier as its own: a damaged state.
class Impostor : public Periodic
{
public:
    explicit Impostor(wTimeNotifier* names) : names(names) {}
    void serialize(Brastel::Common::Serializer& s) override
    {
        bool killed = false;
        std::string name = GetActivityName();
        s << wakeUpTime << killed;
        Brastel::Common::serializeString(s, name);
        Brastel::Common::serializePointer(s, names);
    }
    wTimeNotifier* names;
};

// A Periodic that stores another activity along with itself, as an owner would.
class Keeper : public Periodic
{
public:
    Keeper() { setIdentifier(Brastel::Common::classIdentifier<Keeper>()); }
    void serialize(Brastel::Common::Serializer& s) override
    {
        Periodic::serialize(s);
        Brastel::Common::Serializable* other = kept.get();
        Brastel::Common::serializePointer(s, other);
        if (s.isLoading()) kept.Set(dynamic_cast<wTime*>(other));
    }
    wTimeLink kept;
};
} // namespace

BRASTEL_CLASS_NAME(Periodic, "class Periodic");
BRASTEL_CLASS_NAME(Keeper, "class Keeper");

namespace
{
Brastel::Common::Registrator periodicRegistrator(getRegistry, new Brastel::Common::StandardFactory<Periodic>);
Brastel::Common::Registrator keeperRegistrator(getRegistry, new Brastel::Common::StandardFactory<Keeper>);

TEST_F(SchedulerTest, EventsRunInTimeOrderAndEqualTimesByFirstPlanning)
{
    struct Case
    {
        const char* name;
        bool repeaterFirst;   // the activity that comes back to 3.0 is planned before the one waiting there
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"repeater planned first", true, {"d@1.000", "r@1.000", "c@1.000", "b@2.000", "r@3.000", "w@3.000"}},
        {"waiting one planned first", false, {"d@1.000", "r@1.000", "c@1.000", "b@2.000", "w@3.000", "r@3.000"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        journal.clear();
        Probe* w = probe("w", 3.0);
        if (!c.repeaterFirst) w->PutToSleep();
        probe("d", 1.0)->PutToSleep();
        Probe* r = probe("r", 1.0);
        r->next = {3.0};
        r->PutToSleep();
        probe("b", 2.0)->PutToSleep();
        probe("c", 1.0)->PutToSleep();
        if (c.repeaterFirst) w->PutToSleep();
        wTime::Step(10.0);
        EXPECT_EQ(journal, c.expected);
        EXPECT_DOUBLE_EQ(wTime::getModelTime(), 10.0);
    }
}

TEST_F(SchedulerTest, TimesAreRoundedToTheMillisecond)
{
    Probe* early = probe("early", 9.9996);
    Probe* late = probe("late", 10.0006);
    early->PutToSleep();
    late->PutToSleep();
    EXPECT_DOUBLE_EQ(early->GetWakeUpTime(), 10.0);
    EXPECT_DOUBLE_EQ(late->GetWakeUpTime(), 10.001);

    wTime::Step(10.0004);
    EXPECT_DOUBLE_EQ(wTime::getStepTarget(), 10.0);
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 10.0);
    EXPECT_EQ(journal, std::vector<std::string>{"early@10.000"});
    EXPECT_TRUE(late->IsPlanned());
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 10.001);

    wTime::Step(10.001);
    EXPECT_EQ(journal.back(), "late@10.001");

    wTime::setModelTime(1.23456);
    wTime::setBaseTime(100.0004);
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 1.235);
    EXPECT_DOUBLE_EQ(wTime::getBaseTime(), 100.0);
    EXPECT_DOUBLE_EQ(wTime::getAbsoluteTime(), 101.235);
    EXPECT_DOUBLE_EQ(wTime::Round(-0.0005), 0.0);
}

// Past 2^41 s the formula's product and scale round up now and then, so that rounding a rounded
// time gave a later one: an activity that keeps its time ran again a millisecond later each time.
TEST_F(SchedulerTest, AnActivityThatKeepsItsTimeRunsOnceAtAnyTime)
{
    for (double t : {1.0, 2199023255551.999, 2199023255552.0, 3064408879983.3203, 4419353027369.393,
                     6000000000000.007, 8796093022207.999, 9999999999999.999, 12345678901234.567, -4419353027369.393})
    {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << t);
        reset();
        journal.clear();
        wTime::setModelTime(t - 10.0);
        Probe* p = probe("p", t);
        p->PutToSleep();
        wTime::Step(t);
        wTime::Step(t + 10.0);
        EXPECT_EQ(journal.size(), 1u);
        EXPECT_FALSE(p->IsPlanned());
        EXPECT_EQ(wTime::Round(p->GetWakeUpTime()), p->GetWakeUpTime());
    }
    // Rounded times round to themselves, keep their order and lie within half a millisecond;
    // below 2^41 s they are the formula's.
    uint64_t seed = 71;
    for (int i = 0; i < 200000; ++i)
    {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const double unit = double(seed >> 11) * 0x1p-53;
        const double t = (i % 2 ? -1 : 1) * std::ldexp(1.0 + unit, 30 + i % 20);
        const double r = wTime::Round(t);
        ASSERT_EQ(wTime::Round(r), r) << std::setprecision(17) << t;
        ASSERT_LE(std::fabs(r - t), 0.0005 + std::fabs(t) * 0x1p-52) << std::setprecision(17) << t;
        ASSERT_LE(r, wTime::Round(std::nextafter(t, HUGE_VAL))) << std::setprecision(17) << t;
        if (std::fabs(t) < 0x1p41)
        {
            ASSERT_EQ(r, std::floor(t * 1000.0 + 0.5) * 0.001) << std::setprecision(17) << t;
        }
    }
}

TEST_F(SchedulerTest, AStepWithoutEventsEndsAtItsTarget)
{
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 0.0);
    wTime::Step(7.5);
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 7.5);
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 7.5);
    // a target behind the model time leaves it where it is
    wTime::Step(3.0);
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 7.5);
}

TEST_F(SchedulerTest, ActivitiesEndTerminatedOrKilled)
{
    // terminated: the wake-up time was not moved, the activity lives on unplanned
    Probe* stays = probe("stays", 1.0);
    stays->PutToSleep();
    // killed in its own event: deleted right after it, before the next event of the same time
    Probe* dies = probe("dies", 1.0);
    dies->onEvent = [](Probe& p) { p.Kill(); };
    dies->PutToSleep();
    Probe* after = probe("after", 1.0);
    after->PutToSleep();
    // deletes itself: its notifier is thrown away
    Probe* self = probe("self", 2.0);
    self->onEvent = [](Probe& p) { delete &p; };
    self->PutToSleep();
    // killed from outside while planned: never runs, deleted after the next event
    Probe* victim = probe("victim", 5.0);
    victim->PutToSleep();
    Probe* killer = probe("killer", 3.0);
    killer->onEvent = [victim](Probe&) { victim->Kill(); };
    killer->PutToSleep();

    wTime::Step(10.0);
    EXPECT_THAT(journal, ElementsAre("stays@1.000", "dies@1.000", "~dies", "after@1.000", "self@2.000", "~self",
                                     "killer@3.000", "~victim"));
    EXPECT_FALSE(stays->IsPlanned());
    EXPECT_DOUBLE_EQ(stays->GetWakeUpTime(), 1.0);
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 10.0);
}

TEST_F(SchedulerTest, AKilledActivityThatIsNotPlannedWaitsForTheNextEvent)
{
    Probe* idle = probe("idle", 0.0);
    idle->Kill();
    EXPECT_TRUE(idle->IsAdjudged());
    wTime::Step(1.0);   // no event: nothing deleted yet
    EXPECT_TRUE(journal.empty());
    probe("tick", 2.0)->PutToSleep();
    wTime::Step(2.0);
    EXPECT_THAT(journal, ElementsAre("tick@2.000", "~idle"));
}

TEST_F(SchedulerTest, TriggerRunsEveryPeriodUntilItsConditionHolds)
{
    struct Trigger : TriggerActivity
    {
        Trigger(std::vector<std::string>* journal, bool* gone) : TriggerActivity(1.0, 2.0), journal(journal), gone(gone) {}
        ~Trigger() override { *gone = true; }
        bool Condition() override
        {
            journal->push_back(at("test", getModelTime()));
            return ++calls == 3;
        }
        void Action() override { journal->push_back(at("action", getModelTime())); }
        std::vector<std::string>* journal;
        bool* gone;
        int calls = 0;
    };
    bool gone = false;
    (new Trigger(&journal, &gone))->PutToSleep();
    wTime::Step(20.0);
    EXPECT_THAT(journal, ElementsAre("test@1.000", "test@3.000", "test@5.000", "action@5.000"));
    EXPECT_TRUE(gone);
}

TEST_F(SchedulerTest, MissedWakeUpsAreReportedNotPlanned)
{
    wTime::Step(5.0);
    Probe* late = probe("late", 4.0);
    late->PutToSleep();
    EXPECT_EQ(late->missed, 1);
    EXPECT_FALSE(late->IsPlanned());

    // moved into the past while it waited in the queue
    Probe* moved = probe("moved", 8.0);
    moved->PutToSleep();
    Probe* mover = probe("mover", 6.0);
    mover->onEvent = [moved](Probe&) { moved->setWakeUp(5.5); };
    mover->PutToSleep();
    wTime::Step(10.0);
    EXPECT_THAT(journal, ElementsAre("missed late", "mover@6.000", "missed moved"));
    EXPECT_FALSE(moved->IsPlanned());
}

TEST_F(SchedulerTest, CancelLeavesADeadEntryThatIsThrownAway)
{
    Probe* a = probe("a", 2.0);
    a->PutToSleep();
    a->Cancel();
    EXPECT_FALSE(a->IsPlanned());
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 2.0);   // the dead entry is still queued
    a->setWakeUp(4.0);
    a->PutToSleep();
    // planning a planned activity again moves it
    Probe* b = probe("b", 3.0);
    b->PutToSleep();
    b->setWakeUp(5.0);
    b->PutToSleep();
    // destroyed while planned: its entry is dropped
    Probe* gone = probe("gone", 1.0);
    gone->PutToSleep();
    delete gone;
    wTime::Step(10.0);
    EXPECT_THAT(journal, ElementsAre("~gone", "a@4.000", "b@5.000"));
}

TEST_F(SchedulerTest, PlanningItselfFromItsOwnEventDoesNotQueueItTwice)
{
    Probe* p = probe("p", 1.0);
    p->onEvent = [](Probe& self) {
        self.setWakeUp(self.GetWakeUpTime() + 1.0004);
        self.PutToSleep();
        if (self.GetWakeUpTime() > 3.5) self.Kill();
    };
    p->PutToSleep();
    wTime::Step(10.0);
    EXPECT_THAT(journal, ElementsAre("p@1.000", "p@2.000", "p@3.000", "~p"));
}

TEST_F(SchedulerTest, AdjudgedObjectsGoLastFirstAndMayBeDeletedEarlier)
{
    struct Doomed : Suicide
    {
        Doomed(std::vector<std::string>* journal, std::string name) : journal(journal), name(std::move(name)) {}
        ~Doomed() override { journal->push_back("~" + name); }
        std::vector<std::string>* journal;
        std::string name;
    };
    Doomed* first = new Doomed(&journal, "first");
    Doomed* early = new Doomed(&journal, "early");
    Doomed* last = new Doomed(&journal, "last");
    wTime::Adjudge(first);
    wTime::Adjudge(early);
    wTime::Adjudge(last);
    wTime::Adjudge(last);   // once only
    wTime::Adjudge(nullptr);
    delete early;           // its owner got there first: it leaves the list
    probe("tick", 1.0)->PutToSleep();
    wTime::Step(1.0);
    EXPECT_THAT(journal, ElementsAre("~early", "tick@1.000", "~last", "~first"));
}

TEST_F(SchedulerTest, ClearUnplansDeletesTheAdjudgedAndResets)
{
    Probe* a = probe("a", 3.0);
    a->PutToSleep();
    Probe* doomed = probe("doomed", 0.0);
    doomed->Kill();
    wTime::setBaseTime(50.0);
    wTime::Step(1.0);
    wTime::Clear();
    EXPECT_FALSE(a->IsPlanned());
    EXPECT_DOUBLE_EQ(a->GetWakeUpTime(), 0.0);
    EXPECT_THAT(journal, ElementsAre("~doomed"));
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 0.0);
    EXPECT_DOUBLE_EQ(wTime::getAbsoluteTime(), 0.0);
    wTime::Step(5.0);
    EXPECT_THAT(journal, ElementsAre("~doomed"));
}

// A Clear during an activity's own event leaves it the running activity until the event returns:
// its own PutToSleep only rounds, the step plans it from the wake-up time it leaves, first in the
// new numbering however many Clears it made, and one it adjudged is deleted after its event. The
// wake-up time it leaves moves it on when it is after the model time the Clear set, also when it is
// before the time its event ran at.
TEST_F(SchedulerTest, AClearDuringItsOwnEventLeavesTheActivityRunningToTheEnd)
{
    struct Case
    {
        const char* name;
        int clears;
        bool putToSleep;
        bool adjudged;
        std::vector<std::string> expected;
        double wakeUp = 7.0;
        bool sleepsAfter = false;   // its PutToSleep comes after it sets the wake-up time
    };
    const std::vector<std::string> once = {"A@5.000", "A@7.000", "B@7.000", "C@7.000"};
    const std::vector<std::string> early = {"A@5.000", "A@3.000", "B@7.000", "C@7.000"};
    const std::vector<Case> cases = {
        {"one clear, then its own plan", 1, true, false, once},
        {"two clears", 2, false, false, once},
        {"two clears, then its own plan", 2, true, false, once},
        {"three clears", 3, false, false, once},
        {"adjudged by itself, then a clear", 1, true, true, {"A@5.000", "~A", "B@7.000", "C@7.000"}},
        {"a clear, then its own plan at 3", 1, true, false, early, 3.0, true},
        {"a clear, then a wake-up time of 3", 1, false, false, early, 3.0},
        {"two clears, then its own plan at 3", 2, true, false, early, 3.0, true},
        {"a clear, then a wake-up time of 0", 1, false, false, {"A@5.000", "B@7.000", "C@7.000"}, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        journal.clear();
        probe("X", 6.0)->PutToSleep();
        Probe* a = probe("A", 5.0);
        a->onEvent = [&](Probe& self) {
            if (self.GetWakeUpTime() != 5.0) return;
            if (c.adjudged) wTime::Adjudge(&self);
            for (int i = 0; i < c.clears; ++i)
            {
                wTime::Clear();
                EXPECT_TRUE(self.IsRunning());
                EXPECT_TRUE(self.IsPlanned());
            }
            if (c.putToSleep && !c.sleepsAfter) self.PutToSleep();
            self.setWakeUp(c.wakeUp);
            if (c.putToSleep && c.sleepsAfter) self.PutToSleep();
            probe("B", 7.0)->PutToSleep();
        };
        a->PutToSleep();
        wTime::Step(5.0);
        probe("C", 7.0)->PutToSleep();
        wTime::Step(10.0);
        EXPECT_EQ(journal, c.expected);
    }
}

// A step made from inside an event runs the events up to its target; when it returns, the activity
// whose event made it is the running one again until that event returns: its own PutToSleep only
// rounds, and it is deleted after its own event when it was adjudged or killed meanwhile (never
// by the inner step, while its event still runs). A Clear in the inner event keeps both events'
// activities first in the new numbering, the outer one first, and the outer one moves on from the
// model time the Clear set.
TEST_F(SchedulerTest, AStepFromInsideAnEventLeavesTheOuterActivityRunningToTheEnd)
{
    struct Case
    {
        const char* name;
        bool adjudgesItself;   // before the inner step
        bool killedByInner;    // the inner event kills the outer activity
        bool clearInInner;
        std::vector<std::string> expected;
        double wakeUp = 8.0;   // the outer activity's, after the inner step
    };
    const std::vector<Case> cases = {
        {"its own plan after the inner step", false, false, false, {"A@5.000", "B@6.000", "A@8.000", "C@8.000"}},
        {"adjudged by itself before the inner step", true, false, false, {"A@5.000", "B@6.000", "~A", "C@8.000"}},
        {"killed by the inner event", false, true, false, {"A@5.000", "B@6.000", "~A", "C@8.000"}},
        {"a clear in the inner event", false, false, true, {"A@5.000", "B@6.000", "A@8.000", "C@8.000"}},
        {"a clear in the inner event, then a wake-up time of 3", false, false, true,
         {"A@5.000", "B@6.000", "A@3.000", "C@8.000"}, 3.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        journal.clear();
        Probe* b = probe("B", 6.0);
        Probe* a = probe("A", 5.0);
        b->onEvent = [&](Probe&) {
            if (c.killedByInner) a->Kill();
            if (c.clearInInner) wTime::Clear();
        };
        a->onEvent = [&](Probe& self) {
            if (self.GetWakeUpTime() != 5.0) return;
            if (c.adjudgesItself) wTime::Adjudge(&self);
            wTime::Step(6.0);
            EXPECT_TRUE(self.IsRunning());
            self.PutToSleep();
            self.setWakeUp(c.wakeUp);
            probe("C", 8.0)->PutToSleep();
        };
        b->PutToSleep();
        a->PutToSleep();
        wTime::Step(5.0);
        wTime::Step(10.0);
        EXPECT_EQ(journal, c.expected);
    }
}

TEST_F(SchedulerTest, CopiesAreUnplannedActivitiesOfTheirOwn)
{
    Probe* a = probe("a", 2.0);
    a->PutToSleep();
    a->Kill();
    wTime copy(*a);
    EXPECT_FALSE(copy.IsPlanned());
    EXPECT_FALSE(copy.IsAdjudged());
    EXPECT_FALSE(copy.IsKilled());
    EXPECT_EQ(copy.GetActivityName(), "a");
    EXPECT_DOUBLE_EQ(copy.GetWakeUpTime(), 2.0);
    TriggerActivity trigger(1.0, 0.5);
    TriggerActivity triggerCopy(trigger);
    EXPECT_DOUBLE_EQ(triggerCopy.GetPeriod(), 0.5);
    EXPECT_EQ(triggerCopy.getIdentifier().getClassName(), "class TriggerActivity");
}

TEST_F(SchedulerTest, TheTimerClassesAreRegisteredBeforeMain)
{
    Brastel::Common::FactoryManager* registry = nullptr;
    getRegistry(&registry);
    ASSERT_NE(registry, nullptr);
    for (const char* name : {"class wTime", "class wTimeNotifier", "class TriggerActivity"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(registry->isPresent(Brastel::Common::Identifier(name)));
    }
    registry->Release();
}

// Saves the state and the activities through a memory serializer; loads them into a fresh timer.
TEST_F(SchedulerTest, StateIsStoredAndLoadedWithItsActivities)
{
    auto a = std::make_unique<wTime>(4.0);
    a->SetActivityName("a");
    auto b = std::make_unique<wTime>(2.0);
    b->SetActivityName("b");
    auto dead = std::make_unique<wTime>(3.0);
    a->PutToSleep();
    b->PutToSleep();
    dead->PutToSleep();
    dead->Cancel();
    wTime::setBaseTime(100.0);
    wTime::Step(1.5);

    std::vector<unsigned char> block(1 << 16);
    uint32_t used = 0;
    {
        platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
        out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        wTime::serializeState(*out);
        wTime* pa = a.get();
        wTime* pb = b.get();
        Brastel::Common::serializePointer(*out, pa);
        Brastel::Common::serializePointer(*out, pb);
        out->Close(used);
    }
    // the serializer's passing references left the activities and the queue alone
    EXPECT_TRUE(a->IsPlanned());
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 2.0);

    a.reset();
    b.reset();
    dead.reset();
    wTime::Clear();

    platform::ComPtr<Brastel::Common::FactoryManager> factories;
    getRegistry(&factories);
    std::unique_ptr<wTime> la, lb;
    {
        platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
        in->setFactory(factories);
        in->Open(Brastel::Common::Persistor::Read, block.data(), used);
        wTime::serializeState(*in);
        wTime* pa = nullptr;
        wTime* pb = nullptr;
        Brastel::Common::serializePointer(*in, pa);
        Brastel::Common::serializePointer(*in, pb);
        uint32_t read = 0;
        in->Close(read);
        EXPECT_EQ(read, used);
        la.reset(pa);
        lb.reset(pb);
    }
    ASSERT_TRUE(la && lb);
    EXPECT_DOUBLE_EQ(wTime::getBaseTime(), 100.0);
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 1.5);
    EXPECT_EQ(la->GetActivityName(), "a");
    EXPECT_EQ(lb->GetActivityName(), "b");
    EXPECT_TRUE(la->IsPlanned());
    EXPECT_TRUE(lb->IsPlanned());
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 2.0);

    // a new activity at a's time comes after it: ids go on from the loaded ones
    Probe* p = probe("p", 4.0);
    bool aRanFirst = false;
    p->onEvent = [&](Probe&) { aRanFirst = !la->IsPlanned(); };
    p->PutToSleep();
    wTime::Step(3.0);
    EXPECT_FALSE(lb->IsPlanned());
    EXPECT_TRUE(la->IsPlanned());
    wTime::Step(4.0);
    EXPECT_TRUE(aRanFirst);
    EXPECT_FALSE(la->IsPlanned());
}

// Other threads plan their own activities while the step runs; TSan checks the queue's lock.
TEST_F(SchedulerTest, ActivitiesMayBePlannedFromOtherThreads)
{
    constexpr int kThreads = 4, kEach = 150;
    std::vector<double> ran;
    struct Timed : wTime
    {
        Timed(double t, std::vector<double>* ran) : wTime(t), ran(ran) {}
        void NextEvent() override { ran->push_back(getModelTime()); }
        std::vector<double>* ran;
    };
    std::vector<std::vector<std::unique_ptr<Timed>>> planned(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i)
            {
                planned[t].push_back(std::make_unique<Timed>(1000.0 + i + t * 0.25, &ran));
                planned[t].back()->PutToSleep();
                EXPECT_LE(wTime::getModelTime(), 1000.0);
            }
        });
    // the stepping thread keeps an activity of its own going meanwhile
    Probe* ticker = probe("ticker", 0.5);
    ticker->onEvent = [](Probe& p) {
        if (p.GetWakeUpTime() < 999.0) p.setWakeUp(p.GetWakeUpTime() + 0.5);
    };
    ticker->PutToSleep();
    go = true;
    for (int step = 1; step < 1000; ++step)
    {
        wTime::Step(step);
        EXPECT_LE(wTime::NextEventTime(), 1200.0);
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(ran.empty());
    wTime::Step(2000.0);
    ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
    EXPECT_EQ(journal.size(), 1998u);
}
// Another thread plans while the state is being stored: the store only reads the queued notifiers,
// whose ids that thread's plan compares under the queue lock. The last activity stored lets the
// other thread plan at the same time as the stored ones; its flags order nothing, so TSan sees any
// write of the store as racing with that plan.
TEST_F(SchedulerTest, AStateMayBeStoredWhileAnotherThreadPlans)
{
    struct Handshake : wTime
    {
        using wTime::wTime;
        void serialize(Brastel::Common::Serializer& s) override
        {
            wTime::serialize(s);
            if (s.isLoading() || !go) return;
            go->store(true, std::memory_order_relaxed);
            while (!done->load(std::memory_order_relaxed)) std::this_thread::yield();
        }
        std::atomic<bool>* go = nullptr;
        std::atomic<bool>* done = nullptr;
    };
    std::atomic<bool> go{false}, done{false};
    std::vector<std::unique_ptr<wTime>> planned;
    for (int i = 0; i < 7; ++i)
    {
        planned.push_back(std::make_unique<wTime>(5.0));
        planned.back()->PutToSleep();
    }
    auto last = std::make_unique<Handshake>(5.0);
    last->go = &go;
    last->done = &done;
    last->PutToSleep();
    std::thread other([&] {
        while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
        planned.push_back(std::make_unique<wTime>(5.0));
        planned.back()->PutToSleep();
        done.store(true, std::memory_order_relaxed);
    });
    std::vector<unsigned char> block(1 << 16);
    uint32_t used = 0;
    platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
    out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
    wTime::serializeState(*out);
    out->Close(used);
    other.join();
    EXPECT_TRUE(done);
    last->go = nullptr;
    EXPECT_EQ(wTimeDetail::scheduler().queue.size(), 9u);
}

// Stores the state with the queue listed as given and the activities, clears the timer and the
// activities, and loads them back; the loaded activities in their order.
// With more copies, the state is written that many times through one writer and read that many
// times through one reader.
std::vector<std::unique_ptr<wTime>> storeAndLoad(const std::vector<wTimeNotifier*>& listed,
                                                 std::vector<std::unique_ptr<Periodic>>& activities,
                                                 double model = 0.0, int copies = 1)
{
    std::vector<unsigned char> block(1 << 16);
    uint32_t used = 0;
    {
        platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
        out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        for (int i = 0; i < copies; ++i)
        {
            double base = 0.0;
            *out << base << model;
            std::vector<wTimeNotifier*> copy = listed;
            Brastel::Common::serializeVector(*out, copy);
        }
        for (auto& a : activities)
        {
            wTime* p = a.get();
            Brastel::Common::serializePointer(*out, p);
        }
        out->Close(used);
    }
    const size_t count = activities.size();
    activities.clear();
    wTime::Clear();

    platform::ComPtr<Brastel::Common::FactoryManager> factories;
    getRegistry(&factories);
    std::vector<std::unique_ptr<wTime>> loaded;
    platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
    in->setFactory(factories);
    in->Open(Brastel::Common::Persistor::Read, block.data(), used);
    for (int i = 0; i < copies; ++i) wTime::serializeState(*in);
    for (size_t i = 0; i < count; ++i)
    {
        wTime* p = nullptr;
        Brastel::Common::serializePointer(*in, p);
        loaded.emplace_back(p);
    }
    uint32_t read = 0;
    in->Close(read);
    return loaded;
}

std::unique_ptr<Periodic> periodic(const std::string& name, double t)
{
    auto p = std::make_unique<Periodic>();
    p->SetActivityName(name);
    p->SetWakeUpTime(t);
    p->PutToSleep();
    return p;
}

wTimeNotifier* queuedFor(const wTime* activity)
{
    for (const auto& n : wTimeDetail::scheduler().queue)
        if (n && n->getActivity() == activity) return n.get();
    return nullptr;
}

// Damaged states still run every event once and in time order: a notifier listed twice is queued
// once, one without a time is not queued.
TEST_F(SchedulerTest, DamagedQueuesInALoadedStateKeepTheTimeOrder)
{
    {
        Periodic::ran().clear();
        std::vector<std::unique_ptr<Periodic>> activities;
        activities.push_back(periodic("a", 1.0));
        activities.push_back(periodic("c", 1.5));
        wTimeNotifier* a = queuedFor(activities[0].get());
        const std::vector<wTimeNotifier*> listed = {a, a, queuedFor(activities[1].get())};
        auto loaded = storeAndLoad(listed, activities);
        ASSERT_TRUE(loaded[0] && loaded[1]);
        wTime::Step(10.0);
        EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000", "c@1.500", "a@2.000", "c@2.500", "a@3.000", "c@3.500"));
    }
    // nor one whose time does not round: past every time no step reaches it. Its activity, made
    // by the load for that plan only, is nobody's and is deleted (the owner reading it after the
    // state gets nothing); one planned by another entry as well stays.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e306, 1.8e305})
        for (bool plannedTwice : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << bad << (plannedTwice ? ", planned by another entry too" : ""));
            wTime::Clear();
            Periodic::ran().clear();
            const int alive = Periodic::live();
            std::vector<std::unique_ptr<Periodic>> activities;
            activities.push_back(periodic("nan", 3.0));
            for (int t = 3; t <= 7; ++t) activities.push_back(periodic("t" + std::to_string(t), t));
            wTimeNotifier* spoilt = queuedFor(activities[0].get());
            // a copy with the time that rounds, listed first, which the activity does not name
            platform::ComPtr<wTimeNotifier> twin(new wTimeNotifier(99));
            twin->time = spoilt->time;
            twin->activity.Set(activities[0].get());
            spoilt->time = bad;
            // a stored order in which the NaN entry misplaces the others when the heap is rebuilt
            std::vector<wTimeNotifier*> listed;
            if (plannedTwice) listed.push_back(twin.get());
            for (int i : {0, 1, 5, 3, 2, 4}) listed.push_back(queuedFor(activities[i].get()));
            auto loaded = storeAndLoad(listed, activities);
            twin.reset();
            EXPECT_EQ(Periodic::live(), alive + (plannedTwice ? 6 : 5));
            if (plannedTwice)
            {
                ASSERT_TRUE(loaded[0]);
                EXPECT_TRUE(loaded[0]->IsPlanned());
            }
            else
            {
                EXPECT_FALSE(loaded[0]);
            }
            wTime::Step(10.0);
            std::vector<std::string> expected = {"t3@3.000", "t4@4.000", "t5@5.000", "t6@6.000", "t7@7.000"};
            if (plannedTwice) expected.insert(expected.begin() + 1, "nan@3.000");
            EXPECT_EQ(Periodic::ran(), expected);
            EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 10.0);
        }
}

// Every queued entry plans a live activity that plans itself through it.
void expectOnlyLiveEntries(size_t expected)
{
    const auto& queue = wTimeDetail::scheduler().queue;
    EXPECT_EQ(queue.size(), expected);
    for (const auto& n : queue) EXPECT_TRUE(n && n->getActivity() && n->getActivity()->IsPlanned());
}

// A reader hands back what it loaded before: a state read again through it gives the same plan,
// each event once, and no entry that plans nothing.
TEST_F(SchedulerTest, AStateReadAgainThroughItsReaderKeepsItsPlan)
{
    for (int copies : {1, 2, 3})
    {
        SCOPED_TRACE(copies);
        reset();
        Periodic::ran().clear();
        std::vector<std::unique_ptr<Periodic>> activities;
        activities.push_back(periodic("a", 2.0));
        activities.push_back(periodic("b", 1.5));
        const std::vector<wTimeNotifier*> listed = {queuedFor(activities[0].get()), queuedFor(activities[1].get())};
        auto loaded = storeAndLoad(listed, activities, 0.0, copies);
        ASSERT_TRUE(loaded[0] && loaded[1]);
        EXPECT_TRUE(loaded[0]->IsPlanned());
        EXPECT_TRUE(loaded[1]->IsPlanned());
        expectOnlyLiveEntries(2);
        EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 1.5);
        wTime::Step(10.0);
        EXPECT_THAT(Periodic::ran(), ElementsAre("b@1.500", "a@2.000", "b@2.500", "a@3.000", "b@3.500"));
        EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 10.0);
    }
}

// Periodic a (from 1.0) and b (from 1.5) stored twice in `block`, the timer cleared, and the first
// copy read back; the reader stays open on the second and the loaded activities go to `owned`.
platform::ComPtr<Brastel::Common::CommonBufferizer> readStateStoredTwice(std::vector<unsigned char>& block,
                                                                         std::vector<std::unique_ptr<wTime>>& owned)
{
    uint32_t used = 0;
    {
        auto a = periodic("a", 1.0);
        auto b = periodic("b", 1.5);
        platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
        out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        wTime::serializeState(*out);
        wTime::serializeState(*out);
        out->Close(used);
        wTime::Clear();
    }
    Periodic::ran().clear();
    platform::ComPtr<Brastel::Common::FactoryManager> factories;
    getRegistry(&factories);
    platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
    in->setFactory(factories);
    in->Open(Brastel::Common::Persistor::Read, block.data(), used);
    wTime::serializeState(*in);
    for (const auto& n : wTimeDetail::scheduler().queue) owned.emplace_back(n->getActivity());
    return in;
}

// A state read again through its reader while one of its activities runs hands back the running
// one's notifier and queues it: that plan stands, and the step does not queue it a second time,
// which would upset the queue's order and make the others miss their times.
TEST_F(SchedulerTest, AStateReadAgainDuringAnEventQueuesTheRunningActivityOnce)
{
    std::vector<unsigned char> block(1 << 16);
    std::vector<std::unique_ptr<wTime>> owned;
    platform::ComPtr<Brastel::Common::CommonBufferizer> in = readStateStoredTwice(block, owned);
    bool readAgain = false;
    Periodic::during() = [&](Periodic& p) {
        if (readAgain || p.GetActivityName() != "a") return;
        readAgain = true;
        wTime::serializeState(*in);
        expectOnlyLiveEntries(2);
    };
    wTime::Step(1.0);
    expectOnlyLiveEntries(2);
    wTime::Step(10.0);
    Periodic::during() = nullptr;
    // the state read again plans a at 1.0 once more
    EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000", "a@1.000", "b@1.500", "a@2.000", "b@2.500", "a@3.000", "b@3.500"));
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 10.0);
}

// A state read again through its reader during an event queues the running activity's own
// notifier; a Clear after that in the same event still leaves the activity to the step, which
// plans it from the wake-up time it leaves.
TEST_F(SchedulerTest, AClearAfterAStateReadAgainDuringAnEventLeavesTheRunningActivityToTheStep)
{
    std::vector<unsigned char> block(1 << 16);
    std::vector<std::unique_ptr<wTime>> owned;
    platform::ComPtr<Brastel::Common::CommonBufferizer> in = readStateStoredTwice(block, owned);
    Periodic::during() = [&](Periodic& p) {
        if (p.GetActivityName() != "a" || p.GetWakeUpTime() != 1.0) return;
        wTime::serializeState(*in);
        wTime::Clear();
        EXPECT_TRUE(p.IsRunning());
        EXPECT_TRUE(p.IsPlanned());
        p.SetWakeUpTime(7.0);
    };
    wTime::Step(1.0);
    wTime::Step(10.0);
    Periodic::during() = nullptr;
    EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000", "a@7.000"));
    expectOnlyLiveEntries(0);
}

// In a damaged state an activity is planned only through a notifier that links back to it, and
// through one only (the one it names): a's events run once each at their times, and deleting b
// leaves them alone.
TEST_F(SchedulerTest, DamagedLinksInALoadedStatePlanEachActivityOnce)
{
    struct Case
    {
        const char* name;
        bool impostor;   // b names a's notifier; otherwise a stray notifier at 2.0 also names a
        bool bPlanned;
    };
    for (const Case& c : {Case{"two activities name one notifier", true, false},
                          Case{"two notifiers name one activity", false, true}})
    {
        SCOPED_TRACE(c.name);
        reset();
        Periodic::ran().clear();
        std::vector<std::unique_ptr<Periodic>> activities;
        activities.push_back(periodic("a", 1.0));
        wTimeNotifier* planned = queuedFor(activities[0].get());
        std::vector<wTimeNotifier*> listed = {planned};
        platform::ComPtr<wTimeNotifier> stray(new wTimeNotifier(99));
        if (c.impostor)
        {
            activities.push_back(std::make_unique<Impostor>(planned));
            activities.back()->SetActivityName("b");
            activities.back()->SetWakeUpTime(1.0);
        }
        else
        {
            activities.push_back(periodic("b", 5.0));
            listed.push_back(queuedFor(activities[1].get()));
            stray->time = 2.0;
            stray->activity.Set(activities[0].get());
            listed.push_back(stray.get());
        }
        auto loaded = storeAndLoad(listed, activities);
        ASSERT_TRUE(loaded[0] && loaded[1]);
        EXPECT_TRUE(loaded[0]->IsPlanned());
        EXPECT_EQ(loaded[1]->IsPlanned(), c.bPlanned);
        expectOnlyLiveEntries(c.bPlanned ? 2 : 1);
        EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 1.0);
        loaded[1].reset();   // by its owner
        wTime::Step(10.0);
        EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000", "a@2.000", "a@3.000"));
    }
}

// An activity loaded through another one is planned only when the state queues the notifier it
// names: otherwise no step would ever run it.
TEST_F(SchedulerTest, AnActivityLoadedThroughAnotherIsPlannedOnlyWhenQueued)
{
    for (bool listedToo : {true, false})
    {
        SCOPED_TRACE(listedToo);
        reset();
        Periodic::ran().clear();
        const int alive = Periodic::live();
        std::vector<std::unique_ptr<Periodic>> activities;
        auto keeper = std::make_unique<Keeper>();
        keeper->SetActivityName("k");
        keeper->SetWakeUpTime(1.0);
        keeper->PutToSleep();
        auto kept = periodic("c", 1.5);
        keeper->kept.Set(kept.get());
        std::vector<wTimeNotifier*> listed = {queuedFor(keeper.get())};
        if (listedToo) listed.push_back(queuedFor(kept.get()));
        activities.push_back(std::move(keeper));
        auto loaded = storeAndLoad(listed, activities);
        kept.reset();
        ASSERT_TRUE(loaded[0]);
        std::unique_ptr<wTime> loadedKept(static_cast<Keeper*>(loaded[0].get())->kept.get());
        ASSERT_TRUE(loadedKept);
        EXPECT_EQ(loadedKept->IsPlanned(), listedToo);
        expectOnlyLiveEntries(listedToo ? 2 : 1);
        wTime::Step(10.0);
        if (listedToo)
            EXPECT_THAT(Periodic::ran(), ElementsAre("k@1.000", "c@1.500", "k@2.000", "c@2.500", "k@3.000", "c@3.500"));
        else
            EXPECT_THAT(Periodic::ran(), ElementsAre("k@1.000", "k@2.000", "k@3.000"));
        EXPECT_FALSE(loadedKept->IsPlanned());
        loadedKept.reset();
        loaded.clear();
        EXPECT_EQ(Periodic::live(), alive);
    }
}

// Notifiers loaded with ids the timer did not give (stored before a Clear) are numbered again in
// their order: a stored id near the largest does not make the ids wrap, so an activity planned
// after the load at the same time comes after the loaded ones, and these keep their stored order,
// also when their ids wrapped past the largest.
TEST_F(SchedulerTest, ActivitiesPlannedAfterALoadComeAfterTheLoadedOnes)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> ids;   // of a and b, both at 2.0
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the largest id", {INT32_MAX, 7}, {"b@2.000", "a@2.000", "n@2.000", "b@3.000", "a@3.000", "n@3.000"}},
        {"ids one below the largest", {INT32_MAX - 2, INT32_MAX - 1}, {"a@2.000", "b@2.000", "n@2.000", "a@3.000", "b@3.000", "n@3.000"}},
        {"ids past the largest", {INT32_MAX, INT32_MIN}, {"a@2.000", "b@2.000", "n@2.000", "a@3.000", "b@3.000", "n@3.000"}},
        {"equal ids", {5, 5}, {"a@2.000", "b@2.000", "n@2.000", "a@3.000", "b@3.000", "n@3.000"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        Periodic::ran().clear();
        std::vector<std::unique_ptr<Periodic>> activities;
        activities.push_back(periodic("a", 2.0));
        activities.push_back(periodic("b", 2.0));
        std::vector<wTimeNotifier*> listed;
        for (size_t i = 0; i < 2; ++i)
        {
            listed.push_back(queuedFor(activities[i].get()));
            listed.back()->id = c.ids[i];
        }
        auto loaded = storeAndLoad(listed, activities);
        ASSERT_TRUE(loaded[0] && loaded[1]);
        auto added = periodic("n", 2.0);
        wTime::Step(10.0);
        EXPECT_THAT(Periodic::ran(), ElementsAreArray(c.expected));
    }
}

// An activity stored and loaded alone, as an owner keeps it, comes back unplanned: nothing queues
// its notifier. Its owner plans it again, and the step runs it.
TEST_F(SchedulerTest, AnActivityLoadedWithoutTheStateIsPlannedByItsOwner)
{
    for (bool kept : {false, true})
    {
        SCOPED_TRACE(kept ? "kept by another activity" : "alone");
        reset();
        Periodic::ran().clear();
        std::vector<unsigned char> block(1 << 16);
        uint32_t used = 0;
        {
            auto a = periodic("a", 1.0);
            auto keeper = std::make_unique<Keeper>();
            keeper->SetActivityName("k");
            keeper->kept.Set(a.get());
            platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
            out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
            wTime* stored = kept ? static_cast<wTime*>(keeper.get()) : a.get();
            Brastel::Common::serializePointer(*out, stored);
            out->Close(used);
        }
        wTime::Clear();

        platform::ComPtr<Brastel::Common::FactoryManager> factories;
        getRegistry(&factories);
        platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
        in->setFactory(factories);
        in->Open(Brastel::Common::Persistor::Read, block.data(), used);
        wTime* read = nullptr;
        Brastel::Common::serializePointer(*in, read);
        std::unique_ptr<wTime> owner(read);
        ASSERT_TRUE(owner);
        std::unique_ptr<wTime> keptActivity(kept ? static_cast<Keeper*>(read)->kept.get() : nullptr);
        wTime* loaded = kept ? keptActivity.get() : owner.get();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->GetActivityName(), "a");
        EXPECT_FALSE(loaded->IsPlanned());
        EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 0.0);

        if (!loaded->IsPlanned()) loaded->PutToSleep();
        EXPECT_TRUE(loaded->IsPlanned());
        expectOnlyLiveEntries(1);
        wTime::Step(10.0);
        EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000", "a@2.000", "a@3.000"));
        EXPECT_FALSE(loaded->IsPlanned());
    }
}

// A state cut short anywhere fails to load: what the failed load made is released, and the timer
// keeps its queue and times. Cut in a second copy read through the same reader, the activities of
// the first read stay planned.
TEST_F(SchedulerTest, AStateCutShortLeavesTheTimerAsItWasAndNothingItMade)
{
    std::vector<unsigned char> block(1 << 16);
    uint32_t first = 0, both = 0;
    {
        auto a = periodic("a", 1.0);
        auto b = periodic("b", 2.0);
        wTime::setBaseTime(100.0);
        platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
        out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        wTime::serializeState(*out);
        out->Close(first);
        wTime::serializeState(*out);
        out->Close(both);
        wTime::Clear();
    }
    const int alive = Periodic::live();
    platform::ComPtr<Brastel::Common::FactoryManager> factories;
    getRegistry(&factories);
    struct Case
    {
        const char* name;
        bool readFirst;
        uint32_t from, to;
    };
    for (const Case& c : {Case{"the only copy", false, 0, first}, Case{"a second copy", true, first, both}})
    {
        SCOPED_TRACE(c.name);
        for (uint32_t cut = c.from; cut < c.to; ++cut)
        {
            SCOPED_TRACE(cut);
            reset();
            journal.clear();
            Periodic::ran().clear();
            probe("p", 5.0)->PutToSleep();
            wTime::setBaseTime(7.0);
            wTime::Step(0.5);
            std::vector<std::unique_ptr<wTime>> owned;
            platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
            in->setFactory(factories);
            in->Open(Brastel::Common::Persistor::Read, block.data(), cut);
            if (c.readFirst)
            {
                wTime::serializeState(*in);
                for (const auto& n : wTimeDetail::scheduler().queue) owned.emplace_back(n->getActivity());
            }
            const double model = wTime::getModelTime(), base = wTime::getBaseTime(), next = wTime::NextEventTime();
            const int before = Periodic::live();
            EXPECT_ANY_THROW(wTime::serializeState(*in));
            EXPECT_DOUBLE_EQ(wTime::getModelTime(), model);
            EXPECT_DOUBLE_EQ(wTime::getBaseTime(), base);
            EXPECT_DOUBLE_EQ(wTime::NextEventTime(), next);
            in.reset();
            EXPECT_EQ(Periodic::live(), before);
            wTime::Step(10.0);
            if (c.readFirst)
                EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000", "a@2.000", "b@2.000", "a@3.000", "b@3.000"));
            else
                EXPECT_THAT(journal, ElementsAre("p@5.000"));
        }
    }
    EXPECT_EQ(Periodic::live(), alive);
}

// A bufferizer tells a read cut short by its flag, never by a throw: a state cut short anywhere
// fails to load all the same and leaves the queue and the times as they were. The whole state
// (a bufferizer carries no plan) loads.
TEST_F(SchedulerTest, AStateCutShortThroughABufferizerFailsAndLeavesTheTimerAsItWas)
{
    wTime::setBaseTime(7.0);
    wTime::setModelTime(3.0);
    Brastel::Common::Bufferizer out;
    wTime::serializeState(out);
    const void* data = nullptr;
    uint32_t size = 0;
    out.getBuffer(data, size);
    const std::string stored(static_cast<const char*>(data), size);
    ASSERT_EQ(stored.size(), 20u);
    for (uint32_t cut = 0; cut <= stored.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        reset();
        journal.clear();
        probe("p", 5.0)->PutToSleep();
        wTime::setBaseTime(50.0);
        wTime::Step(0.5);
        Brastel::Common::Bufferizer in(stored.data(), cut);
        if (cut < stored.size())
        {
            EXPECT_THROW(wTime::serializeState(in), const char*);
            EXPECT_DOUBLE_EQ(wTime::getBaseTime(), 50.0);
            EXPECT_DOUBLE_EQ(wTime::getModelTime(), 0.5);
            EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 5.0);
            wTime::Step(10.0);
            EXPECT_THAT(journal, ElementsAre("p@5.000"));
        }
        else
        {
            wTime::serializeState(in);
            EXPECT_DOUBLE_EQ(wTime::getBaseTime(), 7.0);
            EXPECT_DOUBLE_EQ(wTime::getModelTime(), 3.0);
            wTime::Step(10.0);
            EXPECT_TRUE(journal.empty());
        }
    }
}

// An activity or a notifier whose read fails part way, by a bufferizer's flag or by a throw (a
// bufferizer carries no reference), is left as it was.
TEST_F(SchedulerTest, AnActivityOrANotifierWhoseReadFailsIsLeftAsItWas)
{
    Brastel::Common::Bufferizer activityOut;
    {
        double wakeUp = 9.0;
        bool killed = true;
        std::string name = "b";
        activityOut << wakeUp << killed;
        Brastel::Common::serializeString(activityOut, name);
    }
    Brastel::Common::Bufferizer notifierOut;
    {
        double time = 9.0;
        int id = 4;
        notifierOut << time << id;
    }
    for (Brastel::Common::Bufferizer* out : {&activityOut, &notifierOut})
    {
        const void* data = nullptr;
        uint32_t size = 0;
        out->getBuffer(data, size);
        for (uint32_t cut = 0; cut <= size; ++cut)
        {
            SCOPED_TRACE(::testing::Message() << (out == &activityOut ? "activity" : "notifier") << ", cut " << cut);
            reset();
            Brastel::Common::Bufferizer in(data, cut);
            if (out == &activityOut)
            {
                Probe* a = probe("a", 5.0);
                a->PutToSleep();
                EXPECT_ANY_THROW(a->serialize(in));
                EXPECT_DOUBLE_EQ(a->GetWakeUpTime(), 5.0);
                EXPECT_FALSE(a->IsKilled());
                EXPECT_EQ(a->GetActivityName(), "a");
                EXPECT_TRUE(a->IsPlanned());
            }
            else
            {
                platform::ComPtr<wTimeNotifier> n(new wTimeNotifier(3));
                n->time = 5.0;
                EXPECT_ANY_THROW(n->serialize(in));
                EXPECT_DOUBLE_EQ(n->time, 5.0);
                EXPECT_EQ(n->id, 3);
            }
        }
    }
}

// A stored model time that is not a number is not taken: no event would move it again.
// A loaded model time that no step could move again (nothing is after NaN, nor past infinity) is
// refused: the timer keeps its own.
TEST_F(SchedulerTest, ALoadedModelTimeThatCannotMoveIsRefused)
{
    // past about 1.8e305 the rounding to the millisecond overflows to infinity
    for (double model : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1.8e305, 1e306})
    {
        SCOPED_TRACE(model);
        reset();
        Periodic::ran().clear();
        std::vector<std::unique_ptr<Periodic>> activities;
        activities.push_back(periodic("a", 1.0));
        auto loaded = storeAndLoad({queuedFor(activities[0].get())}, activities, model);
        ASSERT_TRUE(loaded[0]);
        EXPECT_DOUBLE_EQ(wTime::getModelTime(), 0.0);
        wTime::Step(2.5);
        EXPECT_DOUBLE_EQ(wTime::getModelTime(), 2.5);
        EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000", "a@2.000"));
    }
}

// Plans stored off the millisecond are rounded as they load, as planning rounds them: the step whose
// target covers the rounded time runs them, and one that rounds to the model time is not missed.
TEST_F(SchedulerTest, LoadedPlansAreRoundedToTheMillisecond)
{
    struct Case
    {
        double stored;
        double model;
    };
    for (const Case& c : {Case{1.0004, 0.0}, Case{0.9996, 1.0}})
    {
        SCOPED_TRACE(c.stored);
        reset();
        Periodic::ran().clear();
        std::vector<std::unique_ptr<Periodic>> activities;
        activities.push_back(periodic("a", 5.0));
        wTimeNotifier* planned = queuedFor(activities[0].get());
        planned->time = c.stored;
        activities[0]->SetWakeUpTime(c.stored);
        auto loaded = storeAndLoad({planned}, activities, c.model);
        ASSERT_TRUE(loaded[0]);
        wTime::Step(1.0);
        EXPECT_THAT(Periodic::ran(), ElementsAre("a@1.000"));
        EXPECT_DOUBLE_EQ(loaded[0]->GetWakeUpTime(), 2.0);
    }
}

// A reader of a stored state may outlive what it loaded: a step deletes a killed activity.
TEST_F(SchedulerTest, AStateReaderReleasedAfterAStepLeavesTheDeletedActivitiesAlone)
{
    std::vector<unsigned char> block(1 << 16);
    uint32_t used = 0;
    {
        // its condition holds at once: it acts, is killed and deleted by the step
        TriggerActivity trigger(1.0, 1.0);
        trigger.PutToSleep();
        platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
        out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        wTime::serializeState(*out);
        out->Close(used);
        wTime::Clear();
    }
    platform::ComPtr<Brastel::Common::FactoryManager> factories;
    getRegistry(&factories);
    platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
    in->setFactory(factories);
    in->Open(Brastel::Common::Persistor::Read, block.data(), used);
    wTime::serializeState(*in);
    ASSERT_DOUBLE_EQ(wTime::NextEventTime(), 1.0);
    wTime::Step(2.0);
    EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 2.0);
    in.reset();
}

// A NaN target is before and after every event alike: the step runs nothing and keeps the times.
TEST_F(SchedulerTest, AStepToNaNRunsNothing)
{
    Probe* p = probe("p", 5.0);
    p->onEvent = [](Probe& self) { self.setWakeUp(self.GetWakeUpTime() + 1.0); };
    p->PutToSleep();
    wTime::Step(2.0);
    wTime::Step(std::nan(""));
    EXPECT_TRUE(journal.empty());
    EXPECT_DOUBLE_EQ(wTime::getModelTime(), 2.0);
    EXPECT_DOUBLE_EQ(wTime::getStepTarget(), 2.0);
    wTime::Step(6.0);
    EXPECT_THAT(journal, ElementsAre("p@5.000", "p@6.000"));
}
// A time without a rounding to the millisecond is refused wherever it is given: no step could move
// the timer on from it.
TEST_F(SchedulerTest, TimesWithoutARoundingAreRefused)
{
    Probe* p = probe("p", 3.0);
    p->PutToSleep();
    wTime::setBaseTime(100.0);
    wTime::Step(2.0);
    for (double t : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1.8e305, 1e306, -1e306})
    {
        SCOPED_TRACE(t);
        wTime::setModelTime(t);
        wTime::setBaseTime(t);
        wTime::setStepTarget(t);
        wTime::Step(t);
        EXPECT_DOUBLE_EQ(wTime::getModelTime(), 2.0);
        EXPECT_DOUBLE_EQ(wTime::getBaseTime(), 100.0);
        EXPECT_DOUBLE_EQ(wTime::getStepTarget(), 2.0);
        EXPECT_TRUE(journal.empty());
    }
    // the largest times that still round are taken
    wTime::setBaseTime(1e305);
    EXPECT_DOUBLE_EQ(wTime::getBaseTime(), 1e305);
    wTime::Step(4.0);
    EXPECT_THAT(journal, ElementsAre("p@3.000"));
}

// A wake-up time without a rounding to the millisecond is refused, reported and not planned,
// whether it is given to PutToSleep or set by the activity's own event: without a time it would
// leave the queue without an order, and past every time no step could reach it.
TEST_F(SchedulerTest, WakeUpsWithoutARoundingAreNotPlanned)
{
    struct Case
    {
        double t;
        std::string said;   // what the report says of the time
    };
    for (const Case& c : {Case{std::nan(""), "is not a number"}, Case{HUGE_VAL, "(inf) cannot be planned"},
                          Case{1e306, "(1e+306) cannot be planned"}, Case{1.8e305, "(1.8e+305) cannot be planned"}})
    {
        SCOPED_TRACE(c.t);
        reset();
        journal.clear();
        PrintCapture printed;
        std::vector<Probe*> probes;
        for (double t : {5.0, 4.0, 3.0, 2.0, 1.0, 6.0, 7.0, 0.5}) probes.push_back(probe("t" + std::to_string(t).substr(0, 3), t));
        Probe* bad = probe("bad", c.t);
        for (size_t i = 0; i < probes.size(); ++i)
        {
            probes[i]->PutToSleep();
            if (i == 3) bad->PutToSleep();
        }
        EXPECT_FALSE(bad->IsPlanned());
        EXPECT_EQ(bad->missed, 0);
        EXPECT_EQ(PrintCapture::text(), "wTime::PutToSleep. Activity: bad wake up time " + c.said + "\n");
        // planned before, re-planned at such a time: no longer planned
        Probe* replanned = probe("replanned", 2.5);
        replanned->PutToSleep();
        replanned->setWakeUp(c.t);
        replanned->PutToSleep();
        EXPECT_FALSE(replanned->IsPlanned());
        // set by its own event, with or without planning itself there: the step ends its plan
        Probe* setter = probe("setter", 8.0);
        setter->onEvent = [t = c.t](Probe& p) { p.setWakeUp(t); };
        setter->PutToSleep();
        Probe* itself = probe("itself", 8.5);
        itself->onEvent = [t = c.t](Probe& p) {
            p.setWakeUp(t);
            p.PutToSleep();
        };
        itself->PutToSleep();
        PrintCapture::text().clear();
        wTime::Step(10.0);
        EXPECT_THAT(journal, ElementsAre("t0.5@0.500", "t1.0@1.000", "t2.0@2.000", "t3.0@3.000", "t4.0@4.000",
                                         "t5.0@5.000", "t6.0@6.000", "t7.0@7.000", "setter@8.000", "itself@8.500"));
        EXPECT_EQ(PrintCapture::text(), "wTime::Step. Activity: setter wake up time " + c.said +
                                            "\nwTime::Step. Activity: itself wake up time " + c.said + "\n");
        EXPECT_FALSE(setter->IsPlanned());
        EXPECT_FALSE(itself->IsPlanned());
        EXPECT_DOUBLE_EQ(wTime::NextEventTime(), 10.0);
    }
}

// World objects on other threads read the times while the stepping thread moves them.
TEST_F(SchedulerTest, TheTimesMayBeReadFromOtherThreads)
{
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done)
        {
            const double absolute = wTime::getAbsoluteTime();
            EXPECT_GE(absolute, 0.0);
            EXPECT_GE(wTime::getBaseTime(), 0.0);
            EXPECT_GE(wTime::getModelTime(), 0.0);
        }
    });
    for (int i = 1; i <= 2000; ++i)
    {
        wTime::setBaseTime(i);
        wTime::Step(i * 0.5);
    }
    done = true;
    reader.join();
    EXPECT_DOUBLE_EQ(wTime::getAbsoluteTime(), 3000.0);
}
} // namespace
