// The land-object storage: the objects of mask 9 made in this run, in an in-memory shape tree,
// and one loaded scene (a scene image, or the fallback .csf and .dmf pair), read in place.
#pragma once

#include "image/include/MappedFile.h"
#include "math/Box3.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"
#include "world/Source/Storages/SceneImage.h"
#include "world/Source/viObjectManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct ObjectLink;
struct ObjectLinkEnd;
struct SceneImageHeader;
class SceneImageView;
class DmfView;
class RegLandObjectStorage;
class LandSceneRecords;
namespace misc
{
class ImageArena;
}

// While set, the land-object storage takes and gives up objects without storing them.
extern bool landStorageBypass;
void enableLandStorageBypass();
void disableLandStorageBypass();

class LandObjectStorage : public viObjectStorage
{
public:
    explicit LandObjectStorage(const Box3& world);
    // Takes the loaded scene back from the registry before the image is unmapped.
    ~LandObjectStorage() override;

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

    // Writes the scene image to the name (relative to the current directory) through a temporary
    // file. False when there is no land registry or no name; raises misc::error for a name too
    // long, a shape name longer than 31 characters, an arena overflow or a file that cannot be
    // written, and then an earlier file stays as it was.
    virtual bool saveScene(const char* name, const std::vector<ObjectLink>& links);
    // saveScene for a scene kept as compact records in place of live objects.
    bool saveRecords(const char* name, const LandSceneRecords& records, const std::vector<ObjectLink>& links);
    // Loads "VUDUR\\TERRAIN\\SCENES\\" + name, else the pair "Vudur\\Terrain\\" + name + ".csf" and
    // ".dmf"; false when neither was loaded. The previous scene is given up first, so a failed
    // load leaves no scene. A damaged file raises misc::error naming it, and leaves no scene.
    virtual bool loadScene(const char* name);
    // Writes "Vudur\\Terrain\\" + name + ".dmf" (unless a scene is loaded) and ".csf", with their
    // progress lines on standard output; what saveScene writes when no image could be built.
    // True when both were written.
    bool saveFallbackPair(const char* name);
    // The objects linked to the key in the loaded scene image (the first ends of its incoming
    // links, else the second ends of its outgoing ones); 0 without an image.
    int32_t findLinks(const ObjectLinkEnd& key, viObject** out, int32_t capacity, bool incoming);

    // The loaded tree when initialised with a scene loaded, else null.
    ShapeQuadFileStorage* loadedFileStorage();
    ShapeQuadStorage* memoryStorage() const { return memory_.get(); }
    bool isInitialised() const { return initialised_; }
    bool isSceneLoaded() const { return sceneLoaded_; }
    // The loaded scene image, null when none is loaded (also when the scene came from the pair).
    const SceneImageHeader* sceneImage() const { return imageHeader_; }
    const SceneImageView* sceneImageView() const { return imageView_.get(); }

    // The room a saved scene image may take: sceneImageArenaSize (tests make it small).
    void setImageLimit(int32_t bytes) { imageLimit_ = bytes; }

private:
    // `objects` and `links` only name the scene's size when it does not fit.
    bool saveImage(const char* name, int64_t objects, size_t links,
                   const std::function<SceneImageHeader*(RegLandObjectStorage*, misc::ImageArena&)>& build);
    // Takes the scene back from the registry and the loaded tree, then unmaps it.
    void releaseScene();
    // Keeps the loaded tree and what it reads until the last search walking it has ended, else
    // drops them at once.
    void retireScene(bool withImage);
    // Searches walking the storage now (a handler may start another). A handler that empties the
    // storage or loads a scene meanwhile gives up a loaded tree they may still be reading.
    int walks_ = 0;
    struct Retired
    {
        std::unique_ptr<ShapeQuadFileStorage> loaded;
        std::unique_ptr<misc::MappedFile> image;
        std::unique_ptr<SceneImageView> view;
        std::unique_ptr<DmfView> dmf;
    };
    std::vector<Retired> retired_;
    bool initialised_ = true;
    int32_t imageLimit_ = sceneImageArenaSize;
    Box3 world_;
    bool sceneLoaded_ = false;
    std::unique_ptr<ShapeQuadStorage> memory_;
    std::unique_ptr<ShapeQuadFileStorage> loaded_;
    std::unique_ptr<misc::MappedFile> image_;
    const SceneImageHeader* imageHeader_ = nullptr;
    std::unique_ptr<SceneImageView> imageView_;
    std::unique_ptr<DmfView> dmf_;
};
