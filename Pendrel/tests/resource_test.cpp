// The resource base and the type managers: registration, touches that queue once a frame, loading
// to a step, the dump line, creation by name and the removal of a type manager.
#include "Pendrel/Include/Resourcer/DefResourceManager.h"
#include "Pendrel/Include/Resourcer/Resource.h"

#include "ResourceTestSupport.h"

#include <gtest/gtest.h>

using restest::Journal;
using restest::ManagerScope;
using restest::TestResource;

namespace
{
// The creator is a plain function pointer with no context argument, so the journal for resources
// it makes is passed through this global; tests set it before creating and reset it to null
// afterwards.
Journal* creatorJournal = nullptr;

// The name parameter is ignored here, yet the created resource is expected to carry the requested
// name, so the caller has to apply it.
Resource* createTestResource(int type, const std::string&)
{
    return new TestResource(creatorJournal, type);
}

// Counts exact matches only; each comparison adds 0 or 1, so "bark: load 1" is not counted when
// the journal holds "bark: load 10".
int countOf(const Journal& j, const std::string& line)
{
    int n = 0;
    for (const std::string& l : j.lines) n += l == line;
    return n;
}
} // namespace

TEST(Resource, StartsUnnamedUnregisteredAndOneFrameBehind)
{
    ManagerScope scope;
    // Two updates move the frame to 2, and a new resource starts at frame 1, one behind, so it
    // counts as not yet touched in the current frame.
    scope.manager.update(1.0f);
    scope.manager.update(1.0f);
    TestResource r;
    EXPECT_EQ(r.GetType(), resourceTexture);
    EXPECT_EQ(r.GetName(), "");
    EXPECT_FALSE(r.IsRegistered());
    EXPECT_EQ(r.GetLastUsedFrame(), 1);
    EXPECT_EQ(r.GetStep(), 0);
    EXPECT_EQ(r.GetCurrentStep(), 0);
    // The qualified call skips TestResource's override and reaches the base Init, which must
    // report failure so that a bare Resource is never treated as usable.
    EXPECT_FALSE(static_cast<Resource&>(r).Resource::Init("x"));   // the base makes nothing usable
}

TEST(Resource, WithoutAManagerNothingIsFiledOrQueued)
{
    // The global manager is saved and cleared so the resource is built and destroyed with no
    // manager. It is restored only after the inner block closes, so the destructor also runs with
    // none.
    ResourceManagerImpl* previous = resourcer;
    resourcer = nullptr;
    {
        TestResource r;
        EXPECT_EQ(r.GetLastUsedFrame(), -1);
        r.SetName("alone");
        r.Register();
        EXPECT_FALSE(r.IsRegistered());
        r.Touch();
        EXPECT_EQ(r.GetLastUsedFrame(), -1);
        EXPECT_EQ(r.Describe(), "Resource(texture) alone, unused 1\n");
    }
    resourcer = previous;
}

TEST(Resource, RegisteringFilesUnderTypeAndNameAndUnregisteringTakesItOut)
{
    ManagerScope scope;
    auto* named = new TestResource(nullptr, resourceMaterial);
    named->SetName("Brick");
    named->Register();
    EXPECT_TRUE(named->IsRegistered());
    // A second Register must not file the resource twice. The lookups below show that names match
    // without regard to case but types must match exactly.
    named->Register();   // once only
    EXPECT_TRUE(scope.manager.hasResource(resourceMaterial, "brick"));
    EXPECT_FALSE(scope.manager.hasResource(resourceTexture, "Brick"));
    EXPECT_EQ(scope.manager.getResource(resourceMaterial, "BRICK"), named);

    auto* unnamed = new TestResource(nullptr, resourceMaterial);
    unnamed->Register();
    // An empty name is still filed, under "".
    EXPECT_TRUE(scope.manager.hasResource(resourceMaterial, ""));

    named->Unregister();
    EXPECT_FALSE(named->IsRegistered());
    EXPECT_FALSE(scope.manager.hasResource(resourceMaterial, "Brick"));
    delete named;
    delete unnamed;   // its destructor unregisters it
    EXPECT_FALSE(scope.manager.hasResource(resourceMaterial, ""));

    // A copy is a resource of its own, not registered.
    TestResource original(nullptr, resourceGeometry);
    original.SetName("Wall");
    original.Register();
    // Copying takes the name and type but not the registration, so the copy's destructor has
    // nothing of the original's to unregister.
    TestResource copy(original);
    EXPECT_FALSE(copy.IsRegistered());
    EXPECT_EQ(copy.GetName(), "Wall");
    EXPECT_EQ(copy.GetType(), resourceGeometry);
    original.Unregister();
}

