// The land-object storage's trees; the scene image itself is not written or read yet.
#include "world/Source/Storages/LandObjectStorage.h"

#include "common/include/dprintf.h"

#include <cstdio>

bool landStorageBypass = false;

void enableLandStorageBypass()
{
    landStorageBypass = true;
}

void disableLandStorageBypass()
{
    landStorageBypass = false;
}

LandObjectStorage::LandObjectStorage(const Box3& world)
    : viObjectStorage(9), world_(world), memory_(std::make_unique<ShapeQuadStorage>(world, 9)),
      loaded_(std::make_unique<ShapeQuadFileStorage>())
{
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
    if ((mask & 9) != 9) return;
    memory_ = std::make_unique<ShapeQuadStorage>(world_, 9);
    loaded_ = std::make_unique<ShapeQuadFileStorage>();
    initialised_ = false;
    sceneLoaded_ = false;
}

void LandObjectStorage::GetObjects(viSearch* search)
{
    if (!initialised_) return;
    loaded_->GetObjects(search);
    memory_->GetObjects(search);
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
    if (sceneLoaded_)
        loaded_->Report(buffer);
    else
        memory_->Report(buffer);
}

ShapeQuadFileStorage* LandObjectStorage::loadedFileStorage()
{
    return initialised_ && sceneLoaded_ ? loaded_.get() : nullptr;
}

bool LandObjectStorage::saveScene(const char* name, const std::vector<ObjectLink>&)
{
    dprintf("LandObjectStorage: cannot save scene %s: scene images are not supported yet\n", name ? name : "");
    return false;
}

bool LandObjectStorage::loadScene(const char* name)
{
    dprintf("LandObjectStorage: cannot load scene %s: scene images are not supported yet\n", name ? name : "");
    return false;
}

int32_t LandObjectStorage::findLinks(const ObjectLinkEnd&, viObject**, int32_t, bool)
{
    // Links live in the scene image only, and no image is loaded without scene loading.
    return 0;
}
