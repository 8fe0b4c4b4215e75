// Random nested searches whose handlers change the storages, against a model of what each search
// must take.
#include "SceneSupport.h"
#include "WorldTestSupport.h"
#include "world/Source/MovingObjects/MovingObjectTree.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LinearStorage.h"
#include "world/Source/viObjectManager_Implement.h"
#include "world/Source/viSearch_Implement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

using scenetest::BoxObject;
using scenetest::MovingBall;
using worldtest::box;

namespace
{
// Exception a handler throws to cut a search short; run's callers (act's nested-search branch and
// the test loop) catch only this type, so any other exception still ends the test.
struct Thrown : std::runtime_error
{
    Thrown() : std::runtime_error("thrown by a handler") {}
};

struct Model;

// What one search saw.
struct Record
{
    // Indices that live held when run began; only these get the per-object checks once the search
    // returns.
    std::set<size_t> heldAtStart;
    // Indices changed by any handler while this record was on the active stack, including changes
    // made inside nested searches; for these the check loosens to at most one offer.
    std::set<size_t> touched;
    // How many times handle saw each index during this search; any count above one is a failure,
    // even for objects made mid-search.
    std::map<size_t, int> offers;
    // Points into run's own unique_ptr, so it is valid only while that run is on the stack.
    ClipVolume* volume = nullptr;
};

// Objects keep their index for the whole round: a removed one leaves a null slot in objects rather
// than shifting the rest, so indices in Records stay meaningful.
struct Model
{
    // Seeded per round, so a failing round replays the same objects, volumes and handler choices.
    std::mt19937 rng;
    // Types the objects take: boxes over linear and shape storages, balls over moving storages.
    bool balls;
    std::vector<int32_t> types;
    std::vector<std::unique_ptr<viObject>> objects;
    // The objects the storages are expected to hold, mapped to their index; handle treats an offer
    // of anything not here as a failure.
    std::map<viObject*, size_t> live;
    // Records of the searches now running, innermost last; handle reports into the last one and
    // touch marks all of them.
    std::vector<Record*> active;
    // When set, run may start half its searches from a ball's tree node instead of the manager;
    // the test sets it only for the single-type "moving" kind.
    bool fromHandle = false;
    // act starts a nested search only while fewer than three records are active, so at most a
    // top-level search plus two nested levels.
    int maxDepth = 3;
    // Makes act do nothing, so the final search must offer exactly the held objects that meet its
    // volume.
    bool quiet = false;
    // Set once the land storage has been emptied; from then on new objects stay out of live and
    // removals skip the live bookkeeping.
    bool refusing = false;

    explicit Model(uint32_t seed, bool b, std::vector<int32_t> t) : rng(seed), balls(b), types(std::move(t)) {}

    // Within ±990, so objects sit inside the ±1000 bounds the test gives the manager.
    float coord() { return std::uniform_real_distribution<float>(-990.0f, 990.0f)(rng); }
    // Uniform over 0 to n-1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    Vector3 place() { return Vector3(coord(), std::uniform_real_distribution<float>(-50, 50)(rng), coord()); }

