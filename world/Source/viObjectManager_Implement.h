// The world object manager: nine storages chosen by type mask, searches over all of them, land
// objects made from shape names and seated on the terrain.
#pragma once

#include "math/Box3.h"
#include "world/Source/viObjectManager.h"
#include "world/Source/viSearch_Implement.h"

#include <cstdint>
#include <vector>

class viObjectManager_Implement : public viObjectManager
{
public:
    // Copies the box and creates the nine storages; createObjectManager then publishes it.
    explicit viObjectManager_Implement(const Box3& world);
    // Clears globalObjectManager first, then deletes the storages (creators are not owned).
    ~viObjectManager_Implement() override;

    void addStorage(viObjectStorage* storage) override;
    void removeStorage(viObjectStorage* storage) override;
    void addCreator(viObjectCreator* creator) override;
    void removeCreator(viObjectCreator* creator) override;
    // Updates the volume with the world rectangle, then asks every storage that meets the mask
    // until the search stops.
    void search(viSearch* search) override;
    // The land-object storage's outcome; false when the front storage is not one.
    bool saveScene(const char* name, int32_t reserved, const std::vector<ObjectLink>& links) override;
    // Always 0.
    int32_t loadScene(const char* name, int32_t reserved) override;
    // Null for an unknown shape name, or while no terrain surface is published.
    lLandObject* createObject(const char* shapeName, const Position& placement, int32_t type, int32_t extra) override;
    int32_t objectId(viObject* object) override;
    int32_t findLinks(const ObjectLinkEnd& key, viObject** out, int32_t capacity, bool incoming) override;
    viObject* findObjectAt(const char* name, float x, float z) override;
    // The highest model surface of the mask's objects above the terrain at (x, z), else the
    // terrain height.
    float heightAt(float x, float z, int32_t mask, Vector3* normal) override;
    void removeObjects(int32_t mask) override;
    void printStatistics() override;
    viObjectStorage* storageByMask(int32_t mask) override;
    lLandObject* createLandObject(wShape* shape, const Position& placement, int32_t type, int32_t extra) override;
    // What createObject does before it makes the object: the shape of the name and the placement
    // seated on the terrain; null when no shape has the name or there is no terrain surface.
    wShape* placeObject(const char* shapeName, const Position& placement, int32_t type, Position& seated);
    // The seating of placeObject for a shape at hand; false when there is no terrain surface.
    bool seatObject(wShape* shape, const Position& placement, int32_t type, Position& seated);
    bool hasCreators() const { return !creators_.empty(); }
    viObjectStorage* addObject(viObject* object) override;
    bool removeObject(viObject* object) override;

    // The number of objects collected into the array (at most capacity).
    int32_t query(ClipVolume* volume, viObject** out, int32_t capacity, int32_t mask);
    // The number of objects the handler accepted.
    int32_t query(ClipVolume* volume, viSearchHandler handler, void* data, int32_t mask);
    // Shorthands over a box, a camera (aspect 4/3) and a segment; 0 at once for mask 0.
    int32_t queryBox(const Vector3& min, const Vector3& max, viObject** out, int32_t capacity, int32_t mask);
    int32_t queryBox(const Vector3& min, const Vector3& max, viSearchHandler handler, void* data, int32_t mask);
    int32_t queryCamera(const Position& camera, float farDistance, float angle, viObject** out, int32_t capacity,
                        int32_t mask);
    int32_t queryCamera(const Position& camera, float farDistance, float angle, viSearchHandler handler, void* data,
                        int32_t mask);
    int32_t querySegment(const Vector3& from, const Vector3& to, viObject** out, int32_t capacity, int32_t mask);
    int32_t querySegment(const Vector3& from, const Vector3& to, viSearchHandler handler, void* data, int32_t mask);

    const std::vector<viObjectStorage*>& storages() const { return storages_; }
    const Box3& worldBox() const { return world_; }

private:
    std::vector<viObjectStorage*> storages_;
    // Raised by every change of the list, so that a search sees what its handlers did to it.
    uint64_t storageChanges_ = 0;
    std::vector<viObjectCreator*> creators_;
    Box3 world_;
    bool warnedNoSurface_ = false;
};

// A new manager over the world box, stored in globalObjectManager.
viObjectManager_Implement* createObjectManager(float minX, float minY, float minZ, float maxX, float maxY,
                                               float maxZ);
