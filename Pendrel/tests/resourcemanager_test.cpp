// The resource manager: start-up and shut-down with plug-ins and type managers, lookups by type
// and name, kinds, the budgeted update with its "res" reports, unloading and notifying by type,
// removal at any time, and the module entry.
#include "Pendrel/Include/Resourcer/DefResourceManager.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Include/Resourcer/Plugin.h"

#include "AssertCapture.h"
#include "ResourceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using restest::Journal;
using restest::ManagerScope;
using restest::PrintCapture;
using restest::ResCapture;
using restest::StepClock;
using restest::TestResource;

namespace
{
// Plug-ins and type managers that write what is asked of them into one list.
std::vector<std::string>* callLog = nullptr;

// Stands in for a plug-in. Each start and stop is written to callLog when a list is set. Each hook
// runs once. refusals turns down that many starts before starts_ decides, and stopThrows makes
// that many stops throw. Making one files it with the current manager, as the plug-in counts in
// the tests show.
class TestPlugin : public Plugin
{
public:
    explicit TestPlugin(const std::string& name, bool starts = true) : Plugin(name), starts_(starts) {}
    bool initialize() override
    {
        // callLog is a global that each test points at its own list and resets to null afterwards,
        // so a plug-in made outside such a test writes nothing.
        if (callLog) callLog->push_back("start " + GetName());
        // The hook is cleared before it runs, so it fires only once, even when it calls back into
        // the manager and that call starts this plug-in again.
        if (onStart) std::exchange(onStart, nullptr)();
        // The comma expression uses up one refusal and returns false, so refusals = 1 fails only
        // the first start and a retry succeeds.
        if (refusals > 0) return --refusals, false;
        return starts_;
    }
    int refusals = 0;   // starts refused before it starts
    void finalize() override
    {
        if (callLog) callLog->push_back("stop " + GetName());
        if (onStop) std::exchange(onStop, nullptr)();
        // Throws a std::runtime_error, so the manager's report for plug-ins can print its message
        // (see "b is stuck" below).
        if (stopThrows > 0)
        {
            --stopThrows;
            throw std::runtime_error(GetName() + " is stuck");
        }
    }
    std::function<void()> onStart;   // once, in its next start
    std::function<void()> onStop;    // once, in its next stop
    int stopThrows = 0;              // stops that throw before one that does not

private:
    bool starts_;
};

// Stands in for a type manager and logs under tag_. Unlike the plug-in, throws makes initialize
// throw before any hook or refusal runs, and its failed stops throw a bare string literal instead
// of a std::exception.
class TestTypeManager : public DefResourceManager
{
public:
    TestTypeManager(const std::string& tag, bool starts = true) : DefResourceManager("none"), tag_(tag), starts_(starts) {}
    bool initialize() override
    {
        if (callLog) callLog->push_back("start " + tag_);
        // Thrown on every start while throws is set, unlike refusals, which count down. The tests
        // clear it by hand before the retry.
        if (throws) throw std::runtime_error("no start");
        if (onStart) std::exchange(onStart, nullptr)();
        if (refusals > 0) return --refusals, false;
        return starts_;
    }
    void finalize() override
    {
        if (callLog) callLog->push_back("stop " + tag_);
        if (stopThrows > 0)
        {
            --stopThrows;
            // A const char* and not a std::exception, so the manager must also catch non-standard
            // throws. The expected report for this case prints "stuck".
            throw "stuck";
        }
    }
    int refusals = 0;
    bool throws = false;
    std::function<void()> onStart;
    int stopThrows = 0;

private:
    std::string tag_;
    bool starts_;
};

// Kind creators for registerKind. They differ only in the third constructor argument, so a made
// resource's GetMaxStep tells which creator built it: 1 for makeOther.
Resource* makeTexture(int type, const std::string&)
{
    return new TestResource(nullptr, type);
}
Resource* makeOther(int type, const std::string&)
{
    return new TestResource(nullptr, type, 1);
}

// While it loads, deletes itself, another resource, or finalises the manager.
class DisruptiveResource : public TestResource
{
public:
    // Picks what LoadToStep does right after the base class has journaled the load.
    enum class Act
    {
        deleteItself,
        deleteOther,
        finalizeManager,
    };
    // Priority 5.0 puts it ahead of the priority-1.0 "other" resource in the same update. Its
    // three steps let the tests see whether the manager keeps loading it.
    DisruptiveResource(Journal* journal, Act act) : TestResource(journal, resourceTexture, 3, 5.0f), act_(act) {}
    void LoadToStep(int step) override
    {
        // The base call comes first, so the journal records "loader: load N" before any object is
        // deleted.
        TestResource::LoadToStep(step);
        switch (act_)
        {
        // Nothing may touch members after this. The break leaves at once, and the manager must not
        // come back to this resource either.
        case Act::deleteItself: delete this; break;
        case Act::deleteOther:
            delete other;
            // Nulled so the later steps of this resource do not delete the same object again. In
            // the test, the loader goes on to load 2 and 3.
            other = nullptr;
            break;
        // Finalises the global manager from inside its own update. The test expects both resources
        // deleted and loading to stop.
        case Act::finalizeManager: resourcer->finalize(); break;
        }
    }
    Resource* other = nullptr;

private:
    Act act_;
};

// Deletes a resource it holds when it is destroyed.
class OwnerResource : public TestResource
{
public:
    using TestResource::TestResource;
    // Gives finalize one resource that another deletes. The manager must see the owned one gone
    // and must not delete it a second time.
    ~OwnerResource() override { delete owned; }
    Resource* owned = nullptr;
};

// A registered resource owned by the manager.
TestResource* addNamed(Journal* journal, int type, const std::string& name, int maxStep = 3, float priority = 1.0f)
{
    auto* r = new TestResource(journal, type, maxStep, priority);
    r->SetName(name);
    r->Register();
    return r;
}
} // namespace

// Plug-ins start by name ignoring case: "_first", "Alpha", "beta" is the order when names are
// compared in lower case, because '_' is below 'a'. Type managers start after all plug-ins.
// Finalize stops type managers first, then plug-ins, both in their start order, not in reverse.
TEST(ResourceManager, InitializeStartsPluginsByNameThenTypeManagersByType)
{
    std::vector<std::string> log;
    callLog = &log;
    {
        ManagerScope scope(false);
        TestPlugin b("beta"), a("Alpha"), c("_first");
        TestTypeManager model("models"), texture("textures");
        scope.manager.setTypeManager(resourceModel, &model);
        scope.manager.setTypeManager(resourceTexture, &texture);
        EXPECT_FALSE(scope.manager.isInitialized());
        ASSERT_TRUE(scope.manager.initialize());
        EXPECT_TRUE(scope.manager.isInitialized());
        EXPECT_EQ(log, (std::vector<std::string>{"start _first", "start Alpha", "start beta", "start textures",
                                                 "start models"}));
        log.clear();
        // A second initialize on a started manager returns false and calls no part. The empty log
        // checks this.
        EXPECT_FALSE(scope.manager.initialize());   // a second time changes nothing
        EXPECT_TRUE(log.empty());

        scope.manager.finalize();
        EXPECT_FALSE(scope.manager.isInitialized());
        EXPECT_EQ(log, (std::vector<std::string>{"stop textures", "stop models", "stop _first", "stop Alpha",
                                                 "stop beta"}));
        log.clear();
        // Finalize on a manager that is not initialised calls no part.
        scope.manager.finalize();   // not initialised: nothing
        EXPECT_TRUE(log.empty());
        // Plug-ins and type managers stay registered.
        EXPECT_EQ(scope.manager.getPluginCount(), 3);
        EXPECT_EQ(scope.manager.getTypeManager(resourceModel), &model);
        // A second full cycle works on the same registered parts. The log is cleared before
        // callLog is reset, since log dies with this block.
        ASSERT_TRUE(scope.manager.initialize());
        scope.manager.finalize();
        log.clear();
    }
    callLog = nullptr;
}