    // Marks every active search, not only the innermost, since an outer search walking the same
    // storages also sees the change.
    void touch(size_t i)
    {
        for (Record* r : active)
            r->touched.insert(i);
    }
    // A ball gets radius 1 to 30 and a box half-size 1 to 60 around a random place; returns the
    // new index.
    size_t make()
    {
        const Vector3 at = place();
        const int32_t type = types[static_cast<size_t>(pick(static_cast<int>(types.size())))];
        if (balls)
            objects.push_back(std::make_unique<MovingBall>(type, at, 1.0f + static_cast<float>(pick(30))));
        else
        {
            const float h = 1.0f + static_cast<float>(pick(60));
            objects.push_back(std::make_unique<BoxObject>(type, box(at.x - h, at.y - h, at.z - h, at.x + h, at.y + h, at.z + h)));
        }
        // Once refusing, a new object is not expected in the storages, so it stays out of live and
        // any offer of it fails in handle.
        if (!refusing) live[objects.back().get()] = objects.size() - 1;
        touch(objects.size() - 1);
        return objects.size() - 1;
    }
    void remove(size_t i)
    {
        // A slot already emptied, or named again by anyIndex, is left alone.
        if (!objects[i]) return;
        touch(i);
        // After refusing, an object that was never in live is only deleted, with no erase and no
        // allocation churn.
        if (!live.count(objects[i].get()) && refusing)
        {
            objects[i].reset();
            return;
        }
        live.erase(objects[i].get());
        objects[i].reset();
        // Allocations that take freed blocks again.
        for (int k = 0; k < 4; ++k)
        {
            // pick(6) gives 0 to 5, so blocks of 16 to 96 bytes.
            void* p = std::malloc(static_cast<size_t>(16 + 16 * pick(6)));
            std::free(p);
        }
    }
    void move(size_t i)
    {
        if (!objects[i]) return;
        touch(i);
        const Vector3 to = place();
        // The casts rely on balls matching what make created for this Model.
        if (balls)
            static_cast<MovingBall*>(objects[i].get())->moveTo(to);
        else
        {
            const float h = 1.0f + static_cast<float>(pick(60));
            static_cast<BoxObject*>(objects[i].get())->moveBox(box(to.x - h, to.y - h, to.z - h, to.x + h, to.y + h, to.z + h));
        }
    }
    void retype(size_t i)
    {
        if (!objects[i]) return;
        touch(i);
        const int32_t type = types[static_cast<size_t>(pick(static_cast<int>(types.size())))];
        objects[i]->setType(type);
    }
    // May name an already-removed slot; the remove, move and retype calls then do nothing.
    size_t anyIndex() { return static_cast<size_t>(pick(static_cast<int>(objects.size()))); }

    std::unique_ptr<ClipVolume> volume()
    {
        // Five cases with equal chance; the default arm covers both value 4 and nothing else.
        switch (pick(5))
        {
        case 0: {
            const Vector3 a = place(), b = place();
            // Spans y from -100 to 100, wider than place's ±50, so only x and z decide membership.
            return std::make_unique<ClipVolumeBox>(std::min(a.x, b.x), -100.0f, std::min(a.z, b.z), std::max(a.x, b.x), 100.0f,
                                                   std::max(a.z, b.z));
        }
        case 1: return std::make_unique<ClipVolumeSegment>(place(), place());
        case 2: {
            Position p;
            p.origin = place();
            auto c = std::make_unique<ClipVolumeCamera>(p, 300.0f + coord(), 0.5f + 0.001f * static_cast<float>(pick(1000)), 1.3333334f);
            c->update(-1000, -1000, 1000, 1000, 2);
            return c;
        }
        case 3: {
            auto v = std::make_unique<ClipVolumePlanes>();
            // One to three planes.
            for (int k = 0, n = 1 + pick(3); k < n; ++k)
            {
                v->addPlane(Plane::throughPoint(place(), Vector3(coord(), coord() * 0.1f, coord() + 1.0f)));
            }
            return v;
        }
        // Reaches past the manager's ±1000 bounds, so every object meets it.
        default: return std::make_unique<ClipVolumeBox>(-2000, -2000, -2000, 2000, 2000, 2000);
        }
    }

    static bool handle(viObject* o, viSearch*, void* data)
    {
        auto* m = static_cast<Model*>(data);
        // The innermost search is last because run pushes its record before searching and pops it
        // on every exit.
        Record* r = m->active.back();
        const auto it = m->live.find(o);
        if (it == m->live.end())
        {
            ADD_FAILURE() << "an object no longer held was offered";
            return true;
        }
        const size_t i = it->second;
        ++r->offers[i];
        m->act(i);
        return true;
    }

