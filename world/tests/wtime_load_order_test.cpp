// The order of the timer's plans across stored states: a state loaded between or during events,
// the running activity and what is planned after the load, and the timer run in lock-step with a
// plain model of its queue.
#include "TimerTestSupport.h"

#include "common/include/Registry.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/CommonSerializer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

using namespace timertest;
using ::testing::ElementsAreArray;

namespace
{
// Hands its events and missed wake-ups to the test's hooks; registered so that stored states
// bring it back.
class Actor : public wTime
{
public:
    Actor()
    {
        setIdentifier(Brastel::Common::classIdentifier<Actor>());
        made().push_back(this);
    }
    ~Actor() override
    {
        std::vector<Actor*>& list = made();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    void NextEvent() override
    {
        if (onEvent()) onEvent()(*this);
    }
    void OnMissedWakeUp() override
    {
        if (onMissed()) onMissed()(*this);
    }
    static std::function<void(Actor&)>& onEvent()
    {
        static std::function<void(Actor&)> f;
        return f;
    }
    static std::function<void(Actor&)>& onMissed()
    {
        static std::function<void(Actor&)> f;
        return f;
    }
    // The actors alive that were made since the list was last emptied.
    static std::vector<Actor*>& made()
    {
        static std::vector<Actor*> list;
        return list;
    }
};

// Sets the actors' hooks for its lifetime.
struct Hooks
{
    Hooks(std::function<void(Actor&)> event, std::function<void(Actor&)> missed)
    {
        Actor::onEvent() = std::move(event);
        Actor::onMissed() = std::move(missed);
    }
    ~Hooks()
    {
        Actor::onEvent() = nullptr;
        Actor::onMissed() = nullptr;
    }
};

// An actor whose class no factory makes: a state that plans one cannot be read back.
class Ghost : public Actor
{
public:
    Ghost() { setIdentifier(Brastel::Common::classIdentifier<Ghost>()); }
};
} // namespace

BRASTEL_CLASS_NAME(Actor, "class LoadOrderActor");
BRASTEL_CLASS_NAME(Ghost, "class LoadOrderGhost");

namespace
{
Brastel::Common::Registrator actorRegistrator(getRegistry, new Brastel::Common::StandardFactory<Actor>);

using LoadOrderTest = TimerTest;

// The timer's state through a new writer.
std::vector<unsigned char> storeState()
{
    // some 150 bytes a plan
    const uint32_t room = static_cast<uint32_t>(1024 + 1024 * wTimeDetail::scheduler().queue.size());
    std::unique_ptr<unsigned char[]> block(new unsigned char[room]);
    uint32_t used = 0;
    platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
    out->Open(Brastel::Common::Persistor::Create, block.get(), room);
    wTime::serializeState(*out);
    out->Close(used);
    return std::vector<unsigned char>(block.get(), block.get() + used);
}

// Reads a state through a new reader.
void loadState(std::vector<unsigned char>& block)
{
    platform::ComPtr<Brastel::Common::FactoryManager> factories;
    getRegistry(&factories);
    platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
    in->setFactory(factories);
    in->Open(Brastel::Common::Persistor::Read, block.data(), static_cast<uint32_t>(block.size()));
    wTime::serializeState(*in);
}

// Owns the actors of a test and those that loaded states made.
class Cast
{
public:
    Actor* add(const std::string& name, double wakeUp)
    {
        auto* a = new Actor;
        a->SetActivityName(name);
        a->SetWakeUpTime(wakeUp);
        keep(a);
        return a;
    }
    // The queued activities that the cast does not hold yet: those a load made.
    std::vector<Actor*> adoptQueued()
    {
        std::vector<Actor*> found;
        for (const auto& n : wTimeDetail::scheduler().queue)
            if (wTime* a = n ? n->getActivity() : nullptr; a && !held.count(a))
            {
                keep(a);
                found.push_back(dynamic_cast<Actor*>(a));
            }
        return found;
    }

private:
    void keep(wTime* a)
    {
        held.insert(a);
        owned.emplace_back(a);
    }
    std::set<const wTime*> held;
    std::vector<std::unique_ptr<wTime>> owned;
};

// B and C at 10 are stored; X1 to X3 at 1 and A at 2 are planned; A reads the state back during
// its event and moves on to 10; D to G are planned at 10 after that step. A keeps its place after
// the plans of the state, which this run made before it, and before the plans made after it, and
// no two plans share an id; so across the wrap of the ids past the largest. A state from before a
// Clear is another numbering's, whatever its ids: the load plans B and C anew, after A. A Clear
// during A's event leaves A planned first in the new numbering.
TEST_F(LoadOrderTest, ARunningActivityThatReadsAStateKeepsItsPlace)
{
    struct Case
    {
        const char* name;
        int cancelledBefore;   // plans made and cancelled before B and C, which take later ids
        bool clearedAfterStoring;
        int early;             // the plans at 1 before A
        int32_t counter;       // at the start
        bool clearedInTheEvent;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> storedFirst = {"B@10.000", "C@10.000", "A@10.000", "D@10.000",
                                                  "E@10.000", "F@10.000", "G@10.000"};
    const std::vector<std::string> runningFirst = {"A@10.000", "B@10.000", "C@10.000", "D@10.000",
                                                   "E@10.000", "F@10.000", "G@10.000"};
    const std::vector<Case> cases = {
        {"stored in this run", 0, false, 3, 0, false, storedFirst},
        {"stored in this run, ids past the largest", 0, false, 3, INT32_MAX - 3, false, storedFirst},
        {"stored before a clear", 5, true, 3, 0, false, runningFirst},
        {"stored before a clear, ids the counter passed", 0, true, 3, 0, false, runningFirst},
        {"stored before a clear, an id the running one has", 0, true, 1, 0, false, runningFirst},
        {"cleared in the event", 0, false, 3, 0, true, runningFirst},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        journal.clear();
        wTimeDetail::scheduler().notifierCounter = c.counter;
        Cast cast;
        for (int i = 0; i < c.cancelledBefore; ++i)
        {
            Actor* f = cast.add("f", 20.0);
            f->PutToSleep();
            f->Cancel();
        }
        cast.add("B", 10.0)->PutToSleep();
        cast.add("C", 10.0)->PutToSleep();
        std::vector<unsigned char> block = storeState();
        if (c.clearedAfterStoring) wTime::Clear();
        std::vector<std::string> early;
        for (int i = 1; i <= c.early; ++i)
        {
            early.push_back("X" + std::to_string(i));
            cast.add(early.back(), 1.0)->PutToSleep();
            early.back() += "@1.000";
        }
        early.push_back("A@2.000");
        cast.add("A", 2.0)->PutToSleep();

        Hooks hooks(
            [&](Actor& self) {
                journal.push_back(at(self.GetActivityName(), wTime::getModelTime()));
                if (self.GetActivityName() != "A" || self.GetWakeUpTime() != 2.0) return;
                if (c.clearedInTheEvent) wTime::Clear();
                loadState(block);
                EXPECT_EQ(cast.adoptQueued().size(), 2u);
                self.SetWakeUpTime(10.0);
            },
            nullptr);
        wTime::Step(2.0);
        EXPECT_THAT(journal, ElementsAreArray(early));
        journal.clear();
        for (const char* late : {"D", "E", "F", "G"}) cast.add(late, 10.0)->PutToSleep();
        std::map<int32_t, std::string> ids;
        for (const auto& n : wTimeDetail::scheduler().queue)
        {
            if (!n || !n->getActivity()) continue;
            EXPECT_TRUE(ids.emplace(n->id, n->getActivity()->GetActivityName()).second)
                << n->getActivity()->GetActivityName() << " takes the id of " << ids[n->id];
        }
        EXPECT_EQ(ids.size(), 7u);
        wTime::Step(10.0);
        EXPECT_THAT(journal, ElementsAreArray(c.expected));
    }
}

// The timer beside a plain model of its queue: plans by actor, ordered by time and then by the
// order of their first planning, which a stored state keeps and brings back; plans that share both
// may come out in either order. Random plans, re-plans, cancels, own wake-ups, state saves and
// loads (through new readers) run between and during events; every event and missed wake-up of
// the timer must be one the model expects next, and after each step both plan the same actors at
// the same times. With more at work, actors are also killed, the timer cleared (a state from
// before is another numbering's: its plans are planned anew by the load, after the others), the
// running actor cancels, plans or kills itself, states are stored with a plan or the model time
// that cannot be read back (the plan is dropped, the timer keeps its model time), and states cut
// short or planning an actor no factory makes fail to load and leave the timer as it was. With
// Clears in events, the running actor also clears the timer, up to three times in a row, before it
// cancels, plans or kills itself, and states cut short are also read through a bufferizer, which
// tells a short read only by its flag. With steps in events, an event runs a step of its own (up to
// three deep), and the actors whose events are under way are left alone by the events inside. An
// actor moves on when it leaves a wake-up time after its event's time, or after the model time of a
// Clear during its event (which moves it along when it has not moved on yet); with earlier
// wake-ups, it also leaves its wake-up time as it is, or sets one before its event's time. A load
// leaves no copy alive that it did not plan.
class LockStep
{
public:
    // The timer's ids start from `counter` (and again after each Clear between steps).
    LockStep(uint32_t seed, bool more, int32_t counter, bool clearsInEvents = false, bool nestedSteps = false,
             bool earlierWakeUps = false)
        : rng(seed), more(more), clearsInEvents(clearsInEvents), nestedSteps(nestedSteps),
          earlierWakeUps(earlierWakeUps), firstId(counter)
    {
    }

    // The first disagreement, or empty.
    std::string run(int steps)
    {
        wTimeDetail::scheduler().notifierCounter = firstId;
        Hooks hooks([this](Actor& a) { event(a); }, [this](Actor& a) { missed(a); });
        for (int i = 0; i < 6; ++i) plan(newActor(), model + roll(5));
        for (int step = 0; step < steps && why.empty(); ++step)
        {
            work(-1, 1 + roll(3));
            target = model + roll(4);
            wTime::Step(target);
            if (why.empty()) afterStep();
            if (!why.empty()) why = "step " + std::to_string(step) + ": " + why;
        }
        wTime::Clear();
        return why;
    }
    int eventCount() const { return events; }
    int count(const std::string& what) const
    {
        auto it = done.find(what);
        return it == done.end() ? 0 : it->second;
    }

private:
    struct Plan
    {
        int time;
        int64_t order;
    };
    struct Snapshot
    {
        int model;   // -1: stored without one that reads back
        int era;     // of the numbering it was stored in
        std::map<int, Plan> plans;
        bool loads;
    };

    int roll(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    static std::string name(int tag) { return "a" + std::to_string(tag); }

    int adopt(Actor* a)
    {
        const int tag = static_cast<int>(actors.size());
        actors.emplace_back(a);
        a->SetActivityName(name(tag));
        tags[a] = tag;
        return tag;
    }
    int newActor() { return adopt(new Actor); }
    // Any live actor but those whose events are under way, or -1.
    int pick(int self)
    {
        if (actors.size() < 2) return -1;
        const int tag = roll(static_cast<int>(actors.size()));
        const bool underWay = tag == self || std::any_of(running.begin(), running.end(),
                                                         [tag](const Running& r) { return r.tag == tag; });
        return underWay || !actors[tag] ? -1 : tag;
    }
    // The actor is the timer's to delete.
    void letGo(int tag)
    {
        plans.erase(tag);
        tags.erase(actors[tag].get());
        ghosts.erase(tag);
        (void)actors[tag].release();
    }

    void plan(int tag, int t)
    {
        if (tag < 0) return;
        Actor& a = *actors[tag];
        plans.erase(tag);
        const bool late = t < model;
        if (!late) plans[tag] = {t, ++counter};
        a.SetWakeUpTime(t);
        planning = tag;
        missedWhilePlanning = false;
        a.PutToSleep();
        planning = -1;
        if (missedWhilePlanning != late) fail(name(tag) + (late ? " planned in the past not missed" : " missed"));
    }
    void cancel(int tag)
    {
        if (tag < 0) return;
        plans.erase(tag);
        actors[tag]->Cancel();
    }
    void kill(int tag)
    {
        if (tag < 0) return;
        actors[tag]->Kill();
        letGo(tag);
        ++done["kill"];
    }
    void ghost()
    {
        const int tag = adopt(new Ghost);
        ghosts.insert(tag);
        plan(tag, model + roll(5));
    }
    void clear(int self)
    {
        wTime::Clear();
        if (self < 0) wTimeDetail::scheduler().notifierCounter = firstId;
        plans.clear();
        model = 0;
        ++era;
        // the actors whose events are under way go on, planned first in the new numbering, the
        // outermost first, and move on from the new model time
        if (self >= 0)
        {
            for (Running& r : running)
            {
                r.order = ++counter;
                r.since = 0;
            }
            target = 0;
            cleared = true;
        }
        ++done[self >= 0 ? "clear in an event" : "clear"];
    }

    // Stored as it is, or with one plan or the model time that cannot be read back.
    void save(int damage)
    {
        Snapshot snap{model, era, plans, true};
        for (int tag : ghosts)
            if (plans.count(tag)) snap.loads = false;
        wTimeDetail::Scheduler& s = wTimeDetail::scheduler();
        wTimeNotifier* spoilt = nullptr;
        if (damage == 1 && !plans.empty())
        {
            auto it = plans.begin();
            std::advance(it, roll(static_cast<int>(plans.size())));
            for (const auto& n : s.queue)
                if (n && n->getActivity() == actors[it->first].get()) spoilt = n.get();
            snap.plans.erase(it->first);
        }
        const double time = spoilt ? spoilt->time : 0.0;
        const double modelTime = s.modelTime;
        if (spoilt) spoilt->time = std::nan("");
        if (damage == 2)
        {
            s.modelTime = HUGE_VAL;
            snap.model = -1;
        }
        blocks.push_back(storeState());
        if (spoilt) spoilt->time = time;
        s.modelTime = modelTime;
        snapshots.push_back(std::move(snap));
        if (damage) ++done["damaged save"];
    }

    // What a failed load must leave as it was.
    struct Seen
    {
        int32_t counter;
        double model, base;
        std::vector<std::tuple<const wTimeNotifier*, int32_t, double, const wTime*>> queue;
        bool operator==(const Seen&) const = default;
    };
    static Seen seen()
    {
        wTimeDetail::Scheduler& s = wTimeDetail::scheduler();
        Seen x{s.notifierCounter, s.modelTime, s.baseTime, {}};
        for (const auto& n : s.queue) x.queue.emplace_back(n.get(), n ? n->id : 0, n ? n->time : 0.0, n ? n->getActivity() : nullptr);
        return x;
    }

    // A load that must fail and leave the timer as it was.
    void failedLoad(const std::function<void()>& read, const char* what)
    {
        const Seen before = seen();
        bool threw = false;
        try
        {
            read();
        }
        catch (...)
        {
            threw = true;
        }
        if (!threw) return fail(std::string(what) + ": a state that cannot be read back loaded");
        if (!(seen() == before)) return fail(std::string(what) + ": a failed load changed the timer");
        ++done[what];
    }

    // The times without plans, all a bufferizer can hold of a state, cut short.
    void loadCutThroughBufferizer()
    {
        Brastel::Common::Bufferizer out;
        double base = 7.0;
        double time = model + 1;
        std::vector<wTimeNotifier*> none;
        out << base << time;
        Brastel::Common::serializeVector(out, none);
        const void* data = nullptr;
        uint32_t size = 0;
        out.getBuffer(data, size);
        Brastel::Common::Bufferizer in(data, static_cast<uint32_t>(roll(static_cast<int>(size))));
        failedLoad([&in] { wTime::serializeState(in); }, "failed bufferizer load");
    }

    void load(bool cut)
    {
        if (blocks.empty()) return;
        const size_t i = static_cast<size_t>(roll(static_cast<int>(blocks.size())));
        const Snapshot& s = snapshots[i];
        if (cut || !s.loads)
        {
            std::vector<unsigned char> block = blocks[i];
            if (s.loads) block.resize(static_cast<size_t>(roll(static_cast<int>(block.size()))));
            return failedLoad([&block] { loadState(block); }, "failed load");
        }
        Actor::made().clear();
        loadState(blocks[i]);
        const bool anew = s.era != era;
        std::map<int, Plan> loaded;
        for (const auto& n : wTimeDetail::scheduler().queue)
        {
            wTime* made = n ? n->getActivity() : nullptr;
            if (!made || tags.count(made)) continue;
            // a copy of the actor whose name it has
            const int from = std::stoi(made->GetActivityName().substr(1));
            const int tag = adopt(dynamic_cast<Actor*>(made));
            auto it = s.plans.find(from);
            if (it == s.plans.end())
                fail("a load planned a copy of " + name(from) + ", which the state did not plan");
            else
                loaded[tag] = it->second;
        }
        // the copies of plans it drops are nobody's: the load deletes them
        for (Actor* a : Actor::made())
            if (!tags.count(a))
            {
                fail("a load left " + a->GetActivityName() + "'s copy alive, which it did not plan");
                adopt(a);
            }
        Actor::made().clear();
        if (loaded.size() != s.plans.size()) fail("a load planned fewer actors than the state held");
        if (anew)
        {
            // planned by the load, in their order; plans that shared one (a running actor and the
            // copy of its earlier plan) may come out in either order
            std::vector<std::pair<int64_t, int>> order;
            for (const auto& [tag, p] : loaded) order.emplace_back(p.order, tag);
            std::sort(order.begin(), order.end());
            for (size_t k = 0; k < order.size(); ++k)
            {
                if (k == 0 || order[k].first != order[k - 1].first) ++counter;
                loaded[order[k].second].order = counter;
            }
        }
        plans = std::move(loaded);
        if (s.model >= 0) model = s.model;
        ++done[anew ? "load anew" : "load"];
    }

    // Random work; `self` is the running actor (-1 between steps).
    void work(int self, int count)
    {
        for (int i = 0; i < count && why.empty(); ++i)
        {
            switch (roll(clearsInEvents ? 18 : more ? 17 : 12))
            {
            case 0:
            case 1:
            case 2:
            case 3: plan(pick(self), model + roll(7) - 1); break;
            case 4: cancel(pick(self)); break;
            case 5: plan(newActor(), model + roll(5)); break;
            case 6:
            case 7: save(0); break;
            case 8:
            case 9: load(false); break;
            case 12:
                if (roll(3) == 0) kill(pick(self));
                break;
            case 13:
                if (roll(4) == 0) clear(self);
                break;
            case 14: load(true); break;
            case 15: save(1 + roll(2)); break;
            case 16:
                if (roll(4) == 0) ghost();
                break;
            case 17: loadCutThroughBufferizer(); break;
            default: break;
            }
        }
    }

    // The plans due by the target that come out next: the first time, then the first planning.
    std::vector<int> nextOut() const
    {
        std::vector<int> first;
        const Plan* best = nullptr;
        for (const auto& [tag, p] : plans)
        {
            if (p.time > target) continue;
            if (best && (p.time > best->time || (p.time == best->time && p.order > best->order))) continue;
            if (!best || p.time < best->time || p.order < best->order) first.clear();
            best = &p;
            first.push_back(tag);
        }
        return first;
    }
    // The timer took this actor out of its queue; false when the model expects another.
    bool takeOut(const Actor& a, bool wasMissed)
    {
        auto it = tags.find(&a);
        const std::string who = it == tags.end() ? a.GetActivityName() : name(it->second);
        const std::vector<int> next = nextOut();
        if (it == tags.end() || std::find(next.begin(), next.end(), it->second) == next.end())
        {
            std::string expected;
            for (int tag : next) expected += " " + name(tag);
            fail((wasMissed ? "missed " : "ran ") + who + " at " + std::to_string(model) + ", expected" +
                 (expected.empty() ? " nothing" : expected));
            return false;
        }
        const Plan p = plans[it->second];
        if ((p.time < model) != wasMissed)
        {
            fail(who + (wasMissed ? " missed at " : " ran at ") + std::to_string(p.time) + " by model time " +
                 std::to_string(model));
            return false;
        }
        plans.erase(it->second);
        if (!wasMissed)
        {
            model = std::max(model, p.time);
            running.push_back({it->second, p.order, p.time});
        }
        return true;
    }

    void event(Actor& a)
    {
        ++events;
        if (!why.empty() || !takeOut(a, false)) return;
        struct Leave
        {
            std::vector<Running>& running;
            ~Leave() { running.pop_back(); }
        } leave{running};
        const int self = tags[&a];
        const int t = static_cast<int>(a.GetWakeUpTime());
        if (std::lround(wTime::getModelTime()) != model) fail(name(self) + " ran at another model time");
        cleared = false;
        work(self, roll(3));
        if (nestedSteps && running.size() < 3 && roll(4) == 0 && why.empty())
        {
            // a step of its own: the events up to its target run inside this one, which is the
            // running one again after it, and the timer's step goes on to that target
            target = model + roll(3);
            const bool wasCleared = cleared;
            wTime::Step(target);
            cleared = wasCleared || cleared;
            model = std::max(model, target);
            if (!a.IsRunning()) fail(name(self) + " is not the running one after a step in its event");
            ++done["step in an event"];
            if (!why.empty()) return;
            work(self, roll(2));
        }
        if (more && (!cleared || clearsInEvents) && why.empty())
        {
            if (clearsInEvents && roll(8) == 0)
            {
                const int clears = 1 + roll(3);
                for (int i = 0; i < clears; ++i) clear(self);
                if (clears > 1) ++done["clears in one event"];
            }
            // as the running one, these leave the step to plan it, also after Clears in its event
            const int own = cleared ? roll(4) : roll(12);
            if (cleared && own < 3) ++done["own call after a clear"];
            switch (own)
            {
            case 0: a.Cancel(); break;
            case 1: a.PutToSleep(); break;
            case 2:
                a.Kill();
                letGo(self);
                return;
            default: break;
            }
        }
        // terminates (keeps its time) or moves on
        int next = roll(3) == 0 ? t : t + 1 + roll(3);
        bool leaves = false;
        if (earlierWakeUps)
        {
            // leaves what it has (its event's time, as a Clear moved it), or one before its event's
            switch (roll(4))
            {
            case 0: leaves = true; break;
            case 1: next = roll(t + 1); break;
            default: break;
            }
        }
        if (leaves)
        {
            ++done["wake-up left"];
            return;
        }
        a.SetWakeUpTime(next);
        if (next > running.back().since)
        {
            if (next <= t) ++done["moved on, not after its event's time"];
            plans[self] = {next, running.back().order};
        }
    }
    void missed(Actor& a)
    {
        if (planning >= 0 && actors[planning].get() == &a)
            missedWhilePlanning = true;
        else if (why.empty())
            takeOut(a, true);
    }

    void afterStep()
    {
        if (wTimeDetail::scheduler().notifierCounter < 0) ++done["wrap"];
        std::vector<int> left = nextOut();
        if (!left.empty()) return fail(name(left.front()) + " was due by " + std::to_string(target) + " but did not run");
        model = std::max(model, target);
        if (std::lround(wTime::getModelTime()) != model) return fail("the step ended at another model time");
        for (size_t tag = 0; tag < actors.size(); ++tag)
        {
            if (!actors[tag]) continue;
            auto it = plans.find(static_cast<int>(tag));
            const bool planned = it != plans.end();
            if (actors[tag]->IsPlanned() != planned)
                return fail(name(static_cast<int>(tag)) + (planned ? " is not planned" : " is planned"));
            if (planned && std::lround(actors[tag]->GetWakeUpTime()) != it->second.time)
                return fail(name(static_cast<int>(tag)) + " is planned at another time");
        }
    }
    void fail(const std::string& text)
    {
        if (why.empty()) why = text;
    }

    std::mt19937 rng;
    const bool more;
    const bool clearsInEvents;
    const bool nestedSteps;
    const bool earlierWakeUps;
    const int32_t firstId;
    std::vector<std::unique_ptr<Actor>> actors;   // by tag; null once the timer deletes it
    std::unordered_map<const wTime*, int> tags;
    std::set<int> ghosts;
    std::map<int, Plan> plans;                    // the model's queue, by tag
    int model = 0;
    int target = 0;
    int era = 0;
    int64_t counter = 0;
    // the actors whose events are under way, outermost first, with the order of their plans and
    // the time their next wake-up is judged against
    struct Running
    {
        int tag;
        int64_t order;
        int since;
    };
    std::vector<Running> running;
    int planning = -1;
    bool missedWhilePlanning = false;
    bool cleared = false;
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<Snapshot> snapshots;
    int events = 0;
    std::map<std::string, int> done;
    std::string why;
};

TEST_F(LoadOrderTest, TheTimerKeepsInStepWithAPlainQueue)
{
    struct Row
    {
        uint32_t seed;
        int32_t counter;   // at the start
        bool more;
        bool clearsInEvents = false;
        bool nestedSteps = false;
        bool earlierWakeUps = false;
    };
    // Seeds 1 to 8 find the running activity out of its place when a load numbers the loaded
    // plans (and the counter) from 1 and leaves the running activity's id as it was. Seeds 12, 14,
    // 16 and 17 find the plans of a state stored before a Clear taken by their ids, out of their
    // place against the running activity and the plans made after the load. Seeds 22 to 25, with
    // ids that wrap past the largest, find plans made after the wrap coming first. Seeds 30 to 37,
    // with Clears in events, find the running actor planned anew by its own PutToSleep, or out of
    // its place, after Clears in its event, and a state cut short through a bufferizer taken as
    // read. Seeds 40 to 49, with steps in events, find the actor whose event made a step no longer
    // the running one when that step returns. Seeds 50 to 57, with earlier wake-ups, find an actor
    // that moved on after a Clear in its event, to a time not after its event's, left unplanned.
    std::vector<Row> rows;
    for (uint32_t seed = 1; seed <= 8; ++seed) rows.push_back({seed, 0, false});
    for (uint32_t seed : {12u, 14u, 16u, 17u}) rows.push_back({seed, 0, true});
    for (uint32_t seed = 22; seed <= 25; ++seed) rows.push_back({seed, INT32_MAX - 20, true});
    for (uint32_t seed = 30; seed <= 37; ++seed) rows.push_back({seed, seed % 2 ? 0 : INT32_MAX - 20, true, true});
    for (uint32_t seed : {40u, 41u, 42u, 43u, 44u, 45u, 46u, 49u})
        rows.push_back({seed, seed % 2 ? 0 : INT32_MAX - 20, true, true, true});
    for (uint32_t seed = 50; seed <= 57; ++seed) rows.push_back({seed, seed % 2 ? 0 : INT32_MAX - 20, true, true, true, true});
    std::map<std::string, int> done;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "seed " << row.seed << ", counter " << row.counter
                                          << (row.more ? ", more" : "") << (row.clearsInEvents ? ", clears in events" : "")
                                          << (row.nestedSteps ? ", steps in events" : "")
                                          << (row.earlierWakeUps ? ", earlier wake-ups" : ""));
        reset();
        LockStep model(row.seed, row.more, row.counter, row.clearsInEvents, row.nestedSteps, row.earlierWakeUps);
        EXPECT_EQ(model.run(row.more ? 200 : 60), "");
        EXPECT_GT(model.eventCount(), 100);
        for (const char* what : {"kill", "clear", "clear in an event", "load", "load anew", "failed load", "damaged save",
                                 "wrap", "clears in one event", "own call after a clear", "failed bufferizer load",
                                 "step in an event", "wake-up left", "moved on, not after its event's time"})
            done[what] += model.count(what);
    }
    // what the rows with more at work met, all told
    for (const auto& [what, count] : done) EXPECT_GT(count, 0) << what;
}
} // namespace
