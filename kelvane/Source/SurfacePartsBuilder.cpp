// The surface-parts mode: objects found per square through the world object manager, their shape
// tests and model boxes handed to the landscape's footprint builder.
#include "kelvane/Source/SurfacePartsBuilder.h"

#include "Pendrel/Source/Modeler/Model.h"
#include "common/include/dprintf.h"
#include "landscape/include/lSquaresFile.h"
#include "landscape/include/lSurfaceFootprints.h"
#include "landscape/include/lTerraDispatch.h"
#include "math/ClipVolume.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/LandObjects/wShape.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/SceneImage.h"
#include "world/Source/viObjectManager.h"
#include "world/Source/viObjectManager_Implement.h"
#include "world/Source/viSearch_Implement.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvane
{
namespace
{
constexpr int32_t kLandMask = 9;

// Every object the search streams is kept, however many stand in the square.
bool collect(viObject* object, viSearch*, void* data)
{
    static_cast<std::vector<viObject*>*>(data)->push_back(object);
    return true;
}

lFootprintObject footprintOf(wShape* shape, Graphics::Model* model, const Matrix4& placement)
{
    lFootprintObject f;
    if (!shape) return f;
    f.drawOnMap = shape->drawonmap;
    f.hasUserName = shape->hasUserName;
    f.vis = shape->vis;
    f.userName = shape->username;
    // Models are loaded only for the objects that are drawn.
    if (!footprintQualifies(f)) return f;
    // A model whose file failed to load answers a zero box: it leaves no footprint.
    if (model && model->GetMaxStep() > 0)
    {
        f.hasModel = true;
        f.modelBox = model->GetBoundingBox();
        f.placement = placement;
    }
    return f;
}

lFootprintObject footprintOf(viObject* object)
{
    auto* land = dynamic_cast<lLandObject*>(object);
    wShape* shape = land ? land->GetShape() : nullptr;
    if (!shape) return lFootprintObject();
    lFootprintObject f = footprintOf(shape, nullptr, Matrix4());
    if (!footprintQualifies(f)) return f;
    return footprintOf(shape, land->GetModel(), *land->GetPosition());
}

// The objects of a loaded scene image read from their records, where nothing but the image can
// answer a search: each object the search would bring to life, offered, tested and taken as the
// search takes it, without making it.
class ImageObjects
{
public:
    // Null unless the manager holds a loaded scene image and no object at all.
    static std::unique_ptr<ImageObjects> of(viObjectManager* manager)
    {
        auto* own = dynamic_cast<viObjectManager_Implement*>(manager);
        if (!own || own->hasCreators() || !globalRegisterManager || own->storages().empty()) return nullptr;
        auto* land = dynamic_cast<LandObjectStorage*>(own->storages().front());
        auto* ids = dynamic_cast<RegLandObjectStorage*>(globalRegisterManager->storageByMask(kLandMask));
        if (!land || !land->sceneImageView() || !land->loadedFileStorage() || !ids || !ids->sceneLoaded() ||
            ids->scene() != land->sceneImageView() || ids->GetCount() != 0 || land->memoryStorage()->GetCount() != 0)
            return nullptr;
        for (size_t i = 1; i < own->storages().size(); ++i)
            if (own->storages()[i]->GetCount() != 0) return nullptr;
        return std::unique_ptr<ImageObjects>(new ImageObjects(own, land, ids));
    }

    // The footprints of every object the volume meets, in the order the search takes them.
    void query(ClipVolumeBox& volume, std::vector<lFootprintObject>& found)
    {
        const Box3& world = manager_->worldBox();
        volume.update(static_cast<int32_t>(world.min.x), static_cast<int32_t>(world.min.z),
                      static_cast<int32_t>(world.max.x), static_cast<int32_t>(world.max.z), 2);
        ++serial_;
        volume_ = &volume;
        found_ = &found;
        undrawn_ = false;
        land_->loadedFileStorage()->GetObjectsFiltered(&volume, offer, this);
        // Objects that leave no footprint count only as being there: one entry stands for them.
        if (undrawn_) found.push_back(lFootprintObject());
    }

private:
    ImageObjects(viObjectManager_Implement* manager, LandObjectStorage* land, RegLandObjectStorage* ids)
        : manager_(manager), land_(land), ids_(ids), view_(land->sceneImageView())
    {
    }

    static bool offer(int32_t id, void* self)
    {
        static_cast<ImageObjects*>(self)->take(static_cast<uint32_t>(id));
        return false;
    }

    void take(uint32_t id)
    {
        // As the registry's lookup: an id it does not hold or cannot give is no object.
        if (!ids_->contains(id) || id >= ids_->lastId()) return;
        const SceneShapeName* name = nullptr;
        const SceneObjectRecord* record = view_->sceneImageObjectById(id, &name);
        if (!record || !name) return;
        // Records of one shape share their name record: it is looked up once for a run of them.
        if (name != lastName_)
        {
            lastName_ = name;
            const std::string text = SceneImageView::nameText(*name);
            lastShape_ = text.empty() ? nullptr : getShapeByName(text.c_str());
            lastDrawn_ = lastShape_ && footprintQualifies(footprintOf(lastShape_, nullptr, Matrix4()));
        }
        wShape* shape = lastShape_;
        if (!shape) return;
        placement_ = record->position.get();
        // Each object once a search.
        const size_t slot = id - ids_->firstId();
        if (slot >= seen_.size()) seen_.resize(slot + 1, 0);
        if (seen_[slot] == serial_) return;
        seen_[slot] = serial_;
        const Box3 box = lLandObject::initialWorldBox(shape, placement_);
        if (volume_->testBox(box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z) == clipOutside) return;
        if (!lastDrawn_)
        {
            undrawn_ = true;
            return;
        }
        Graphics::Model* model = shape->life != 0 ? shape->getModel() : nullptr;
        found_->push_back(footprintOf(shape, model, placement_.toMatrix4()));
    }

    viObjectManager_Implement* manager_;
    LandObjectStorage* land_;
    RegLandObjectStorage* ids_;
    const SceneImageView* view_;
    std::vector<uint32_t> seen_;
    uint32_t serial_ = 0;
    ClipVolume* volume_ = nullptr;
    std::vector<lFootprintObject>* found_ = nullptr;
    const SceneShapeName* lastName_ = nullptr;
    wShape* lastShape_ = nullptr;
    bool lastDrawn_ = false;
    bool undrawn_ = false;
    Position placement_;
};
} // namespace

SurfacePartsResult BuildSurfaceParts(viObjectManager* manager, const char* sceneFile, const char* supFile, bool loaded)
{
    if (!loaded) manager->loadScene(sceneFile, 0);
    lTerraDispatch* dispatch = getTerraDispatch();
    const lSquaresFile* squares = dispatch ? dispatch->getSquaresFile() : nullptr;
    if (!squares)
    {
        dprintf("Error: no terrain surface (\"landfile2\") to take the squares from; %s not written\n", supFile);
        return SurfacePartsResult::NoTerrain;
    }
    std::vector<viObject*> objects;
    std::unique_ptr<ImageObjects> image = ImageObjects::of(manager);
    auto query = [&](SquareKey, const Box3& box, std::vector<lFootprintObject>& found) {
        ClipVolumeBox volume(box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
        if (image)
        {
            image->query(volume, found);
            return;
        }
        objects.clear();
        viSearch_Implement search(&volume, collect, &objects, nullptr, 0, 0xffff);
        manager->search(&search);
        found.reserve(objects.size());
        for (viObject* object : objects) found.push_back(footprintOf(object));
    };
    if (buildSurfacePartsFile(squares->getMinKey(), squares->getMaxKey(), query, supFile))
        return SurfacePartsResult::Written;
    dprintf("\nNo object of %s makes a footprint; %s is not written\n", sceneFile, supFile);
    return SurfacePartsResult::NothingToWrite;
}
} // namespace kelvane
