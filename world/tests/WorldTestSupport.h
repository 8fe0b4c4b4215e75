// Test doubles for the world library: models, a resource manager, an object manager, a volume
// that records what it is asked, and a capture of debug assertions.
#pragma once

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"
#include "Pendrel/Source/Modeler/Model.h"
#include "math/Box3.h"
#include "math/ClipVolume.h"
#include "platform/win32/debug.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/viObject.h"
#include "world/Source/viObjectManager.h"

#include <map>
#include <string>
#include <vector>

namespace worldtest
{
// A model of a fixed box and radius that draws nothing and records what is asked of it: each
// requested load step, each box read, and the instance and cache of the last Parse.
class FakeModel : public Graphics::Model
{
public:
    FakeModel(const Box3& box, float radius) : box_(box), radius_(radius) {}
    const std::string& GetClassName() const override
    {
        static const std::string name = "FakeModel";
        return name;
    }
    float GetLoadPriority() const override { return 2.0f; }
    int GetStep() const override { return step; }
    int GetMaxStep() const override { return 3; }
    // The step only rises here and only falls in Unload: with step 2, LoadToStep(1) records 1 but
    // keeps 2, and Unload(3) also keeps 2.
    void LoadToStep(int s) override
    {
        loads.push_back(s);
        if (s > step) step = s;
    }
    void Unload(int s) override
    {
        if (s < step) step = s;
    }
    float GetRadius() const override { return radius_; }
    // Counted through a mutable field because the override is const, so a test can tell how often
    // the box was fetched.
    const Box3& GetBoundingBox() const override
    {
        ++boxReads;
        return box_;
    }
    void Parse(Graphics::ModelInstance* instance, Graphics::ModelParser*, const Matrix4*, ModelDrawCache* cache) override
    {
        parsedBy = instance;
        parsedCache = cache;
    }
    // Changes what later GetBoundingBox and GetRadius calls return, without touching step or the
    // counters.
    void setBox(const Box3& b, float r)
    {
        box_ = b;
        radius_ = r;
    }

    int step = 0;
    std::vector<int> loads;
    mutable int boxReads = 0;
    Graphics::ModelInstance* parsedBy = nullptr;
    ModelDrawCache* parsedCache = nullptr;

private:
    Box3 box_;
    float radius_;
};

// Installs itself as the global resource manager for its lifetime; models by name.
class FakeResourceManager : public ResourceManagerImpl
{
public:
    // Swaps itself into the global resourcer and puts the previous one back on destruction, so
    // nested instances must end in reverse order of creation.
    FakeResourceManager() : old_(resourcer) { resourcer = this; }
    ~FakeResourceManager() override { resourcer = old_; }
    // Logs every request as "type:name", found or not; the lookup uses the name alone and gives
    // null for a name missing from models. Models are held by raw pointer and never deleted here.
    Resource* getResource(int type, const std::string& name) override
    {
        requests.push_back(std::to_string(type) + ":" + name);
        auto it = models.find(name);
        return it == models.end() ? nullptr : it->second;
    }
    int getFrame() const override { return frame; }

    std::map<std::string, FakeModel*> models;
    std::vector<std::string> requests;
    int frame = 0;

private:
    ResourceManagerImpl* old_;
};

// The manager's side of membership and land-object creation, recorded.
class FakeObjectManager : public viObjectManager
{
public:
    // Takes over the global manager; the destructor clears the global only while it still points
    // here and does not bring back any earlier manager.
    FakeObjectManager() { globalObjectManager = this; }
    ~FakeObjectManager() override
    {
        if (globalObjectManager == this) globalObjectManager = nullptr;
    }
    void addStorage(viObjectStorage*) override {}
    void removeStorage(viObjectStorage*) override {}
    void addCreator(viObjectCreator*) override {}
    void removeCreator(viObjectCreator*) override {}
    void search(viSearch*) override {}
    bool saveScene(const char*, int32_t, const std::vector<ObjectLink>&) override { return false; }
    int32_t loadScene(const char*, int32_t) override { return 0; }
    lLandObject* createObject(const char*, const Position&, int32_t, int32_t) override { return nullptr; }
    int32_t objectId(viObject* o) override { return o ? o->getId() : 0; }
    int32_t findLinks(const ObjectLinkEnd&, viObject**, int32_t, bool) override { return 0; }
    viObject* findObjectAt(const char*, float, float) override { return nullptr; }
    float heightAt(float, float, int32_t, Vector3*) override { return 0.0f; }
    void removeObjects(int32_t) override {}
    void printStatistics() override {}
    viObjectStorage* storageByMask(int32_t) override { return nullptr; }
    // Each call builds a new lLandObject and hands it to the caller; the fake keeps no pointer to
    // it.
    lLandObject* createLandObject(wShape* shape, const Position& placement, int32_t type, int32_t) override
    {
        ++created;
        auto* o = new lLandObject;
        o->init(shape, placement, type, 0);
        return o;
    }
    // Records membership only and answers no storage.
    viObjectStorage* addObject(viObject* o) override
    {
        held.push_back(o);
        ++adds;
        return nullptr;
    }
    // Counts every call, misses included, and drops only the first matching entry, so an object
    // added twice is still held once afterwards.
    bool removeObject(viObject* o) override
    {
        ++removes;
        for (auto it = held.begin(); it != held.end(); ++it)
            if (*it == o)
            {
                held.erase(it);
                return true;
            }
        return false;
    }
    bool holds(const viObject* o) const
    {
        for (const viObject* h : held)
            if (h == o) return true;
        return false;
    }

    std::vector<viObject*> held;
    int adds = 0;
    int removes = 0;
    int created = 0;
};

// Answers a fixed result and remembers the last box it was asked about.
class RecordingVolume : public ClipVolumeBox
{
public:
    // The unit box only satisfies the base constructor; testBox saves the asked box in a mutable
    // field (the method is const) and returns answer, which starts as clipIntersect.
    RecordingVolume() : ClipVolumeBox(0, 0, 0, 1, 1, 1) {}
    ClipResult testBox(float x0, float y0, float z0, float x1, float y1, float z1) const override
    {
        asked = Box3(Vector3(x0, y0, z0), Vector3(x1, y1, z1));
        return answer;
    }
    mutable Box3 asked;
    ClipResult answer = clipIntersect;
};

// Collects debug assertions for its lifetime.
class AssertCapture
{
public:
    // The hook is swapped in for the object's lifetime; reports form a static list shared by every
    // instance and cleared by each new one.
    AssertCapture() : old_(platform::setAssertReportHook(&AssertCapture::hook)) { reports().clear(); }
    ~AssertCapture() { platform::setAssertReportHook(old_); }
    static std::vector<std::string>& reports()
    {
        static std::vector<std::string> r;
        return r;
    }
    // Substring match over the recorded expressions; hook keeps neither file nor line.
    bool saw(const std::string& text) const
    {
        for (const std::string& r : reports())
            if (r.find(text) != std::string::npos) return true;
        return false;
    }

private:
    static void hook(const char*, int, const char* expression) { reports().push_back(expression); }
    platform::AssertReportHook old_;
};

// Corners are taken as given, min first then max, with no reordering.
inline Box3 box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return Box3(Vector3(x0, y0, z0), Vector3(x1, y1, z1));
}
} // namespace worldtest
