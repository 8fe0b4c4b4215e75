// The land-object storage: the objects of mask 9 made in this run, in an in-memory shape tree,
// and the tree of one loaded scene, read in place.
#pragma once

#include "image/include/MappedFile.h"
#include "math/Box3.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"
#include "world/Source/viObjectManager.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ObjectLink;
struct ObjectLinkEnd;

// While set, the land-object storage takes and gives up objects without storing them.
extern bool landStorageBypass;
void enableLandStorageBypass();
void disableLandStorageBypass();

class LandObjectStorage : public viObjectStorage
{
public:
    explicit LandObjectStorage(const Box3& world);

    const char* GetName() const override { return "LandObjectStorage"; }
    // False while not initialised.
    bool AddObject(viObject* object) override;
    bool RemoveObject(viObject* object) override;
    // A mask covering 9 empties both trees and leaves the storage uninitialised.
    void RemoveObjects(int32_t mask) override;
    // The loaded scene's tree, then the in-memory tree.
    void GetObjects(viSearch* search) override;
    int32_t GetCount() override;
    void Report(char* buffer) override;

    // Writes the scene; false when it was not written.
    virtual bool saveScene(const char* name, const std::vector<ObjectLink>& links);
    // Loads the scene of that name; false when none was loaded.
    virtual bool loadScene(const char* name);
    // The objects linked to the key in the loaded scene image (the first ends of its incoming
    // links, else the second ends of its outgoing ones); 0 without an image.
    int32_t findLinks(const ObjectLinkEnd& key, viObject** out, int32_t capacity, bool incoming);

    // The loaded tree when initialised with a scene loaded, else null.
    ShapeQuadFileStorage* loadedFileStorage();
    ShapeQuadStorage* memoryStorage() const { return memory_.get(); }
    bool isInitialised() const { return initialised_; }
    bool isSceneLoaded() const { return sceneLoaded_; }
    // The loaded scene image's header, null when none is loaded.
    const void* sceneImage() const { return imageHeader_; }

private:
    bool initialised_ = true;
    Box3 world_;
    bool sceneLoaded_ = false;
    std::unique_ptr<ShapeQuadStorage> memory_;
    std::unique_ptr<ShapeQuadFileStorage> loaded_;
    misc::MappedFile image_;
    const void* imageHeader_ = nullptr;
};