// A failed start stops, in reverse order, only the parts it has already started. The manager is
// left as before the call: its frame counter is unchanged, and a retry starts each part exactly
// once.
TEST(ResourceManager, AFailedStartStopsWhatItStartedAndARetryStartsEachPartOnce)
{
    using Log = std::vector<std::string>;
    struct Case
    {
        const char* name;
        bool pluginRefuses;     // else the font manager fails
        bool managerThrows;
        Log failed;             // the failed start, stopped in reverse order
        Log retried;            // the retry and its finalize
    };
    // The successful retry: plug-ins a, b, c, then type managers by type; stops in the same order,
    // type managers first.
    const Log retried = {"start a", "start b", "start c", "start textures", "start fonts",
                         "stop textures", "stop fonts", "stop a", "stop b", "stop c"};
    // In the plug-in case, b refuses, so only a has started and only a is stopped. In the type
    // manager cases all three plug-ins and textures are stopped in reverse, and fonts, which
    // failed, is not.
    const Case cases[] = {
        {"a plug-in refuses its first start", true, false, {"start a", "start b", "stop a"}, retried},
        {"a type manager refuses its first start",
         false,
         false,
         {"start a", "start b", "start c", "start textures", "start fonts", "stop textures", "stop c", "stop b",
          "stop a"},
         retried},
        {"a type manager throws",
         false,
         true,
         {"start a", "start b", "start c", "start textures", "start fonts", "stop textures", "stop c", "stop b",
          "stop a"},
         retried},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        callLog = &log;
        {
            ManagerScope scope(false);
            TestPlugin a("a"), b("b"), pc("c");
            TestTypeManager textures("textures"), fonts("fonts");
            scope.manager.setTypeManager(resourceTexture, &textures);
            scope.manager.setTypeManager(resourceFont, &fonts);
            if (c.pluginRefuses) b.refusals = 1;
            else if (c.managerThrows) fonts.throws = true;
            else fonts.refusals = 1;
            // Two updates before initialize move the frame counter to 2. The test then checks that
            // a failed initialize leaves it at 2 while a good one resets it to 0.
            scope.manager.update(0.0f);
            scope.manager.update(0.0f);

            // A type manager that throws leaves initialize by the exception, after the same
            // undoing as a refusal. The expected log matches the refusal case.
            if (c.managerThrows) EXPECT_THROW(scope.manager.initialize(), std::runtime_error);
            else EXPECT_FALSE(scope.manager.initialize());
            EXPECT_EQ(log, c.failed);
            EXPECT_FALSE(scope.manager.isInitialized());
            EXPECT_EQ(scope.manager.getFrame(), 2) << "the manager is as before the call";
            EXPECT_EQ(scope.manager.getResource(resourceTexture, "x"), nullptr);
            scope.manager.finalize();
            // The failed start left nothing running, so this finalize calls nothing.
            EXPECT_EQ(log, c.failed) << "nothing is left to stop";

            log.clear();
            // Only throws has to be cleared by hand. refusals has already been used up by the
            // failed start.
            fonts.throws = false;
            ASSERT_TRUE(scope.manager.initialize());
            EXPECT_EQ(scope.manager.getFrame(), 0);
            scope.manager.finalize();
            EXPECT_EQ(log, c.retried);
        }
        callLog = nullptr;
    }
}

namespace
{
// A plug-in that, when started or stopped, deletes a plug-in (possibly itself).
class LeavingPlugin : public Plugin
{
public:
    explicit LeavingPlugin(const std::string& name) : Plugin(name) {}
    bool initialize() override
    {
        // This copy is the only member read after act, which can run delete this.
        const bool answer = starts;   // read first: the plug-in may delete itself
        act("start ");
        return answer;
    }
    // Uses the same act as initialize, so one plug-in can be set to delete in either phase.
    void finalize() override { act("stop "); }
    Plugin* victim = nullptr;
    bool onStart = true;
    bool starts = true;

private:
    void act(const char* what)
    {
        callLog->push_back(what + GetName());
        // what[2] is 'a' only for "start " (s-t-a) and 'o' for "stop ", so onStart picks the
        // phase. The victim is cleared before the delete, so a plug-in deleting itself never reads
        // the member afterwards.
        if (victim && onStart == (what[2] == 'a')) delete std::exchange(victim, nullptr);
    }
};
} // namespace