    // pick(100) splits into bands: 0-44 nothing, 45-54 remove this object, 55-61 remove any, 62-68
    // move, 69-74 make, 75-79 retype, 80-81 empty and refill, 82-91 nested search, 92-93 throw,
    // 94-95 delete all but one, 96 add and drop storages, 97-99 nothing.
    void act(size_t i)
    {
        if (quiet) return;
        const int what = pick(100);
        if (what < 45) return;
        if (what < 55)
            remove(i);
        else if (what < 62)
            remove(anyIndex());
        else if (what < 69)
            move(pick(2) ? i : anyIndex());
        else if (what < 75)
            make();
        else if (what < 80)
            retype(pick(2) ? i : anyIndex());
        else if (what < 82)
        {
            // Empties the storages and fills them again.
            for (int32_t t : types)
                globalObjectManager->removeObjects(globalObjectManager->storageByMask(t)->getTypeMask());
            // Only the "land" kind has 1 as its first type.
            if (types[0] == 1)
            {
                // The land storage refuses objects once emptied: they are let go.
                refusing = true;
                // Every slot is removed while objects are still in live, so live ends empty and
                // later makes stay out of it.
                for (size_t k = 0; k < objects.size(); ++k)
                    remove(k);
                return;
            }
            // Each re-added object is touched, since a running search may now meet it a second
            // time or not at all.
            for (const auto& [o, k] : live)
            {
                touch(k);
                globalObjectManager->addObject(o);
            }
        }
        else if (what < 92)
        {
            // An inner Thrown is swallowed here, so it ends only the inner search and the outer
            // one carries on.
            if (static_cast<int>(active.size()) < maxDepth)
            {
                try
                {
                    run();
                }
                catch (const Thrown&)
                {
                }
            }
        }
        else if (what < 94)
        {
            // Propagates out of the running search to the nearest run caller's catch.
            throw Thrown();
        }
        else if (what < 96)
        {
            // Deletes all but one object the search has yet to take, which merges the cells above
            // it, and makes enough objects to split them again, in this one call.
            std::vector<size_t> untaken;
            // Live indices the innermost search has not yet been offered.
            for (const auto& [o, k] : live)
                if (!active.back()->offers.count(k)) untaken.push_back(k);
            // With nothing untaken, a random index is kept; if that slot is already empty, every
            // object goes.
            const size_t keep =
                untaken.empty() ? anyIndex() : untaken[static_cast<size_t>(pick(static_cast<int>(untaken.size())))];
            for (size_t k = 0; k < objects.size(); ++k)
                if (k != keep) remove(k);
            for (int k = 0; k < 12; ++k)
                make();
            // A change of the storages puts the new objects in.
            remove(objects.size() - 1);
        }
        else if (what < 97)
        {
            std::vector<viObjectStorage*> added;
            for (int k = 0; k < 20; ++k)
            {
                // Twenty extra storages are added and then removed and deleted within the handler,
                // changing the manager's storage list under the running search.
                added.push_back(new LinearStorage(0x40000000));
                globalObjectManager->addStorage(added.back());
            }
            for (viObjectStorage* s : added)
            {
                globalObjectManager->removeStorage(s);
                s->deleteThis();
            }
        }
    }

    // ORs the kind's types into the search mask; for {0x2, 0x4} this gives 0x6.
    int32_t mask() const
    {
        int32_t m = 0;
        for (int32_t t : types)
            m |= t;
        return m;
    }

