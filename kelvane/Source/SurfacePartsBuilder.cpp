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
#include "world/Source/LandObjects/wShape.h"
#include "world/Source/viObjectManager.h"
#include "world/Source/viSearch_Implement.h"

#include <vector>

namespace kelvane
{
namespace
{
// Every object the search streams is kept, however many stand in the square.
bool collect(viObject* object, viSearch*, void* data)
{
    static_cast<std::vector<viObject*>*>(data)->push_back(object);
    return true;
}

lFootprintObject footprintOf(viObject* object)
{
    lFootprintObject f;
    auto* land = dynamic_cast<lLandObject*>(object);
    wShape* shape = land ? land->GetShape() : nullptr;
    if (!shape) return f;
    f.drawOnMap = shape->drawonmap;
    f.hasUserName = shape->hasUserName;
    f.vis = shape->vis;
    f.userName = shape->username;
    // Models are loaded only for the objects that are drawn.
    if (!footprintQualifies(f)) return f;
    if (Graphics::Model* model = land->GetModel())
    {
        f.hasModel = true;
        f.modelBox = model->GetBoundingBox();
        f.placement = *land->GetPosition();
    }
    return f;
}
} // namespace

bool BuildSurfaceParts(viObjectManager* manager, const char* sceneFile, const char* supFile)
{
    manager->loadScene(sceneFile, 0);
    lTerraDispatch* dispatch = getTerraDispatch();
    const lSquaresFile* squares = dispatch ? dispatch->getSquaresFile() : nullptr;
    if (!squares)
    {
        dprintf("Error: no terrain surface (\"landfile2\") to take the squares from; %s not written\n", supFile);
        return false;
    }
    std::vector<viObject*> objects;
    auto query = [&](SquareKey, const Box3& box, std::vector<lFootprintObject>& found) {
        ClipVolumeBox volume(box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
        objects.clear();
        viSearch_Implement search(&volume, collect, &objects, nullptr, 0, 0xffff);
        manager->search(&search);
        found.reserve(objects.size());
        for (viObject* object : objects) found.push_back(footprintOf(object));
    };
    buildSurfacePartsFile(squares->getMinKey(), squares->getMaxKey(), query, supFile);
    return true;
}
} // namespace kelvane