// Plug-ins deleted while the manager is starting or stopping others are neither called again nor
// stopped, and the rest go on. In the failed-start cases only b, which started and survived, is
// undone. c refused, so it is never stopped.
TEST(ResourceManager, PluginsMayLeaveWhileOthersStartOrStop)
{
    using Log = std::vector<std::string>;
    struct Case
    {
        const char* label;
        bool onStart;
        bool self;          // else the plug-in deletes the one after it
        bool lastRefuses;   // the start fails at the last plug-in
        Log log;
    };
    const Case cases[] = {
        {"deletes itself when started", true, true, false, {"start a", "start b", "start c", "stop b", "stop c"}},
        {"deletes the next when started", true, false, false, {"start a", "start c", "stop a", "stop c"}},
        {"deletes itself when stopped", false, true, false,
         {"start a", "start b", "start c", "stop a", "stop b", "stop c"}},
        {"deletes the next when stopped", false, false, false, {"start a", "start b", "start c", "stop a", "stop c"}},
        {"deletes itself in a failed start", true, true, true, {"start a", "start b", "start c", "stop b"}},
        {"the next deletes it while a failed start stops", false, false, true,
         {"start a", "start b", "start c", "stop b"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Log log;
        callLog = &log;
        {
            ManagerScope scope(false);
            // a and b are on the heap because one of them is deleted during the test. c is on the
            // stack and is never a victim.
            auto* a = new LeavingPlugin("a");
            auto* b = new LeavingPlugin("b");
            LeavingPlugin last("c");
            last.starts = !c.lastRefuses;
            a->onStart = c.onStart;
            a->victim = c.self ? static_cast<Plugin*>(a) : b;
            // This case needs the victim to die while the undoing runs, not in a's own call. So b,
            // which the undo stops, deletes a, and a is never stopped.
            if (c.lastRefuses && !c.onStart)
            {
                // b stops first in the undoing of the start and takes a with it.
                a->victim = nullptr;
                b->onStart = false;
                b->victim = a;
            }
            EXPECT_EQ(scope.manager.initialize(), !c.lastRefuses);
            scope.manager.finalize();
            EXPECT_EQ(log, c.log);
            // Deletes whatever heap plug-ins are still filed. Walking from the back keeps indices
            // valid as each delete removes its entry. The stack plug-in c is left to its own
            // destructor.
            for (int i = scope.manager.getPluginCount() - 1; i >= 0; --i)
                if (scope.manager.getPlugin(i) != &last) delete scope.manager.getPlugin(i);
        }
        callLog = nullptr;
    }
}

// A part filed while the manager starts joins that same start, in its own phase. For example, a
// plug-in made inside a type manager's start still starts after it, and it stops with the other
// plug-ins. A part filed after the start is neither started nor stopped.
TEST(ResourceManager, PartsMadeWhileOthersStartAreStartedInTheSameStartAndOnlyStartedOnesStop)
{
    using Log = std::vector<std::string>;
    enum Maker
    {
        pluginMakesPlugin,
        pluginSetsTypeManager,
        typeManagerMakesPlugin,
        madeAfterTheStart,
        pluginStartsAgain,   // asks the manager to initialize while it starts
    };
    struct Case
    {
        const char* name;
        Maker maker;
        Log log;   // initialize, then finalize
    };
    const Case cases[] = {
        {"a plug-in makes a plug-in while it starts", pluginMakesPlugin,
         {"start a", "start b", "start c", "start n", "start textures", "stop textures", "stop a", "stop b", "stop c",
          "stop n"}},
        {"a plug-in sets a type manager while it starts", pluginSetsTypeManager,
         {"start a", "start b", "start c", "start textures", "start fonts", "stop textures", "stop fonts", "stop a",
          "stop b", "stop c"}},
        {"a type manager makes a plug-in while it starts", typeManagerMakesPlugin,
         {"start a", "start b", "start c", "start textures", "start n", "stop textures", "stop a", "stop b", "stop c",
          "stop n"}},
        {"a plug-in made after the start is not stopped", madeAfterTheStart,
         {"start a", "start b", "start c", "start textures", "stop textures", "stop a", "stop b", "stop c"}},
        {"a start asked for while one runs is refused", pluginStartsAgain,
         {"start a", "start b", "start c", "start textures", "stop textures", "stop a", "stop b", "stop c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        callLog = &log;
        {
            ManagerScope scope(false);
            TestPlugin a("a"), b("b"), pc("c");
            TestTypeManager textures("textures"), fonts("fonts");
            // made owns the extra plug-in and is destroyed before scope, so the plug-in leaves the
            // manager before the manager goes.
            std::unique_ptr<TestPlugin> made;
            auto makePlugin = [&made] { made = std::make_unique<TestPlugin>("n"); };
            scope.manager.setTypeManager(resourceTexture, &textures);
            if (c.maker == pluginMakesPlugin) b.onStart = makePlugin;
            if (c.maker == pluginSetsTypeManager)
                b.onStart = [&] { scope.manager.setTypeManager(resourceFont, &fonts); };
            if (c.maker == typeManagerMakesPlugin) textures.onStart = makePlugin;
            // A start asked for from inside a start returns false and leaves the running start to
            // finish normally.
            if (c.maker == pluginStartsAgain) b.onStart = [&] { EXPECT_FALSE(scope.manager.initialize()); };
            ASSERT_TRUE(scope.manager.initialize());
            if (c.maker == madeAfterTheStart) makePlugin();
            scope.manager.finalize();
            EXPECT_EQ(log, c.log);
        }
        callLog = nullptr;
    }
}

// A part's stop that throws is caught and printed with its message, and the remaining parts still
// stop. The manager ends up not initialised, so it can be started again as if the stop had
// succeeded.
TEST(ResourceManager, AStopThatThrowsIsReportedAndTheOthersStillStop)
{
    using Log = std::vector<std::string>;
    struct Case
    {
        const char* name;
        bool pluginThrows;   // else the texture manager throws
        const char* printed;
    };
    const Case cases[] = {
        {"a plug-in's stop throws", true, "ResourceManager: a plug-in did not stop: b is stuck\n"},
        {"a type manager's stop throws", false, "ResourceManager: a type manager did not stop: stuck\n"},
    };
    const Log once = {"start a",       "start b",    "start c", "start textures", "start fonts",
                      "stop textures", "stop fonts", "stop a",  "stop b",         "stop c"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        callLog = &log;
        {
            PrintCapture print;
            ManagerScope scope(false);
            TestPlugin a("a"), b("b"), pc("c");
            TestTypeManager textures("textures"), fonts("fonts");
            scope.manager.setTypeManager(resourceTexture, &textures);
            scope.manager.setTypeManager(resourceFont, &fonts);
            if (c.pluginThrows) b.stopThrows = 1;
            else textures.stopThrows = 1;
            ASSERT_TRUE(scope.manager.initialize());
            scope.manager.finalize();
            EXPECT_EQ(log, once);
            EXPECT_EQ(print.text(), c.printed);
            EXPECT_FALSE(scope.manager.isInitialized());
            // A retry starts each part once.
            log.clear();
            ASSERT_TRUE(scope.manager.initialize());
            scope.manager.finalize();
            EXPECT_EQ(log, once);
        }
        callLog = nullptr;
    }

    // Deleting the manager stops its parts without ending the process.
    ResourceManagerImpl* previous = resourcer;
    Log log;
    callLog = &log;
    {
        PrintCapture print;
        resourcer = new ResourceManagerImpl;
        // Made after the new global is set, so these two plug-ins are filed with it and not with
        // previous.
        TestPlugin a("a"), b("b");
        a.stopThrows = 1;
        ASSERT_TRUE(resourcer->initialize());
        // DLL_PROCESS_DETACH deletes the global manager and nulls resourcer. The deletion stops a,
        // catches and prints a's throw, and still stops b, instead of letting the exception leave
        // the destructor.
        resourcerModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(resourcer, nullptr);
        EXPECT_EQ(log, (Log{"start a", "start b", "stop a", "stop b"}));
        EXPECT_EQ(print.text(), "ResourceManager: a plug-in did not stop: a is stuck\n");
    }
    callLog = nullptr;
    resourcer = previous;
}

namespace
{
// Asks the manager to start when it is destroyed.
class StartingResource : public TestResource
{
public:
    using TestResource::TestResource;
    // Calls initialize from its destructor. The test uses this to show that finalize, which
    // deletes resources, refuses such a start.
    ~StartingResource() override
    {
        if (callLog) callLog->push_back(resourcer->initialize() ? "started" : "start refused");
    }
};
} // namespace

// A start asked for while a failed start is being undone, or while finalize deletes resources,
// returns false. In the second case the log shows that finalize deletes resources before it stops
// any part.
TEST(ResourceManager, AStartAskedForByWhatAStartOrAStopCallsIsRefused)
{
    using Log = std::vector<std::string>;
    enum Asker
    {
        undoneStart,        // a's stop, while a start that c refused is undone
        deletedResource,    // a resource deleted by finalize
    };
    struct Case
    {
        const char* name;
        Asker asker;
        Log log;
    };
    const Case cases[] = {
        {"while a failed start is undone", undoneStart,
         {"start a", "start b", "start c", "stop b", "stop a", "start refused"}},
        {"while finalize deletes the resources", deletedResource,
         {"start a", "start b", "start c", "start refused", "stop a", "stop b", "stop c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        callLog = &log;
        {
            ManagerScope scope(false);
            TestPlugin a("a"), b("b"), pc("c");
            switch (c.asker)
            {
            case undoneStart:
                pc.refusals = 1;
                // a's stop hook runs after TestPlugin logs "stop a", so "start refused" comes last
                // in the log.
                a.onStop = [&] { log.push_back(scope.manager.initialize() ? "started" : "start refused"); };
                EXPECT_FALSE(scope.manager.initialize());
                break;
            case deletedResource:
            {
                ASSERT_TRUE(scope.manager.initialize());
                // Registered after initialize so finalize deletes it. Its destructor then runs
                // inside finalize.
                auto* r = new StartingResource(nullptr, resourceTexture);
                r->SetName("asks");
                r->Register();
                scope.manager.finalize();
                break;
            }
            }
            EXPECT_EQ(log, c.log);
            EXPECT_FALSE(scope.manager.isInitialized());
            // Reset inside the block, before the plug-ins log their destruction, while log is
            // still alive.
            callLog = nullptr;
        }
    }
}

// Plug-ins are found by name ignoring case, and the first one filed under a name wins. getPlugin
// is bounds-checked and returns null outside 0..count-1. Destroying a plug-in removes it, and
// removePlugin takes out only the entry for that object.
TEST(ResourceManager, PluginsEnterAndLeaveByName)
{
    ManagerScope scope(false);
    auto recorder = std::make_unique<TestPlugin>("Recorder");
    TestPlugin twin1("twin"), twin2("TWIN");
    EXPECT_EQ(scope.manager.getPluginCount(), 3);
    EXPECT_EQ(scope.manager.findPlugin("recorder"), recorder.get());
    EXPECT_EQ(scope.manager.findPlugin("TWIN"), &twin1);   // the first of that name
    EXPECT_EQ(scope.manager.findPlugin("none"), nullptr);
    EXPECT_EQ(scope.manager.getPlugin(0), recorder.get());
    EXPECT_EQ(scope.manager.getPlugin(1), &twin1);
    EXPECT_EQ(scope.manager.getPlugin(2), &twin2);
    EXPECT_EQ(scope.manager.getPlugin(3), nullptr);
    EXPECT_EQ(scope.manager.getPlugin(-1), nullptr);
    recorder.reset();
    EXPECT_EQ(scope.manager.findPlugin("Recorder"), nullptr);
    scope.manager.removePlugin(&twin1);
    // twin2 is found now that the entry for twin1 is gone. twin1 is filed again on the next line,
    // so the count is 2 at the end.
    EXPECT_EQ(scope.manager.findPlugin("twin"), &twin2);   // only the entry that held twin1
    scope.manager.addPlugin(&twin1);

    // Without a manager a plug-in is made and destroyed all the same.
    ResourceManagerImpl* previous = resourcer;
    // With no global manager, making and destroying a plug-in files nothing and touches no
    // manager. The final count of 2 shows the loose plug-in was never added.
    resourcer = nullptr;
    { TestPlugin loose("loose"); }
    resourcer = previous;
    EXPECT_EQ(scope.manager.getPluginCount(), 2);
}

// Kinds are sorted by name ignoring case ("cube" before "Default"). Registering an existing name
// again, in any case, replaces the creator but keeps the first spelling. Registering with a null
// creator removes the kind, or does nothing when there is none.
TEST(ResourceManager, KindsAreKeptInNameOrder)
{
    ManagerScope scope;
    scope.manager.registerKind(resourceTexture, "Default", &makeTexture);
    scope.manager.registerKind(resourceTexture, "cube", &makeTexture);
    scope.manager.registerKind(resourceTexture, "DEFAULT", &makeOther);   // replaces the creator
    scope.manager.registerKind(resourceTexture, "missing", nullptr);      // nothing to remove
    EXPECT_EQ(scope.manager.getKindCount(resourceTexture), 2);
    EXPECT_EQ(scope.manager.getKindName(resourceTexture, 0), "cube");
    EXPECT_EQ(scope.manager.getKindName(resourceTexture, 1), "Default");
    EXPECT_EQ(scope.manager.getKindName(resourceTexture, 2), "");
    EXPECT_EQ(scope.manager.getKindName(resourceTexture, -1), "");
    EXPECT_EQ(scope.manager.getKindCount(resourceMaterial), 0);

    // Lookup of the kind ignores case. The resource comes back unregistered and unnamed, and the
    // caller owns it, hence the unique_ptr.
    std::unique_ptr<Resource> made(scope.manager.createResource(resourceTexture, "default"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetMaxStep(), 1);   // the later creator
    EXPECT_FALSE(made->IsRegistered());
    EXPECT_EQ(made->GetName(), "");
    EXPECT_EQ(scope.manager.createResource(resourceTexture, "flat"), nullptr);
    EXPECT_EQ(scope.manager.createResource(resourceMaterial, "cube"), nullptr);

    scope.manager.registerKind(resourceTexture, "CUBE", nullptr);
    EXPECT_EQ(scope.manager.getKindCount(resourceTexture), 1);
    EXPECT_EQ(scope.manager.createResource(resourceTexture, "cube"), nullptr);

    scope.manager.finalize();   // kinds outlive a finalize
    // After finalize, createResource refuses to build, yet the registered kinds remain and are
    // there for the next start.
    EXPECT_EQ(scope.manager.createResource(resourceTexture, "default"), nullptr);   // not initialised
    EXPECT_EQ(scope.manager.getKindCount(resourceTexture), 1);
}

// hasResource reads the registry at any time, but getResource answers only once the manager is
// initialised. Names match ignoring case, and the first registered wins. Once it is deleted, the
// other name is found.
TEST(ResourceManager, LookupsByTypeAndName)
{
    ManagerScope scope(false);
    TestResource* first = addNamed(nullptr, resourceMaterial, "Stone");
    TestResource* second = addNamed(nullptr, resourceMaterial, "STONE");
    // Before initialize hasResource answers, getResource does not.
    EXPECT_TRUE(scope.manager.hasResource(resourceMaterial, "stone"));
    EXPECT_EQ(scope.manager.getResource(resourceMaterial, "stone"), nullptr);
    ASSERT_TRUE(scope.manager.initialize());
    EXPECT_EQ(scope.manager.getResource(resourceMaterial, "stone"), first);
    delete first;
    EXPECT_EQ(scope.manager.getResource(resourceMaterial, "Stone"), second);

    // The empty name has its own rule. hasResource is true only when some unnamed resource of that
    // type is registered, while getResource never returns an unnamed one.
    EXPECT_FALSE(scope.manager.hasResource(resourceMaterial, ""));
    auto* unnamed = new TestResource(nullptr, resourceMaterial);
    unnamed->Register();
    EXPECT_TRUE(scope.manager.hasResource(resourceMaterial, ""));
    EXPECT_EQ(scope.manager.getResource(resourceMaterial, ""), nullptr);
    EXPECT_FALSE(scope.manager.hasResource(resourceGeometry, ""));
}

// Each of the eleven calls below reports one assertion for a type outside the tables: Register,
// registerKind, getKindCount, getKindName, createResource, getResource, hasResource,
// setTypeManager, getTypeManager, unloadType, notifyType. Making the DefResourceManager reports
// nothing. 19 is inside the tables, as the finalize test shows, while -1, 20 and 1000 are not.
TEST(ResourceManager, TypesOutsideTheTablesAreRefused)
{
    ManagerScope scope;
    for (int type : {-1, 20, 1000})
    {
        SCOPED_TRACE(type);
        restest::AssertCapture asserts;
        TestResource r(nullptr, type);
        r.SetName("odd");
        r.Register();
        EXPECT_FALSE(r.IsRegistered());
        scope.manager.registerKind(type, "k", &makeTexture);
        EXPECT_EQ(scope.manager.getKindCount(type), 0);
        EXPECT_EQ(scope.manager.getKindName(type, 0), "");
        EXPECT_EQ(scope.manager.createResource(type, "k"), nullptr);
        EXPECT_EQ(scope.manager.getResource(type, "odd"), nullptr);
        EXPECT_FALSE(scope.manager.hasResource(type, "odd"));
        DefResourceManager m("k");
        scope.manager.setTypeManager(type, &m);
        EXPECT_EQ(scope.manager.getTypeManager(type), nullptr);
        scope.manager.unloadType(type);
        scope.manager.notifyType(type);
        EXPECT_EQ(asserts.reports().size(), 11u);
    }
}

TEST(ResourceManager, TypeNames)
{
    ManagerScope scope;
    const char* expected[] = {"none",   "texture", "material",     "geometry",     "font",        "effect",
                              "model",  "model header", "render state", "data source", "unknown"};
    // Index 10 also maps to "unknown", the same as -1 and 19.
    for (int type = 0; type <= 10; ++type) EXPECT_STREQ(scope.manager.getTypeName(type), expected[type]);
    EXPECT_STREQ(scope.manager.getTypeName(-1), "unknown");
    EXPECT_STREQ(scope.manager.getTypeName(19), "unknown");
}

TEST(ResourceManager, TheGreatestPriorityLoadsFirst)
{
    ManagerScope scope;
    Journal journal;
    // 2.0 at step 0 goes before 1.5; after its first step (2.0 / 2 = 1.0) it goes after.
    TestResource* heavy = addNamed(&journal, resourceModel, "heavy", 2, 2.0f);
    TestResource* light = addNamed(&journal, resourceModel, "light", 1, 1.5f);
    TestResource* slow = addNamed(&journal, resourceModel, "slow", 1, 1.2f);
    // They are touched in the order light, slow, heavy, yet heavy loads first, so the queue orders
    // by priority and not by touch order.
    light->Touch();
    slow->Touch();
    heavy->Touch();
    scope.manager.update(10.0f);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"heavy: load 1", "light: load 1", "slow: load 1",
                                                       "heavy: load 2"}));
}

// Each update counts one frame. In a frame, every step written to the res buffer shows the frame,
// the seconds used so far and the name, and a summary of the total follows. A resource that
// reports a lower step than asked for prints a warning.
TEST(ResourceManager, UpdateReportsToResAndCountsFrames)
{
    ResCapture res;
    ASSERT_TRUE(res.opened());
    StepClock clock;
    ManagerScope scope;
    Journal journal;
    TestResource* wall = addNamed(&journal, resourceTexture, "wall", 2);
    TestResource* roof = addNamed(&journal, resourceTexture, "roof", 1, 0.4f);
    for (TestResource* r : {wall, roof})
    {
        r->clock = &clock;
        // Each step advances the shared clock by 250 ms, so the reports read 0.000, 0.250 and
        // 0.500, and the summary is 0.750 for three steps.
        r->loadMs = 250;
    }
    // roof reports step 0 when asked for step 1. This leads to the printed warning and to the bare
    // "roof" line.
    roof->failAt = 1;
    // wall's priority, 1.0 against roof's 0.4, makes it run both of its steps before roof.
    wall->Touch();
    roof->Touch();
    PrintCapture print;
    scope.manager.update(10.0f);
    EXPECT_EQ(scope.manager.getFrame(), 1);
    EXPECT_EQ(res.take(), (std::vector<std::string>{"0(0.000000): wall continue", "0(0.250000): wall continue",
                                                    "0(0.500000): roof", "1 summary: 0.750000"}));
    EXPECT_EQ(print.text(), "Warning: roof (texture class restest::TestResource) must be loaded to step 1, "
                            "step 0 reported.\n");

    // An empty queue: nothing reported, the frame still counts and the frame heap is emptied.
    ASSERT_NE(globalFrameHeap.Allocate(64), nullptr);
    scope.manager.update(10.0f);
    EXPECT_EQ(scope.manager.getFrame(), 2);
    EXPECT_EQ(globalFrameHeap.GetUsed(), 0u);
    EXPECT_TRUE(res.take().empty());

    // Without a buffer the loading goes on unreported.
    setResMessageBuffer(nullptr);
    // Unload(0) resets wall so the touch queues it again. The update then takes it to its top
    // step, 2, with no buffer to report to.
    wall->Unload(0);
    wall->Touch();
    scope.manager.update(10.0f);
    EXPECT_EQ(wall->GetStep(), 2);
}

// The time used so far is compared with the budget before each step, never during one. A budget of
// zero allows the first step, since nothing has been measured yet. A negative budget allows none.
// With 0.25 s and 100 ms steps, the checks at 0, 0.1 and 0.2 pass and the one at 0.3 fails, so
// three steps run. 100 s covers all 3 × 2 steps.
TEST(ResourceManager, TheBudgetIsTestedBeforeEachStep)
{
    struct Case
    {
        const char* name;
        float budget;
        int loads;
    };
    const Case cases[] = {
        {"zero: one step, then the measured time is above it", 0.0f, 1},
        {"negative: nothing", -1.0f, 0},
        {"room for three steps of 100 ms", 0.25f, 3},
        {"room for all", 100.0f, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResCapture res;
        StepClock clock;
        ManagerScope scope;
        Journal journal;
        for (const char* name : {"a", "b", "c"})
        {
            // a gets priority 3.0 and b and c 2.0, so a is first in line in every case.
            TestResource* r = addNamed(&journal, resourceGeometry, name, 2, name[0] == 'a' ? 3.0f : 2.0f);
            r->clock = &clock;
            r->loadMs = 100;
            r->Touch();
        }
        scope.manager.update(c.budget);
        EXPECT_EQ(static_cast<int>(journal.lines.size()), c.loads);
        // What did not get its turn is dropped with the frame, and queued again by the next touch.
        journal.lines.clear();
        // Loads nothing: whatever was left at the end of the first frame is not carried over, and
        // nobody touched it again.
        scope.manager.update(100.0f);
        EXPECT_TRUE(journal.lines.empty());
        EXPECT_EQ(scope.manager.getFrame(), 2);
    }
}

// unloadType and notifyType call only resources of the given type; the font is never called. The
// named resource at step -1 gets no unload, but all three textures are notified. Unnamed resources
// come after the named ones.
TEST(ResourceManager, UnloadAndNotifyByType)
{
    ManagerScope scope;
    Journal journal;
    TestResource* loaded = addNamed(&journal, resourceTexture, "loaded");
    TestResource* negative = addNamed(&journal, resourceTexture, "negative");
    auto* unnamed = new TestResource(&journal, resourceTexture);
    unnamed->Register();
    addNamed(&journal, resourceFont, "font");
    loaded->LoadTo(3);
    negative->setStep(-1);
    unnamed->setStep(-1);
    journal.lines.clear();
    scope.manager.unloadType(resourceTexture);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"loaded: unload 0", "<unnamed>: unload 0"}));
    EXPECT_EQ(loaded->GetStep(), 0);

    journal.lines.clear();
    scope.manager.notifyType(resourceTexture);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"loaded: notify", "negative: notify", "<unnamed>: notify"}));
}