    // One search; its checks when it ran to the end.
    void run()
    {
        std::unique_ptr<ClipVolume> v = volume();
        // Lives on run's stack; the Pop guard below pops its pointer from active on return or when
        // Thrown escapes, so active never holds a dead record.
        Record r;
        r.volume = v.get();
        for (const auto& [o, k] : live)
            r.heldAtStart.insert(k);
        active.push_back(&r);
        struct Pop
        {
            std::vector<Record*>& a;
            ~Pop() { a.pop_back(); }
        } pop{active};
        viSearch_Implement search(v.get(), &Model::handle, this, nullptr, 0, mask());
        // Balls outside the subtree a search from a node walks: one reaching into the volume from
        // a neighbouring cell is not its to take.
        std::set<size_t> outside;
        if (fromHandle && pick(2))
        {
            // From the node of a ball whose node holds the whole volume.
            bool searched = false;
            std::vector<viObject*> held;
            for (const auto& [o, k] : live)
                held.push_back(o);
            for (viObject* o : held)
            {
                if (!live.count(o)) continue;
                v->update(0, 0, 0, 0, 0);
                // Casts to MovingBall, which only fromHandle kinds make.
                const MovingObjectTree* from = static_cast<MovingBall*>(o)->getNode();
                // Climbs from the ball's node until testRect on the node's x/z rectangle gives
                // clipVolumeInside; a ball with no such ancestor is skipped.
                while (from && v->testRect(from->minX(), from->minZ(), from->maxX(), from->maxZ()) != clipVolumeInside)
                    from = from->parent();
                if (!from) continue;
                // Any live ball whose node does not lead up to from is outside that subtree, so
                // the search need not reach it.
                for (const auto& [b, k] : live)
                {
                    const MovingObjectTree* n = static_cast<MovingBall*>(b)->getNode();
                    while (n && n != from)
                        n = n->parent();
                    if (!n) outside.insert(k);
                }
                // Searches from the first ball that found such a node; break keeps it to one
                // search.
                searched = static_cast<MovingBall*>(o)->search(&search);
                break;
            }
            // With no suitable ball, or a search that did not run to its end, the checks are
            // skipped.
            if (!searched) return;
        }
        else
            globalObjectManager->search(&search);
        // Only runs that reach here are checked; when Thrown escapes a search, these checks never
        // run.
        for (size_t k : r.heldAtStart)
        {
            const int n = r.offers.count(k) ? r.offers[k] : 0;
            // Touched or outside objects may be taken once or not at all; any other held object
            // must be taken exactly once if it still exists and testVolume does not give
            // clipOutside, else never.
            if (r.touched.count(k) || outside.count(k))
                EXPECT_LE(n, 1) << k;
            else
                EXPECT_EQ(n, objects[k] && objects[k]->testVolume(*v) != clipOutside ? 1 : 0) << k << " depth " << active.size();
        }
        for (const auto& [k, n] : r.offers)
            EXPECT_LE(n, 1) << k;
    }
};
} // namespace

// Each test gets a fresh register manager, deleted afterwards.
class RandomSearchTest : public ::testing::Test
{
protected:
    void SetUp() override { createRegisterManager(); }
    void TearDown() override { globalRegisterManager->deleteThis(); }
};

// Searches over random volumes whose handlers delete, move, make and retype objects, empty and
// refill the storages, delete all but one object and make more, add storages, throw, and start
// searches of their own two levels deep: each search that ran to its end took every object held
// throughout and left alone once, nothing twice and nothing no longer held; a quiet search at the
// end takes exactly what is held.
TEST_F(RandomSearchTest, NestedHandlersThatChangeTheStorages)
{
    struct Kind
    {
        const char* name;
        bool balls;
        std::vector<int32_t> types;
    };
    const Kind kinds[] = {
        {"land", false, {0x1}},
        {"linear", false, {0x80}},
        {"linear, three storages", false, {0x80, 0x10, 0x200}},
        {"shape", false, {0x2, 0x4}},
        {"shape and linear", false, {0x2, 0x80}},
        {"moving", true, {0x20}},
        {"moving, two types", true, {0x1000, 0x2000}},
        {"moving, two storages", true, {0x20, 0x1000, 0x2000}},
    };
    const int rounds = 20;
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE(round);
            // A fresh manager per round with bounds ±1000 on each axis.
            viObjectManager_Implement* manager = createObjectManager(-1000, -1000, -1000, 1000, 1000, 1000);
            {
                // The inner braces destroy the Model, and the objects it owns, before the manager
                // is deleted.
                Model m(static_cast<uint32_t>(round * 7919 + 13), kind.balls, kind.types);
                // Of the kinds, only "moving" has balls and a single type.
                m.fromHandle = kind.balls && kind.types.size() == 1;
                // One to eighty objects to start.
                const int n = 1 + m.pick(80);
                for (int k = 0; k < n; ++k)
                    m.make();
                for (int s = 0; s < 30; ++s)
                {
                    try
                    {
                        m.run();
                    }
                    catch (const Thrown&)
                    {
                    }
                    // Stops at the first failure so one fault does not flood the output.
                    if (::testing::Test::HasFailure()) break;
                }
                // A quiet search finds exactly what is held.
                m.quiet = true;
                // Also turns off starting from a node, so the search covers the whole manager and
                // outside stays empty.
                m.fromHandle = false;
                m.run();
                m.objects.clear();
            }
            manager->deleteThis();
            // Ends the test at the first failing round.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

