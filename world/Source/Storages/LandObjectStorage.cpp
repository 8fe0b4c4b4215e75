// The land-object storage: its trees, and the scene it saves and loads.
#include "world/Source/Storages/LandObjectStorage.h"

#include "common/include/dprintf.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandSceneRecords.h"
#include "world/Source/Storages/ObjectLink.h"
#include "world/Source/Storages/SceneFallbackFiles.h"
#include "world/Source/Storages/SceneImage.h"
#include "world/Source/viObject.h"

#include <cstdio>
#include <limits>
#include <string>

namespace
{
// Returns the registry's mask-9 storage only when it is a RegLandObjectStorage; it is null when
// there is no register manager or the storage has another type.
RegLandObjectStorage* registryLandStorage()
{
    return globalRegisterManager ? dynamic_cast<RegLandObjectStorage*>(globalRegisterManager->storageByMask(9)) : nullptr;
}

// An id of a scene file as the registry takes it; the registry keeps it inside its own range.
uint32_t registryId(int64_t id)
{
    // This clamps into the uint32_t range rather than wrapping: -5 becomes 0, and 5000000000
    // becomes 4294967295.
    if (id < 0) return 0;
    if (id > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(id);
}
} // namespace

// While this is set, AddObject and RemoveObject report success without touching the in-memory
// tree. The initialised_ check still comes first, so an uninitialised storage still refuses them.
bool landStorageBypass = false;

void enableLandStorageBypass()
{
    landStorageBypass = true;
}

void disableLandStorageBypass()
{
    landStorageBypass = false;
}

// The storage base and the in-memory tree both use mask 9, the same mask RemoveObjects tests. The
// file tree and the mapped image start empty until loadScene fills them.
LandObjectStorage::LandObjectStorage(const Box3& world)
    : viObjectStorage(9), world_(world), memory_(std::make_unique<ShapeQuadStorage>(world, 9)),
      loaded_(std::make_unique<ShapeQuadFileStorage>()), image_(std::make_unique<misc::MappedFile>())
{
}

LandObjectStorage::~LandObjectStorage()
{
    // releaseScene first detaches the registry from this storage's own view or dmf, so the
    // registry is not left pointing into a closed mapping.
    releaseScene();
}

bool LandObjectStorage::AddObject(viObject* object)
{
    if (!initialised_) return false;
    if (landStorageBypass) return true;
    return memory_->AddObject(object);
}

bool LandObjectStorage::RemoveObject(viObject* object)
{
    if (!initialised_) return false;
    if (landStorageBypass) return true;
    return memory_->RemoveObject(object);
}

void LandObjectStorage::RemoveObjects(int32_t mask)
{
    // Both bits of 9 must be present: masks 1 and 8 return at once, while 9 and 15 empty the
    // storage.
    if ((mask & 9) != 9) return;
    // In place: a search handler may empty the storage while the walk is in the tree.
    memory_->RemoveObjects(9);
    // Passing false replaces the loaded tree but keeps the mapped image, its views and the
    // registry's attachment to them. Clearing initialised_ makes later calls do nothing until a
    // scene is loaded again.
    retireScene(false);
    initialised_ = false;
    sceneLoaded_ = false;
}

void LandObjectStorage::GetObjects(viSearch* search)
{
    if (!initialised_) return;
    // This guard counts nested searches in walks_. When the outermost search ends, even by an
    // exception, it frees what retireScene kept alive for the walk.
    struct Walking
    {
        LandObjectStorage& s;
        explicit Walking(LandObjectStorage& x) : s(x) { ++s.walks_; }
        ~Walking()
        {
            if (--s.walks_ == 0) s.retired_.clear();
        }
    } walking(*this);
    // The loaded scene's tree is offered before the in-memory tree.
    loaded_->GetObjects(search);
    memory_->GetObjects(search);
}

void LandObjectStorage::retireScene(bool withImage)
{
    // With no walk running, the old tree is destroyed at once. withImage also drops the views
    // before closing the mapping they read.
    if (walks_ == 0)
    {
        loaded_ = std::make_unique<ShapeQuadFileStorage>();
        if (!withImage) return;
        imageView_.reset();
        dmf_.reset();
        image_->close();
        return;
    }
    // During a walk, the old tree is moved into retired_ so the walk keeps reading valid memory.
    // With withImage, the image, view and dmf move there too. Fresh empty ones replace them at
    // once.
    Retired r;
    r.loaded = std::move(loaded_);
    loaded_ = std::make_unique<ShapeQuadFileStorage>();
    if (withImage)
    {
        r.image = std::move(image_);
        r.view = std::move(imageView_);
        r.dmf = std::move(dmf_);
        image_ = std::make_unique<misc::MappedFile>();
    }
    retired_.push_back(std::move(r));
}

int32_t LandObjectStorage::GetCount()
{
    if (!initialised_) return 0;
    return loaded_->GetCount() + memory_->GetCount();
}

void LandObjectStorage::Report(char* buffer)
{
    if (!initialised_)
    {
        std::sprintf(buffer, "LandObjectStorage is not initialized\n");
        return;
    }
    // Only one tree is described: the loaded one when a scene is loaded, else the in-memory one.
    if (sceneLoaded_)
        loaded_->Report(buffer);
    else
        memory_->Report(buffer);
}

ShapeQuadFileStorage* LandObjectStorage::loadedFileStorage()
{
    return initialised_ && sceneLoaded_ ? loaded_.get() : nullptr;
}

void LandObjectStorage::releaseScene()
{
    if (RegLandObjectStorage* land = registryLandStorage())
    {
        const LandSceneSource* held = land->scene();
        // The registry is detached only when it holds this storage's view or dmf; a scene attached
        // by anything else is left alone.
        if (held && (held == imageView_.get() || held == dmf_.get())) land->attachScene(nullptr, 0, 0);
    }
    retireScene(true);
    // imageHeader_ pointed into the mapping that retireScene closed or handed to retired_, so it
    // is cleared here.
    imageHeader_ = nullptr;
    sceneLoaded_ = false;
}

bool LandObjectStorage::saveScene(const char* name, const std::vector<ObjectLink>& links)
{
    // The object count and links.size() are used only in the overflow message. The image itself is
    // built from the in-memory tree over the registry's id range.
    return saveImage(name, memory_->GetCount(), links.size(), [&](RegLandObjectStorage* land, misc::ImageArena& arena) {
        return buildSceneImage(globalRegisterManager, *memory_, links, land->firstId(), land->lastId(), arena);
    });
}

bool LandObjectStorage::saveRecords(const char* name, const LandSceneRecords& records,
                                    const std::vector<ObjectLink>& links)
{
    return saveImage(name, records.count(), links.size(), [&](RegLandObjectStorage* land, misc::ImageArena& arena) {
        return records.build(links, land->lastId(), arena);
    });
}

bool LandObjectStorage::saveImage(
    const char* name, int64_t objects, size_t links,
    const std::function<SceneImageHeader*(RegLandObjectStorage*, misc::ImageArena&)>& build)
{
    RegLandObjectStorage* land = registryLandStorage();
    if (!land)
    {
        dprintf("LandObjectStorage: scene %s not saved: there is no land-object registry\n", name ? name : "");
        return false;
    }
    if (!name || !*name)
    {
        dprintf("LandObjectStorage: scene not saved: it has no file name\n");
        return false;
    }
    // open and writeFile failures are rethrown with the scene name in the message. The arena is
    // bounded by imageLimit_.
    misc::ImageArena arena(1);
    try
    {
        arena.open(name, imageLimit_);
    }
    catch (const misc::error& e)
    {
        // Raised as a failed write is, so that the caller's one line names the file and the reason.
        throw misc::error::whole("Scene %s not written: %s", name, e.message());
    }
    // An error leaving the builder drops the arena unwritten.
    SceneImageHeader* built = nullptr;
    try
    {
        built = build(land, arena);
    }
    catch (const misc::error&)
    {
        // A builder error other than an arena overflow passes through unchanged. An overflow is
        // rethrown with the file, the object and link counts, and the limit.
        if (!arena.overflowed()) throw;
        throw misc::error::whole("Scene %s not saved: its %lld objects and %zu links need more than the %d bytes "
                                 "one scene image holds",
                                 name, static_cast<long long>(objects), links, imageLimit_);
    }
    // A builder that returns null yields no image. The arena is dropped, and the .csf/.dmf pair is
    // written instead; its result is returned.
    if (!built)
    {
        arena.release();
        return saveFallbackPair(name);
    }
    try
    {
        arena.writeFile();
    }
    catch (const misc::error& e)
    {
        throw misc::error::whole("Scene %s not written: %s", name, e.message());
    }
    return true;
}

bool LandObjectStorage::saveFallbackPair(const char* name)
{
    RegLandObjectStorage* land = registryLandStorage();
    if (!land || !name) return false;
    const std::string base = std::string("Vudur\\Terrain\\") + name;
    const uint32_t stamp[2] = {0, 0};
    std::printf("Save objects.dmf...\n");
    // A loaded scene's objects are not all in memory, so its .dmf is not written over.
    bool written = !land->sceneLoaded() && writeDmf(globalRegisterManager, land->firstId(), land->nextId(), stamp,
                                                    (base + ".dmf").c_str());
    std::printf("Ok\n");
    std::printf("Save %d objects to objectstorage.csf...\n", memory_->GetCount());
    written = writeCsf(*memory_, stamp, (base + ".csf").c_str()) && written;
    std::printf("Ok\n");
    std::fflush(stdout);
    return written;
}

bool LandObjectStorage::loadScene(const char* name)
{
    RegLandObjectStorage* land = registryLandStorage();
    if (!land) return false;
    // The registry and the loaded tree give up the old image before it is unmapped.
    releaseScene();
    const std::string scene = name ? name : "";
    try
    {
        // A null name becomes an empty scene name. The image is looked up under the SCENES folder,
        // while the fallback pair sits one level up.
        if (const SceneImageHeader* header = openSceneImage(("VUDUR\\TERRAIN\\SCENES\\" + scene).c_str(), *image_))
        {
            imageView_ = std::make_unique<SceneImageView>(*image_, header, world_);
            loaded_->attachSceneImage(image_->data(), image_->size(), image_->fileName().c_str());
            imageHeader_ = header;
            // The registry gets the scene's id range clamped by registryId.
            land->attachScene(imageView_.get(), registryId(header->firstId.get()), registryId(header->endId.get()));
            initialised_ = true;
            sceneLoaded_ = true;
            return true;
        }
        // An empty image counts as missing all the same: the pair is tried.
        dprintf(image_->openedEmpty() ? "Error: scene file %s is empty\n" : "Error: scene file %s not found\n",
                scene.c_str());
        const std::string base = "Vudur\\Terrain\\" + scene;
        const uint32_t stamp[2] = {0, 0};
        // The .csf result is not checked. Whether the fallback load succeeds depends only on the
        // .dmf opening.
        loaded_->openCsf((base + ".csf").c_str(), stamp);
        auto dmf = std::make_unique<DmfView>();
        if (dmf->open((base + ".dmf").c_str(), world_))
        {
            dmf_ = std::move(dmf);
            land->attachScene(dmf_.get(), registryId(dmf_->firstId()), registryId(dmf_->endId()));
            initialised_ = true;
            sceneLoaded_ = true;
            return true;
        }
    }
    catch (...)
    {
        // An exception from any step undoes a partial load (the registry attachment, the loaded
        // tree and the mapping) before it propagates.
        releaseScene();
        throw;
    }
    // Neither an image nor a .dmf opened, so the same cleanup runs and false is returned.
    releaseScene();
    return false;
}

int32_t LandObjectStorage::findLinks(const ObjectLinkEnd& key, viObject** out, int32_t capacity, bool incoming)
{
    // Only an image scene carries link data; a .dmf fallback or an empty output buffer yields 0.
    if (!imageView_ || !out || capacity <= 0 || !globalRegisterManager) return 0;
    const SceneImageEntry* entry = imageView_->findSceneEntry(key);
    if (!entry) return 0;
    const auto& ends = incoming ? entry->incoming : entry->outgoing;
    int32_t written = 0;
    // The loop stops at capacity. Ends whose kind is not 0, and ids the registry does not resolve
    // to a viObject, are skipped, so the count can fall below both.
    for (int32_t i = 0, n = ends.size(); i < n && written < capacity; ++i)
    {
        const SceneImageEntry* end = ends[i].get();
        if (end->kind.get() != 0) continue;
        if (auto* o = dynamic_cast<viObject*>(globalRegisterManager->getObject(end->id.get()))) out[written++] = o;
    }
    return written;
}