TEST(Resource, TouchesQueueTheNextStepOnceAFrame)
{
    ManagerScope scope;
    Journal journal;
    // The third argument is the highest step, 3, so a queued load walks through steps 1, 2 and 3.
    TestResource r(&journal, resourceTexture, 3);
    r.SetName("bark");
    // A new resource touched in the current frame is queued, however often it is touched.
    r.Touch();
    r.Touch();
    r.Touch();
    EXPECT_EQ(r.GetLastUsedFrame(), 0);
    scope.manager.update(1.0f);   // the clock does not move: all steps load in this frame
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"bark: load 1", "bark: load 2", "bark: load 3"}));

    // A resource with all its steps is not queued.
    journal.lines.clear();
    r.Touch();
    scope.manager.update(1.0f);
    EXPECT_TRUE(journal.lines.empty());

    // Touched again in a later frame, it is queued again.
    r.Unload(0);
    journal.lines.clear();
    r.Touch();
    r.Touch();
    EXPECT_EQ(r.GetLastUsedFrame(), 2);
    scope.manager.update(1.0f);
    // Two touches in the same frame still give a single load of step 1.
    EXPECT_EQ(countOf(journal, "bark: load 1"), 1);
    EXPECT_EQ(r.GetStep(), 3);
}

TEST(Resource, LoadToGoesNoHigherThanTheHighestStep)
{
    ManagerScope scope;
    struct Case
    {
        const char* name;
        int maxStep;
        int failAt;
        int asked;
        std::vector<std::string> loads;
        int stepAfter;
    };
    // LoadTo loads only the target step and not the steps below it. For example, asking for 7 with
    // a highest step of 3 logs just "m: load 3" and leaves the step at 3. A negative request is
    // passed through as "load -1" but the step stays 0. A load that fails leaves the step at 0.
    const std::vector<Case> cases = {
        {"below the highest", 3, -1, 2, {"m: load 2"}, 2},
        {"above the highest", 3, -1, 7, {"m: load 3"}, 3},
        {"negative", 3, -1, -1, {"m: load -1"}, 0},
        {"failed load", 1, 1, 1, {"m: load 1"}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Journal journal;
        TestResource m(&journal, resourceModel, c.maxStep);
        m.SetName("m");
        m.failAt = c.failAt;
        m.LoadTo(c.asked);
        EXPECT_EQ(journal.lines, c.loads);
        EXPECT_EQ(m.GetStep(), c.stepAfter);
        // This branch is taken only for the failing case, which is the one whose highest step is
        // reset to 0.
        if (c.failAt > 0)
        {
            // The failed resource's highest step is now 0: it is asked for step 0.
            EXPECT_EQ(m.GetMaxStep(), 0);
            journal.lines.clear();
            // With the highest step now 0, asking for 5 is clamped to 0.
            m.LoadTo(5);
            EXPECT_EQ(journal.lines, std::vector<std::string>{"m: load 0"});
            m.Touch();   // never queued again
            journal.lines.clear();
            scope.manager.update(1.0f);
            EXPECT_TRUE(journal.lines.empty());
        }
    }
}

TEST(Resource, DescribeNamesTheShortTypeTableAndTheFramesUnused)
{
    ManagerScope scope;
    struct Case
    {
        int type;
        const char* text;
    };
    // Only some types have a short name. The others, such as font (4), model header (7) and the
    // value 15, print their number. Each resource is touched in the current frame, so "unused" is
    // 0.
    const Case cases[] = {
        {resourceNone, "Resource(none) r, unused 0\n"},      {resourceTexture, "Resource(texture) r, unused 0\n"},
        {resourceMaterial, "Resource(material) r, unused 0\n"}, {resourceGeometry, "Resource(geometry) r, unused 0\n"},
        {resourceFont, "Resource(4) r, unused 0\n"},         {resourceEffect, "Resource(5) r, unused 0\n"},
        {resourceModel, "Resource(model) r, unused 0\n"},    {resourceModelHeader, "Resource(7) r, unused 0\n"},
        {resourceDataSource, "Resource(9) r, unused 0\n"},   {15, "Resource(15) r, unused 0\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        TestResource r(nullptr, c.type);
        r.SetName("r");
        r.Touch();
        EXPECT_EQ(r.Describe(), c.text);
    }
    TestResource old(nullptr, resourceFont);
    old.SetName("Arial");
    old.Touch();
    // Touched at frame 0 and followed by three updates, the resource is 3 frames unused.
    for (int i = 0; i < 3; ++i) scope.manager.update(1.0f);
    EXPECT_EQ(old.Describe(), "Resource(4) Arial, unused 3\n");
}

TEST(DefResourceManager, CreatesInitialisesAndRegistersByName)
{
    Journal journal;
    creatorJournal = &journal;
    {
        // false leaves the manager uninitialised, so the first createResource can be checked to
        // fail before initialize is called.
        ManagerScope scope(false);
        // The kind is registered as "Plain" and found as "plain", so kind names also match without
        // regard to case. "Nowhere" matches no kind.
        scope.manager.registerKind(resourceTexture, "Plain", &createTestResource);
        DefResourceManager plain("plain");
        DefResourceManager missing("Nowhere");

        // Before the manager is initialised nothing is made.
        EXPECT_EQ(plain.createResource(resourceTexture, "grass"), nullptr);
        ASSERT_TRUE(scope.manager.initialize());

        Resource* grass = plain.createResource(resourceTexture, "grass");
        ASSERT_NE(grass, nullptr);
        EXPECT_EQ(grass->GetName(), "grass");
        EXPECT_TRUE(grass->IsRegistered());
        EXPECT_EQ(scope.manager.getResource(resourceTexture, "Grass"), grass);

        // An unknown kind makes nothing; a failed Init deletes the new resource unregistered.
        EXPECT_EQ(missing.createResource(resourceTexture, "grass2"), nullptr);
        // The kind was registered for the texture type only, so asking for a material finds no
        // creator, and no resource is made or destroyed.
        EXPECT_EQ(plain.createResource(resourceMaterial, "grass3"), nullptr);   // the kind is the texture type's
        EXPECT_EQ(journal.destroyed, 0);
        // TestResource refuses the name "refuse" in Init. The counter going from 0 to 1 shows that
        // the new resource was deleted rather than leaked or filed.
        EXPECT_EQ(plain.createResource(resourceTexture, "refuse"), nullptr);
        EXPECT_EQ(journal.destroyed, 1);
        EXPECT_FALSE(scope.manager.hasResource(resourceTexture, "refuse"));
        EXPECT_TRUE(plain.initialize());
        plain.finalize();
    }
    // Finalising the manager deletes the resources that are still registered, which here is only
    // grass. This brings the count to 2.
    EXPECT_EQ(journal.destroyed, 2);   // the manager deleted grass when it was finalised
    creatorJournal = nullptr;
}

TEST(DefResourceManager, GetResourceAsksTheTypeManagerForUnknownNames)
{
    // With no journal, resources made by the creator record nothing.
    creatorJournal = nullptr;
    ManagerScope scope;
    scope.manager.registerKind(resourceModel, "default", &createTestResource);
    DefResourceManager models("Default");
    // Once a type manager is set for a type, getResource falls back to it when a name is not
    // already filed.
    scope.manager.setTypeManager(resourceModel, &models);
    Resource* house = scope.manager.getResource(resourceModel, "house.cmd");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(scope.manager.getResource(resourceModel, "HOUSE.CMD"), house);   // found, not made again
    // A failed Init, or an empty name, gives null instead of a resource.
    EXPECT_EQ(scope.manager.getResource(resourceModel, "refuse"), nullptr);
    EXPECT_EQ(scope.manager.getResource(resourceModel, ""), nullptr);
    EXPECT_EQ(scope.manager.getResource(resourceTexture, "house.cmd"), nullptr);   // no manager for textures
}

TEST(TypedResourceManager, DestroyingOneClearsEveryTypeItServes)
{
    ManagerScope scope(false);
    DefResourceManager keeper("k");
    {
        DefResourceManager shared("s");
        // The type 19 lies beyond the named types and can still be served by a manager.
        for (int type : {int(resourceTexture), int(resourceFont), 19}) scope.manager.setTypeManager(type, &shared);
        scope.manager.setTypeManager(resourceModel, &keeper);
        EXPECT_EQ(scope.manager.getTypeManager(resourceFont), &shared);
    }
    // Destroying the shared manager cleared every type it served, while the slot for models,
    // served by keeper, is left alone.
    for (int type : {int(resourceTexture), int(resourceFont), 19})
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(scope.manager.getTypeManager(type), nullptr);
    }
    EXPECT_EQ(scope.manager.getTypeManager(resourceModel), &keeper);
    // Setting null removes the type's manager explicitly.
    scope.manager.setTypeManager(resourceModel, nullptr);
    EXPECT_EQ(scope.manager.getTypeManager(resourceModel), nullptr);
}
