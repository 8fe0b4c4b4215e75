// The order of the timer's plans across stored states: a state loaded between or during events,
// the running activity and what is planned after the load, and the timer run in lock-step with a
// plain model of its queue.
#include "TimerTestSupport.h"

#include "common/include/Registry.h"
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
    Actor() { setIdentifier(Brastel::Common::classIdentifier<Actor>()); }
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
} // namespace

BRASTEL_CLASS_NAME(Actor, "class LoadOrderActor");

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
// no two plans share an id. Ids from before a Clear are another numbering's: the load plans B and
// C anew, after A. A Clear during A's event leaves A planned first among the ids given after it.
TEST_F(LoadOrderTest, ARunningActivityThatReadsAStateKeepsItsPlace)
{
    struct Case
    {
        const char* name;
        int cancelledBefore;   // plans made and cancelled before B and C, which take later ids
        bool clearedAfterStoring;
        bool clearedInTheEvent;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> storedFirst = {"B@10.000", "C@10.000", "A@10.000", "D@10.000",
                                                  "E@10.000", "F@10.000", "G@10.000"};
    const std::vector<std::string> runningFirst = {"A@10.000", "B@10.000", "C@10.000", "D@10.000",
                                                   "E@10.000", "F@10.000", "G@10.000"};
    const std::vector<Case> cases = {
        {"stored in this run", 0, false, false, storedFirst},
        {"stored before a clear", 5, true, false, runningFirst},
        {"cleared in the event", 0, false, true, runningFirst},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        journal.clear();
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
        for (const char* x : {"X1", "X2", "X3"}) cast.add(x, 1.0)->PutToSleep();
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
        EXPECT_THAT(journal, ElementsAreArray({"X1@1.000", "X2@1.000", "X3@1.000", "A@2.000"}));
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
// the same times.
class LockStep
{
public:
    explicit LockStep(uint32_t seed) : rng(seed) {}

    // The first disagreement, or empty.
    std::string run(int steps)
    {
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

private:
    struct Plan
    {
        int time;
        int64_t order;
    };
    struct Snapshot
    {
        int model;
        std::map<int, Plan> plans;
    };

    int roll(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    static std::string name(int tag) { return "a" + std::to_string(tag); }

    int newActor()
    {
        const int tag = static_cast<int>(actors.size());
        actors.emplace_back(new Actor);
        actors.back()->SetActivityName(name(tag));
        tags[actors.back().get()] = tag;
        return tag;
    }
    // Any actor but the running one, or -1.
    int pick(int self)
    {
        if (actors.size() < 2) return -1;
        const int tag = roll(static_cast<int>(actors.size()));
        return tag == self ? -1 : tag;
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
    void save()
    {
        blocks.push_back(storeState());
        snapshots.push_back({model, plans});
    }
    void load()
    {
        if (blocks.empty()) return;
        const size_t i = static_cast<size_t>(roll(static_cast<int>(blocks.size())));
        loadState(blocks[i]);
        const Snapshot& s = snapshots[i];
        std::map<int, Plan> loaded;
        for (const auto& n : wTimeDetail::scheduler().queue)
        {
            wTime* made = n ? n->getActivity() : nullptr;
            if (!made || tags.count(made)) continue;
            // a copy of the actor whose name it has
            const int from = std::stoi(made->GetActivityName().substr(1));
            const int tag = static_cast<int>(actors.size());
            actors.emplace_back(dynamic_cast<Actor*>(made));
            tags[made] = tag;
            made->SetActivityName(name(tag));
            auto it = s.plans.find(from);
            if (it == s.plans.end())
                fail("a load planned a copy of " + name(from) + ", which the state did not plan");
            else
                loaded[tag] = it->second;
        }
        if (loaded.size() != s.plans.size()) fail("a load planned fewer actors than the state held");
        plans = std::move(loaded);
        model = s.model;
    }

    // Random work; `self` is the running actor (-1 between steps).
    void work(int self, int count)
    {
        for (int i = 0; i < count && why.empty(); ++i)
        {
            switch (roll(12))
            {
            case 0:
            case 1:
            case 2:
            case 3: plan(pick(self), model + roll(7) - 1); break;
            case 4: cancel(pick(self)); break;
            case 5: plan(newActor(), model + roll(5)); break;
            case 6:
            case 7: save(); break;
            case 8:
            case 9: load(); break;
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
            runningOrder = p.order;
        }
        return true;
    }

    void event(Actor& a)
    {
        ++events;
        if (!why.empty() || !takeOut(a, false)) return;
        const int self = tags[&a];
        const int t = static_cast<int>(a.GetWakeUpTime());
        if (std::lround(wTime::getModelTime()) != model) fail(name(self) + " ran at another model time");
        work(self, roll(3));
        // terminates (keeps its time) or moves on
        const int next = roll(3) == 0 ? t : t + 1 + roll(3);
        a.SetWakeUpTime(next);
        if (next > t) plans[self] = {next, runningOrder};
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
        std::vector<int> left = nextOut();
        if (!left.empty()) return fail(name(left.front()) + " was due by " + std::to_string(target) + " but did not run");
        model = std::max(model, target);
        if (std::lround(wTime::getModelTime()) != model) return fail("the step ended at another model time");
        for (size_t tag = 0; tag < actors.size(); ++tag)
        {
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
    std::vector<std::unique_ptr<Actor>> actors;   // by tag
    std::unordered_map<const wTime*, int> tags;
    std::map<int, Plan> plans;                    // the model's queue, by tag
    int model = 0;
    int target = 0;
    int64_t counter = 0;
    int64_t runningOrder = 0;
    int planning = -1;
    bool missedWhilePlanning = false;
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<Snapshot> snapshots;
    int events = 0;
    std::string why;
};

TEST_F(LoadOrderTest, TheTimerKeepsInStepWithAPlainQueue)
{
    // Each of these finds the running activity out of its place when a load numbers the loaded
    // plans (and the counter) from 1 and leaves the running activity's id as it was.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
    {
        SCOPED_TRACE(seed);
        reset();
        LockStep model(seed);
        EXPECT_EQ(model.run(60), "");
        EXPECT_GT(model.eventCount(), 100);
    }
}
} // namespace
