// Test doubles for the tool's unit tests: an object manager that makes land objects without
// shapes, and fixture files written into a temporary folder.
#pragma once

#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viObjectManager.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvanetest
{
// Creates land objects of any shape but those in `missing`; finds objects by origin.
class FakeObjectManager : public viObjectManager
{
public:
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
    lLandObject* createObject(const char* name, const Position& placement, int32_t type, int32_t) override
    {
        ++createCalls;
        if (missing.count(name)) return nullptr;
        auto* o = new lLandObject;
        o->init(nullptr, placement, type, 0);
        return o;
    }
    int32_t objectId(viObject* o) override { return o ? o->getId() : 0; }
    int32_t findLinks(const ObjectLinkEnd&, viObject**, int32_t, bool) override { return 0; }
    viObject* findObjectAt(const char*, float x, float z) override
    {
        for (auto& [where, object] : standing)
            if ((where.first - x) * (where.first - x) + (where.second - z) * (where.second - z) <= 1.0f) return object;
        return nullptr;
    }
    float heightAt(float, float, int32_t, Vector3*) override { return 0.0f; }
    void removeObjects(int32_t) override {}
    void printStatistics() override {}
    viObjectStorage* storageByMask(int32_t) override { return nullptr; }
    lLandObject* createLandObject(wShape*, const Position&, int32_t, int32_t) override { return nullptr; }
    viObjectStorage* addObject(viObject*) override { return nullptr; }
    bool removeObject(viObject*) override { return false; }

    std::set<std::string> missing;
    std::vector<std::pair<std::pair<float, float>, viObject*>> standing;
    int createCalls = 0;
};

// A registry for the test's lifetime; deleting it deletes the land objects it holds.
class ScopedRegistry
{
public:
    ScopedRegistry() { createRegisterManager(); }
    ~ScopedRegistry()
    {
        if (globalRegisterManager) globalRegisterManager->deleteThis();
        globalRegisterManager = nullptr;
    }
};
} // namespace kelvanetest