namespace
{
// Acts once, after its unload or notification.
class ActingResource : public TestResource
{
public:
    using TestResource::TestResource;
    void Unload(int step) override
    {
        // The base call is journaled before the act, so the expected log shows the actor's own
        // call even when it then deletes itself.
        TestResource::Unload(step);
        actOnce();
    }
    void Notify() override
    {
        TestResource::Notify();
        actOnce();
    }
    std::function<void()> act;

private:
    void actOnce()
    {
        // Cleared before the call so the act runs once, and so nothing reads this member after a
        // delete this.
        if (act) std::exchange(act, nullptr)();   // may delete this
    }
};
} // namespace

// While unloadType or notifyType walks a type, a resource deleted during the walk is not called
// again. A resource made during the walk, including one built at a dead resource's address, is not
// called in that walk. A throw is printed and the walk goes on with the rest.
TEST(ResourceManager, AResourceMayDeleteOrMakeResourcesWhileItIsUnloadedOrNotified)
{
    enum Act
    {
        deletesItself,
        deletesLater,
        deletesUnnamed,
        replacesLater,   // destroys b-victim and makes b-new at its address
        makesOne,
        throws,
    };
    using Log = std::vector<std::string>;
    struct Case
    {
        const char* name;
        Act act;
        Log calls;   // each with " unload 0" in unloadType, " notify" in notifyType
    };
    const Case cases[] = {
        {"deletes itself", deletesItself, {"a-actor", "b-victim", "c-last", "<unnamed>"}},
        {"deletes a later one", deletesLater, {"a-actor", "c-last", "<unnamed>"}},
        {"deletes an unnamed one", deletesUnnamed, {"a-actor", "b-victim", "c-last"}},
        {"a new one takes a deleted one's address", replacesLater, {"a-actor", "c-last", "<unnamed>"}},
        {"makes one", makesOne, {"a-actor", "b-victim", "c-last", "<unnamed>"}},
        {"throws", throws, {"a-actor", "b-victim", "c-last", "<unnamed>"}},
    };
    for (const bool notify : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(notify ? "notifyType: " : "unloadType: ") + c.name);
            Journal journal;
            PrintCapture print;
            ManagerScope scope;
            auto* actor = new ActingResource(&journal, resourceTexture);
            actor->SetName("a-actor");
            actor->Register();
            TestResource* victim = addNamed(&journal, resourceTexture, "b-victim");
            addNamed(&journal, resourceTexture, "c-last");
            auto* unnamed = new TestResource(&journal, resourceTexture);
            unnamed->Register();
            // a-actor, b-victim and the unnamed resource are set to step 1; c-last is left at its
            // starting step.
            for (TestResource* r : {static_cast<TestResource*>(actor), victim, unnamed}) r->setStep(1);
            switch (c.act)
            {
            case deletesItself: actor->act = [actor] { delete actor; }; break;
            case deletesLater: actor->act = [victim] { delete victim; }; break;
            case deletesUnnamed: actor->act = [unnamed] { delete unnamed; }; break;
            case replacesLater:
                actor->act = [victim, &journal] {
                    // The destructor is run by hand and a new resource is built in the same
                    // memory. A walk that knew its resources only by address would take b-new for
                    // b-victim.
                    victim->~TestResource();
                    auto* made = new (victim) TestResource(&journal, resourceTexture);
                    made->SetName("b-new");
                    made->Register();
                };
                break;
            case makesOne: actor->act = [&journal] { addNamed(&journal, resourceTexture, "b-made"); }; break;
            case throws: actor->act = [] { throw std::runtime_error("a broke"); }; break;
            }
            journal.lines.clear();
            if (notify) scope.manager.notifyType(resourceTexture);
            else scope.manager.unloadType(resourceTexture);
            Log expected;
            for (const std::string& name : c.calls) expected.push_back(name + (notify ? ": notify" : ": unload 0"));
            EXPECT_EQ(journal.lines, expected);
            EXPECT_EQ(print.text(), c.act != throws ? ""
                                    : notify        ? "ResourceManager: a resource failed its notification: a broke\n"
                                                    : "ResourceManager: a resource did not unload: a broke\n");
        }
}

// Finalize deletes every registered resource of every type exactly once: 3 types × 3 resources,
// plus "touched", makes 10. This holds for names that differ only in case and for unnamed ones. It
// also empties the load queue, so a later update loads nothing.
TEST(ResourceManager, FinalizeDeletesEveryRegisteredResourceOnce)
{
    Journal journal;
    {
        ManagerScope scope;
        for (int type : {int(resourceTexture), int(resourceModel), 19})
        {
            addNamed(&journal, type, "same");
            addNamed(&journal, type, "SAME");
            (new TestResource(&journal, type))->Register();
        }
        TestResource* touched = addNamed(&journal, resourceTexture, "touched");
        touched->Touch();
        scope.manager.finalize();
        EXPECT_EQ(journal.destroyed, 10);
        EXPECT_FALSE(scope.manager.hasResource(resourceTexture, "same"));
        EXPECT_FALSE(scope.manager.hasResource(resourceModel, ""));
        journal.lines.clear();
        ASSERT_TRUE(scope.manager.initialize());
        scope.manager.update(1.0f);   // the queue went with the resources
        EXPECT_TRUE(journal.lines.empty());
    }
    // Still 10 after the scope ends, so destroying the manager deleted nothing again.
    EXPECT_EQ(journal.destroyed, 10);
}

// A resource deleted before initialize leaves the registry at once, whether named or not. The
// later finalize therefore finds nothing of it to delete, and destroyed stays at the 2 deletes
// made here.
TEST(ResourceManager, ResourcesRemovedBeforeInitializeAreReallyRemoved)
{
    Journal journal;
    {
        ManagerScope scope(false);
        TestResource* early = addNamed(&journal, resourceTexture, "early");
        auto* unnamed = new TestResource(&journal, resourceTexture);
        unnamed->Register();
        EXPECT_TRUE(scope.manager.hasResource(resourceTexture, "early"));
        delete early;
        delete unnamed;
        EXPECT_FALSE(scope.manager.hasResource(resourceTexture, "early"));
        EXPECT_FALSE(scope.manager.hasResource(resourceTexture, ""));
        ASSERT_TRUE(scope.manager.initialize());
        EXPECT_EQ(scope.manager.getResource(resourceTexture, "early"), nullptr);
        scope.manager.finalize();   // deletes nothing twice
        EXPECT_EQ(journal.destroyed, 2);
    }
    EXPECT_EQ(journal.destroyed, 2);
}

// A resource deleted after being touched, even twice, leaves the queue and is never loaded. This
// holds whether it was never registered, or was renamed after registering, in which case neither
// name finds it. The 2 destroyed are the delete here and kept, deleted by finalize.
TEST(ResourceManager, TheQueueNeverHoldsADeletedResource)
{
    struct Case
    {
        const char* name;
        bool registered;
        bool renamed;
    };
    const Case cases[] = {
        {"registered", true, false},
        {"never registered", false, false},
        {"renamed after registering", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ManagerScope scope;
        Journal journal;
        auto* doomed = new TestResource(&journal, resourceTexture);
        doomed->SetName("doomed");
        if (c.registered) doomed->Register();
        if (c.renamed) doomed->SetName("other");
        // Priority 0.5 against doomed's default, so doomed would go first if it were still queued.
        TestResource* kept = addNamed(&journal, resourceTexture, "kept", 1, 0.5f);
        doomed->Touch();
        kept->Touch();
        doomed->Touch();
        delete doomed;
        EXPECT_FALSE(scope.manager.hasResource(resourceTexture, "doomed"));
        EXPECT_FALSE(scope.manager.hasResource(resourceTexture, "other"));
        scope.manager.update(1.0f);
        EXPECT_EQ(journal.lines, std::vector<std::string>{"kept: load 1"});
        scope.manager.finalize();
        EXPECT_EQ(journal.destroyed, 2);
    }
}

// DLL_PROCESS_ATTACH makes the global manager only when there is none. Any other reason, such as 7
// here, leaves it alone. Every call returns TRUE. DLL_PROCESS_DETACH deletes it, which also
// finalises it and deletes its resources, and a second detach with no manager does nothing.
TEST(ResourceManager, ModuleEntryMakesAndDeletesTheOneManager)
{
    ResourceManagerImpl* previous = resourcer;
    resourcer = nullptr;
    Journal journal;
    EXPECT_EQ(resourcerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    ASSERT_NE(resourcer, nullptr);
    ResourceManagerImpl* made = resourcer;
    EXPECT_EQ(resourcerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(resourcer, made);   // no second manager
    EXPECT_EQ(resourcerModuleEntry(nullptr, 7, nullptr), TRUE);
    EXPECT_EQ(resourcer, made);
    ASSERT_TRUE(resourcer->initialize());
    EXPECT_EQ(resourcer->getFrame(), 0);
    addNamed(&journal, resourceModel, "house.cmd");
    EXPECT_EQ(resourcerModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(resourcer, nullptr);
    EXPECT_EQ(journal.destroyed, 1);   // deleting the manager finalised it
    EXPECT_EQ(resourcerModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);

    // A manager deleted directly stops being the global one.
    resourcer = new ResourceManagerImpl;
    // The destructor itself clears resourcer when it deletes the global manager, with no module
    // entry involved.
    delete resourcer;
    EXPECT_EQ(resourcer, nullptr);
    resourcer = previous;
}

namespace
{
// Runs its act when it unloads, is notified, loads or is destroyed.
class DetachingResource : public TestResource
{
public:
    using TestResource::TestResource;
    // The act also runs from the destructor, so a resource deleted by finalize can call into the
    // module entry.
    ~DetachingResource() override { run(); }
    void Unload(int step) override
    {
        TestResource::Unload(step);
        run();
    }
    // Unlike the unload, the notification does not call the base, so the act is the only thing
    // Notify does.
    void Notify() override { run(); }
    void LoadToStep(int step) override
    {
        TestResource::LoadToStep(step);
        run();
    }
    std::function<void()> act;

private:
    void run()
    {
        if (act) std::exchange(act, nullptr)();
    }
};
} // namespace

// A detach asked for while the manager is inside one of its own calls only reports the assertion
// "!resourcer->calling()" and leaves the manager alive. Each case expects exactly one report,
// because every act runs once. A detach outside any call then deletes it.
TEST(ResourceManager, TheModuleEntryDoesNotDeleteTheManagerUnderItsOwnCalls)
{
    enum Where
    {
        pluginStart,
        pluginStop,
        unload,
        notify,
        load,
        deletedByFinalize,
    };
    const std::pair<const char*, Where> cases[] = {
        {"a plug-in's start", pluginStart}, {"a plug-in's stop", pluginStop},
        {"an unload", unload},              {"a notification", notify},
        {"a load in the update", load},     {"a resource deleted by finalize", deletedByFinalize},
    };
    ResourceManagerImpl* previous = resourcer;
    for (const auto& [name, where] : cases)
    {
        SCOPED_TRACE(name);
        restest::AssertCapture asserts;
        resourcer = new ResourceManagerImpl;
        ResourceManagerImpl* const made = resourcer;
        auto detach = [] { resourcerModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr); };
        // Made after the new manager is set, so they are filed with it. They are destroyed at the
        // end of each round, when resourcer is already null.
        TestPlugin a("a"), b("b");
        if (where == pluginStart) a.onStart = detach;
        if (where == pluginStop) a.onStop = detach;
        ASSERT_EQ(made->initialize(), true);
        auto* r = new DetachingResource(nullptr, resourceTexture);
        r->SetName("r");
        r->Register();
        // In the unload, notify and load cases the act has run by the time finalize deletes r, so
        // it runs only once.
        if (where == unload || where == notify || where == load || where == deletedByFinalize) r->act = detach;
        if (where == unload) made->unloadType(resourceTexture);
        if (where == notify) made->notifyType(resourceTexture);
        if (where == load)
        {
            r->Touch();
            made->update(1.0f);
        }
        made->finalize();
        // Still the same manager after finalize, though the detach was asked for during it.
        EXPECT_EQ(resourcer, made);
        EXPECT_EQ(asserts.reports(), std::vector<std::string>{"!resourcer->calling()"});
        // Asked again outside its calls, it deletes the manager.
        resourcerModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(resourcer, nullptr);
    }
    resourcer = previous;
}

// A resource that is deleted, or whose manager is finalised, during its own load is not called
// again. If it deletes itself, its res line has no "continue" and the next queued resource loads.
// If it deletes another queued resource, that one is never loaded. Finalising mid-update deletes
// both and ends the loading. The summary for frame 1 is still written.
TEST(ResourceManager, AResourceDeletedWhileItLoadsIsNotTouchedAgain)
{
    using Act = DisruptiveResource::Act;
    struct Case
    {
        const char* name;
        Act act;
        std::vector<std::string> loads;
        std::vector<std::string> res;
        int destroyed;
    };
    const Case cases[] = {
        {"deletes itself",
         Act::deleteItself,
         {"loader: load 1", "other: load 1"},
         {"0(0.000000): loader", "0(0.000000): other continue", "1 summary: 0.000000"},
         1},
        {"deletes another queued resource",
         Act::deleteOther,
         {"loader: load 1", "loader: load 2", "loader: load 3"},
         {"0(0.000000): loader continue", "0(0.000000): loader continue", "0(0.000000): loader continue",
          "1 summary: 0.000000"},
         1},
        {"finalises the manager",
         Act::finalizeManager,
         {"loader: load 1"},
         {"0(0.000000): loader", "1 summary: 0.000000"},
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResCapture res;
        ASSERT_TRUE(res.opened());
        StepClock clock;
        ManagerScope scope;
        Journal journal;
        PrintCapture print;
        auto* loader = new DisruptiveResource(&journal, c.act);
        loader->SetName("loader");
        loader->Register();
        TestResource* other = addNamed(&journal, resourceTexture, "other", 1);
        loader->other = other;
        loader->Touch();
        other->Touch();
        scope.manager.update(10.0f);
        EXPECT_EQ(journal.lines, c.loads);
        EXPECT_EQ(res.take(), c.res);
        EXPECT_EQ(journal.destroyed, c.destroyed);
        EXPECT_EQ(print.text(), "");
        // loader is still registered only when it deleted the other resource instead of itself or
        // everything.
        EXPECT_EQ(scope.manager.hasResource(resourceTexture, "loader"), c.act == Act::deleteOther);
    }
}

// A queued resource already at its top step is not loaded again. If it was loaded directly after
// its touch, the update writes no res lines at all. If it was queued twice in one frame, only the
// first entry loads it.
TEST(ResourceManager, AQueuedResourceAtItsHighestStepIsAskedForNoMore)
{
    struct Case
    {
        const char* name;
        bool loadedDirectly;
        bool queuedTwice;
        std::vector<std::string> res;
    };
    const Case cases[] = {
        {"loaded directly after its touch", true, false, {}},
        {"queued twice in one frame", false, true, {"0(0.000000): house continue", "1 summary: 0.000000"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResCapture res;
        ASSERT_TRUE(res.opened());
        StepClock clock;
        ManagerScope scope;
        Journal journal;
        PrintCapture print;
        TestResource* house = addNamed(&journal, resourceModel, "house", 1, 2.0f);
        house->Touch();
        if (c.loadedDirectly) house->LoadTo(house->GetMaxStep());
        // requestLoad adds a second queue entry for the same resource in the same frame.
        if (c.queuedTwice) scope.manager.requestLoad(house);
        scope.manager.update(10.0f);
        EXPECT_EQ(journal.lines, std::vector<std::string>{"house: load 1"});
        EXPECT_EQ(house->GetStep(), 1);
        EXPECT_EQ(res.take(), c.res);
        EXPECT_EQ(print.text(), "");
    }
}

// Finalize deletes the owner, whose destructor deletes the owned resource. The manager must notice
// that and not delete the owned one again, whether it is named, unnamed or of a later type. Two
// destroyed in total shows each died once.
TEST(ResourceManager, FinalizeDeletesAResourceOnceWhenAnotherOwnsIt)
{
    struct Case
    {
        const char* name;
        const char* owner;
        const char* owned;
        int ownedType;
    };
    const Case cases[] = {
        {"the owned is named", "a-owner", "b-owned", resourceTexture},
        {"the owned is unnamed", "owner", "", resourceTexture},
        {"the owned is of a later type", "owner", "owned", resourceModel},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Journal journal;
        ManagerScope scope;
        // The owned resource is registered first, so finalize's order does not depend on it being
        // found before its owner.
        TestResource* owned = addNamed(&journal, c.ownedType, c.owned);
        auto* owner = new OwnerResource(&journal, resourceTexture);
        owner->SetName(c.owner);
        owner->Register();
        owner->owned = owned;
        scope.manager.finalize();
        EXPECT_EQ(journal.destroyed, 2);
        EXPECT_FALSE(scope.manager.hasResource(c.ownedType, c.owned));
    }
}

// Deleting the manager through the module entry deletes the resources still registered in three
// cases: when it was never started, when its start failed, and when they were registered after a
// finalize. In two rounds the counts are 2, then 4, so the second manager deletes only its own
// two.
TEST(ResourceManager, DestroyingTheManagerDeletesWhatItStillHolds)
{
    struct Case
    {
        const char* name;
        bool startFails;
        bool finalizeFirst;
    };
    const Case cases[] = {
        {"never initialised", false, false},
        {"its start failed", true, false},
        {"registered after finalize", false, true},
    };
    ResourceManagerImpl* previous = resourcer;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Journal journal;
        // Its first start returns false, so initialize fails in the startFails case.
        TestTypeManager refusing("refusing", false);
        // Attached and detached twice: each manager deletes only its own resources.
        for (int round = 1; round <= 2; ++round)
        {
            resourcer = nullptr;
            resourcerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
            ASSERT_NE(resourcer, nullptr);
            if (c.startFails)
            {
                // Filed with a new manager each round. refusing outlives both managers, because it
                // is declared outside the rounds.
                resourcer->setTypeManager(resourceModel, &refusing);
                EXPECT_FALSE(resourcer->initialize());
            }
            if (c.finalizeFirst)
            {
                ASSERT_TRUE(resourcer->initialize());
                resourcer->finalize();
            }
            addNamed(&journal, resourceModel, "house.cmd");
            (new TestResource(&journal, resourceModel))->Register();
            resourcerModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
            EXPECT_EQ(resourcer, nullptr);
            EXPECT_EQ(journal.destroyed, 2 * round);
        }
    }
    resourcer = previous;
}

namespace
{
// Random parts against a plain model of who started and who was called. Each call of a part may
// make, delete or replace parts, file a plug-in twice or once less, throw, or ask the manager to
// start, stop, unload or notify; `budget` bounds the acts of one operation.
namespace walkmodel
{
// Seeded once per seed in the test, so each seed gives the same sequence of parts and acts, and a
// reported seed can be run again.
std::mt19937 rng;
int pick(int n)
{
    // Uniform over 0..n-1. n must be at least 1.
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}
// budget is the acts left in the current operation. nextId numbers parts from 1, so 0 can mean
// "none". walkSerial is the serial of the latest walk. starting and stopping are how deep the
// model is inside manager starts and stops.
int budget = 0, nextId = 1, walkSerial = 0, starting = 0, stopping = 0;
std::vector<int> walks;   // the serials of the unloads and notifications running
std::vector<std::string> faults;
const int types[] = {resourceTexture, resourceGeometry, resourceModelHeader, resourceFont, resourceRenderState};

// The model's record of one part. The manager should have started each part once per entry filed
// before the start, excluding late entries, and not at all while it is not initialised.
struct Part
{
    int id = nextId++;
    int kind = 0;      // 0 plug-in, 1 type manager, 2 resource
    int entries = 1;   // plug-ins may be filed more than once
    int started = 0;   // entries started by the manager
    int late = 0;      // entries filed while it was initialised, which it does not start
    // The serial of the latest walk when the part was made. For example, a resource made during
    // walk 3 has born 3, so called() flags it if walk 3 calls it.
    int born = walkSerial;
};
// id maps to the part's bookkeeping and its object pointer. The object pointer is cast back by
// kind to the most-derived type for deletion.
std::map<int, std::pair<Part*, void*>> alive;
void act(int self);
void initialize();
// Counts a call in progress while it lives, also when the call throws.
struct Inside
{
    // RAII, so the depth drops again when act throws out of a start or stop.
    explicit Inside(int& depth) : depth(depth) { ++depth; }
    ~Inside() { --depth; }
    int& depth;
};

// Counts a start of one more entry, or a stop of one.
bool starts(Part& p)
{
    if (p.started >= p.entries) faults.push_back("started twice: " + std::to_string(p.id));
    const int id = p.id;
    {
        Inside in(starting);
        act(id);
    }
    // p is gone; nothing of it may be read or counted.
    if (!alive.count(id)) return true;   // deleted while it started
    if (budget > 0 && pick(8) == 0) return false;
    // Capped at entries, so a refusal fault is recorded once and the count never drifts above what
    // can be checked.
    p.started = std::min(p.started + 1, p.entries);
    return true;
}
void stops(Part& p)
{
    // The count drops before act runs, because act may delete p, after which p may not be written.
    if (p.started == 0) faults.push_back("stopped unstarted: " + std::to_string(p.id));
    p.started = std::max(p.started - 1, 0);
    Inside in(stopping);
    act(p.id);
}

// A plug-in under one of three names, p0 to p2, so duplicate names occur. One made while the
// manager is initialised and no start is running will not be started, so it is late.
struct ModelPlugin : Plugin, Part
{
    ModelPlugin() : Plugin("p" + std::to_string(pick(3)))
    {
        late = resourcer->isInitialized() && !starting ? 1 : 0;
        alive[id] = {this, this};
    }
    ~ModelPlugin() override
    {
        alive.erase(id);
        while (entries > 1) --entries, resourcer->removePlugin(this);
    }
    bool initialize() override { return starts(*this); }
    void finalize() override { stops(*this); }
};
// A type manager that files itself for its type when made. Its createResource builds nothing.
struct ModelManager : TypedResourceManager, Part
{
    explicit ModelManager(int t) : type(t)
    {
        kind = 1;
        late = resourcer->isInitialized() && !starting ? 1 : 0;
        alive[id] = {this, this};
        resourcer->setTypeManager(t, this);
    }
    ~ModelManager() override { alive.erase(id); }
    bool initialize() override { return starts(*this); }
    void finalize() override { stops(*this); }
    Resource* createResource(int, const std::string&) override { return nullptr; }
    int type;
};
struct ModelResource : TestResource, Part
{
    // Named r0 to r3 or left unnamed at random, set to step 1 and registered, so the walks call
    // it.
    explicit ModelResource(int type) : TestResource(nullptr, type)
    {
        kind = 2;
        alive[id] = {this, this};
        if (pick(2)) SetName("r" + std::to_string(pick(4)));
        setStep(1);
        Register();
    }
    // May ask the manager to start, also while finalize deletes it.
    ~ModelResource() override
    {
        alive.erase(id);
        // Also runs while finalize deletes resources. That start must be refused, which
        // initialize() in the model checks. The catch stops any exception from leaving a
        // destructor.
        if (budget > 0 && pick(4) == 0)
        {
            --budget;
            try
            {
                initialize();
            }
            catch (...)
            {
            }
        }
    }
    void Unload(int step) override
    {
        TestResource::Unload(step);
        called();
    }
    void Notify() override { called(); }
    void called()
    {
        // A call outside any walk, or from a walk that began when this resource already existed,
        // is a fault in the manager.
        if (walks.empty() || born >= walks.back()) faults.push_back("newcomer called: " + std::to_string(id));
        if (alive.count(id)) act(id);   // not while its destructor runs
    }
};

// Does nothing for an id no longer alive, which covers 0 from anyPart and parts already deleted by
// an earlier act.
void destroy(int id)
{
    if (!alive.count(id)) return;
    auto [part, object] = alive.at(id);
    if (part->kind == 0) delete static_cast<ModelPlugin*>(object);
    else if (part->kind == 1) delete static_cast<ModelManager*>(object);
    else delete static_cast<ModelResource*>(object);
}
// Destroys the part and makes a new one of its kind at its address.
void replace(int id)
{
    if (!alive.count(id)) return;
    auto [part, object] = alive.at(id);
    if (part->kind == 0)
    {
        auto* p = static_cast<ModelPlugin*>(object);
        p->~ModelPlugin();
        new (p) ModelPlugin;
    }
    else if (part->kind == 1)
    {
        auto* m = static_cast<ModelManager*>(object);
        const int type = m->type;
        // The type is read before the destructor runs, and the new manager files itself again for
        // the same type from the same address.
        m->~ModelManager();
        new (m) ModelManager(type);
    }
    else
    {
        auto* r = static_cast<ModelResource*>(object);
        const int type = r->GetType();
        r->~ModelResource();
        new (r) ModelResource(type);
    }
}
// Picks an alive part, optionally of one kind, or returns 0 when there is none. std::map walks ids
// in order, so for a given seed the pick is reproducible.
int anyPart(int kind = -1)
{
    std::vector<int> ids;
    for (const auto& [id, part] : alive)
        if (kind < 0 || part.first->kind == kind) ids.push_back(id);
    return ids.empty() ? 0 : ids[pick(static_cast<int>(ids.size()))];
}
void newManager()
{
    const int type = types[pick(5)];
    // Deletes the model manager now filed for the type, found by address, so that at most one
    // model manager lives per type.
    for (const auto& [id, part] : alive)
        if (part.second == resourcer->getTypeManager(type))
        {
            destroy(id);
            break;
        }
    new ModelManager(type);
}
void initialize()
{
    // Inside a start or a stop the manager must refuse. A successful start there is a fault.
    const bool refused = starting || stopping;
    const bool started = resourcer->initialize();
    if (started && refused) faults.push_back("a start inside a start or a stop");
    if (started)
        for (auto& [id, part] : alive) part.first->late = 0;
}
void finalize()
{
    // Counted as a stop so that a start asked for by a resource finalize deletes is expected to be
    // refused.
    Inside in(stopping);
    resourcer->finalize();
}
void walk(bool unload)
{
    walks.push_back(++walkSerial);
    if (unload) resourcer->unloadType(types[pick(5)]);   // a throw ends neither
    else resourcer->notifyType(types[pick(5)]);
    // walks is a stack, so called() compares against the innermost running walk.
    walks.pop_back();
}
// Files a plug-in once more, or once less when it is filed more than once.
void refile(bool more)
{
    const int id = anyPart(0);
    if (!id) return;
    auto* p = static_cast<ModelPlugin*>(alive.at(id).second);
    if (more && p->entries < 3)
    {
        ++p->entries;
        if (resourcer->isInitialized() && !starting) ++p->late;
        resourcer->addPlugin(p);
    }
    else if (!more && p->entries > 1)
    {
        // The entry that leaves is one that was not started, when there is one.
        --p->entries;
        // The model assumes the entry removed is, where possible, one that was not started. So
        // started and late are only capped: started at entries, and late at the entries not
        // started.
        p->started = std::min(p->started, p->entries);
        p->late = std::min(p->late, p->entries - p->started);
        resourcer->removePlugin(p);
    }
}

// Uses one unit of budget for a random act. Called for a part (self non-zero), it picks among 15
// choices, of which 13 and 14 do nothing. With self 0 it only makes parts. room caps the alive
// parts at 24.
void act(int self)
{
    if (budget <= 0) return;
    --budget;
    const bool room = alive.size() < 24;
    switch (pick(self ? 15 : 3))
    {
    case 0: if (room) new ModelPlugin; break;
    case 1: if (room) newManager(); break;
    case 2: if (room) new ModelResource(types[pick(5)]); break;
    case 3: destroy(self); break;
    case 4: destroy(anyPart()); break;
    case 5: replace(anyPart()); break;
    // Both throw types are used, because the manager must survive std::exception and bare throws
    // from any part.
    case 6: throw std::runtime_error("broken");
    case 7: throw "broken";
    case 8: initialize(); break;
    case 9: finalize(); break;
    case 10: walk(true); break;
    case 11: walk(false); break;
    case 12: refile(pick(2)); break;
    default: break;
    }
}

// Every plug-in and type manager is started once for each entry the start took, and none is
// started while the manager is not.
void check(const char* after)
{
    for (const auto& [id, part] : alive)
    {
        const Part& p = *part.first;
        if (p.kind == 2) continue;
        // For example, a plug-in with 3 entries, one filed after the start, expects 2 starts while
        // initialised.
        const int expected = resourcer->isInitialized() ? p.entries - p.late : 0;
        if (p.started != expected)
            faults.push_back(std::string(after) + ": " + std::to_string(id) + " started " + std::to_string(p.started) +
                             " times, not " + std::to_string(expected));
    }
}
} // namespace walkmodel
} // namespace

// 3000 seeds of up to 40 random operations each. A seed stops at its first fault, and the test
// reports the seed with that fault. Exceptions from parts are swallowed per operation. The model
// is then checked against the manager's state.
TEST(ResourceManager, RandomPartsThatChangeTheRegistryWhileTheyAreCalledMatchAPlainModel)
{
    using namespace walkmodel;
    PrintCapture print;
    ResourceManagerImpl* previous = resourcer;
    for (unsigned seed = 1; seed <= 3000; ++seed)
    {
        rng.seed(seed);
        faults.clear();
        resourcer = new ResourceManagerImpl;
        for (int op = 0; op < 40 && faults.empty(); ++op)
        {
            // 0 to 9 acts may follow from this one operation, counting every nested act.
            budget = pick(10);
            const char* names[] = {"initialize", "finalize", "unloadType", "notifyType", "a new part", "a delete",
                                   "a replacement", "a refiling", "a device loss"};
            const int which = pick(9);
            try
            {
                switch (which)
                {
                case 0: initialize(); break;
                case 1: finalize(); break;
                case 2: walk(true); break;
                case 3: walk(false); break;
                case 4: act(0); break;   // makes a part
                case 5: if (int id = anyPart()) destroy(id); break;
                case 6: if (int id = anyPart()) replace(id); break;
                case 7: refile(pick(2)); break;
                case 8:
                    // Five unload walks in a row, named "a device loss".
                    for (int i = 0; i < 5; ++i) walk(true);
                    break;
                }
            }
            catch (...)
            {
            }
            // Zeroed so no destructor or call made while checking or cleaning up acts further.
            budget = 0;
            check(names[which]);
        }
        // The model's finalize, so starts asked for from resource destructors count as inside a
        // stop.
        finalize();
        check("the last finalize");
        while (int id = anyPart(2)) destroy(id);
        while (int id = anyPart()) destroy(id);
        // Only the manager is left by now, since every part was destroyed above. Its destructor
        // has nothing of theirs to stop or delete.
        delete resourcer;
        EXPECT_TRUE(faults.empty()) << "seed " << seed << ": " << faults.front();
    }
    resourcer = previous;
}
