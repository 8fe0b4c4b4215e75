// The world object manager.
#include "world/Source/viObjectManager_Implement.h"

#include "Pendrel/Source/Modeler/Model.h"
#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Modeler/ModelIntersection.h"
#include "common/include/dprintf.h"
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurface.h"
#include "math/ClipVolume.h"
#include "world/Source/GroundPlacement.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/LandObjects/wShape.h"
#include "world/Source/MovingObjects/MovingObjectStorage.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/LinearStorage.h"
#include "world/Source/viObject.h"

#include <algorithm>
#include <iterator>
#include <string>

viObjectManager_Implement::viObjectManager_Implement(const Box3& world) : world_(world)
{
    // The order decides which storage owns what. addObject, removeObject and storageByMask take
    // the first storage whose mask meets the type. saveScene, loadScene, findLinks and
    // findObjectAt reach the land-object storage only as the front of the list, so it must stay
    // first.
    addStorage(new LandObjectStorage(world_));
    addStorage(new ShapeQuadStorage(world_, 0x6));
    addStorage(new MovingObjectStorage(world_, 0x20));
    addStorage(new LinearStorage(0x10));
    addStorage(new LinearStorage(0x80));
    addStorage(new LinearStorage(0x800));
    addStorage(new LinearStorage(0x200));
    addStorage(new MovingObjectStorage(world_, 0x3000));
    addStorage(new MovingObjectStorage(world_, 0x20000));
}

viObjectManager_Implement::~viObjectManager_Implement()
{
    // Cleared only when it points here, so deleting a manager that was never published leaves the
    // published one in place.
    if (globalObjectManager == this) globalObjectManager = nullptr;
    // Listed storages are owned and deleted here; one taken out by removeStorage is no longer
    // deleted by the manager.
    for (viObjectStorage* s : storages_)
        s->deleteThis();
    storages_.clear();
    creators_.clear();
}

viObjectManager_Implement* createObjectManager(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
{
    // Any manager already published is replaced without being deleted.
    auto* m = new viObjectManager_Implement(Box3(Vector3(minX, minY, minZ), Vector3(maxX, maxY, maxZ)));
    globalObjectManager = m;
    return m;
}

void viObjectManager_Implement::addStorage(viObjectStorage* storage)
{
    // A null storage is ignored. The counter moves so that a search already walking its copy of
    // the list checks each storage it still has to ask.
    if (!storage) return;
    storages_.push_back(storage);
    ++storageChanges_;
}

void viObjectManager_Implement::removeStorage(viObjectStorage* storage)
{
    // Erases every listing of the storage without deleting it; the counter moves even when it was
    // not listed.
    storages_.erase(std::remove(storages_.begin(), storages_.end(), storage), storages_.end());
    ++storageChanges_;
}

void viObjectManager_Implement::addCreator(viObjectCreator* creator)
{
    // Duplicates are kept; createLandObject asks creators in the order they were added.
    creators_.push_back(creator);
}

void viObjectManager_Implement::removeCreator(viObjectCreator* creator)
{
    // Only the first listing is removed.
    auto it = std::find(creators_.begin(), creators_.end(), creator);
    if (it != creators_.end()) creators_.erase(it);
}

void viObjectManager_Implement::search(viSearch* search)
{
    if (!search) return;
    // The world box's x and z bounds, truncated to integers, go to the volume before any storage
    // reads it.
    if (ClipVolume* v = search->getVolume())
        v->update(static_cast<int32_t>(world_.min.x), static_cast<int32_t>(world_.min.z),
                  static_cast<int32_t>(world_.max.x), static_cast<int32_t>(world_.max.z), 2);
    // Only searches of this implementation can end the walk between storages; any other search is
    // handed to every storage that meets its mask.
    auto* own = dynamic_cast<viSearch_Implement*>(search);
    const int32_t mask = search->getTypeMask();
    // Over a copy of the list: a handler may add or remove a storage. One removed meanwhile is
    // not searched.
    viObjectStorage* few[16];
    std::vector<viObjectStorage*> many;
    viObjectStorage** list = few;
    const size_t n = storages_.size();
    // Up to 16 storages are copied onto the stack; more go into a heap vector.
    if (n > std::size(few))
    {
        many = storages_;
        list = many.data();
    }
    else
        std::copy(storages_.begin(), storages_.end(), few);
    const uint64_t listed = storageChanges_;
    for (size_t i = 0; i < n; ++i)
    {
        viObjectStorage* s = list[i];
        // The lookup runs only once the list has changed since the copy. A storage added meanwhile
        // lies past n and is not asked, and one removed and added back is still asked.
        if (storageChanges_ != listed && std::find(storages_.begin(), storages_.end(), s) == storages_.end()) continue;
        if (!s->meets(mask)) continue;
        s->GetObjects(search);
        if (own && own->isStopped()) return;
    }
}

namespace
{
LandObjectStorage* frontLandStorage(const std::vector<viObjectStorage*>& storages)
{
    // Null when there are no storages or the front one is not a land-object storage.
    return storages.empty() ? nullptr : dynamic_cast<LandObjectStorage*>(storages.front());
}
} // namespace

bool viObjectManager_Implement::saveScene(const char* name, int32_t, const std::vector<ObjectLink>& links)
{
    LandObjectStorage* land = frontLandStorage(storages_);
    // The storage's own outcome, so that a scene that was not written is not reported as saved.
    return land ? land->saveScene(name, links) : false;
}

int32_t viObjectManager_Implement::loadScene(const char* name, int32_t)
{
    // The storage's own load outcome is not passed on.
    if (LandObjectStorage* land = frontLandStorage(storages_)) land->loadScene(name);
    return 0;
}

lLandObject* viObjectManager_Implement::createObject(const char* shapeName, const Position& placement, int32_t type,
                                                     int32_t extra)
{
    Position seated;
    wShape* shape = placeObject(shapeName, placement, type, seated);
    // The object is made at the seated placement, not the one given.
    return shape ? createLandObject(shape, seated, type, extra) : nullptr;
}

wShape* viObjectManager_Implement::placeObject(const char* shapeName, const Position& placement, int32_t type,
                                               Position& seated)
{
    wShape* shape = getShapeByName(shapeName);
    return shape && seatObject(shape, placement, type, seated) ? shape : nullptr;
}

bool viObjectManager_Implement::seatObject(wShape* shape, const Position& placement, int32_t type, Position& seated)
{
    landscape::lSurface* surface = getLandSurface();
    if (!surface)
    {
        // The warning is printed once per manager; every later call fails without a message.
        if (!warnedNoSurface_) dprintf("ObjectManager: no terrain surface, objects cannot be placed\n");
        warnedNoSurface_ = true;
        return false;
    }
    // Without a model the shape is seated as a flat 20 by 20 square around its origin.
    Box3 box(Vector3(-10.0f, 0.0f, -10.0f), Vector3(10.0f, 0.0f, 10.0f));
    if (Graphics::Model* model = shape->getModel()) box = model->GetBoundingBox();
    const float x = placement.origin.x, z = placement.origin.z;
    Vector3 a, b, c, normal(0.0f, 1.0f, 0.0f);
    // Only tilting and fitting read the ground's normal; the other modes need no triangle lookup.
    if (shape->positioning == positioningByNormal || shape->positioning == positioningByXZ)
        surface->getTriangleAt(x, z, a, b, c, normal);
    float height = surface->getHeight(x, z);
    // With type bit 2 set, the height and normal both come from heightAt over mask-1 objects; any
    // normal read from the triangle above is always replaced.
    if (type & 2) height = heightAt(x, z, 1, &normal);
    // Only what applyPositioning changes differs from the given placement.
    seated = placement;
    applyPositioning(shape->positioning, seated, normal, height, box);
    return true;
}

lLandObject* viObjectManager_Implement::createLandObject(wShape* shape, const Position& placement, int32_t type,
                                                         int32_t extra)
{
    // The first creator that makes the object wins; the manager's own lLandObject is the fallback
    // when none does.
    for (viObjectCreator* c : creators_)
        if (lLandObject* o = c->create(shape, placement, type, extra)) return o;
    auto* o = new lLandObject;
    o->init(shape, placement, type, extra);
    return o;
}

int32_t viObjectManager_Implement::objectId(viObject* object)
{
    return object ? object->getId() : 0;
}

int32_t viObjectManager_Implement::findLinks(const ObjectLinkEnd& key, viObject** out, int32_t capacity, bool incoming)
{
    LandObjectStorage* land = frontLandStorage(storages_);
    // 0 without a land-object storage at the front.
    return land ? land->findLinks(key, out, capacity, incoming) : 0;
}

viObject* viObjectManager_Implement::findObjectAt(const char*, float x, float z)
{
    LandObjectStorage* land = frontLandStorage(storages_);
    // The name is not read. The land-object storage is walked directly, so the world rectangle is
    // not applied to the search's volume and no other storage is asked.
    if (!land) return nullptr;
    viSearch_SingleObject search(x, z);
    land->GetObjects(&search);
    return search.found();
}

namespace
{
// State carried through raiseToModel: the column's x and z, and the height and normal found so
// far, starting from the terrain.
struct HeightProbe
{
    float x, z;
    float height;
    Vector3 normal;
};

bool raiseToModel(viObject* object, viSearch*, void* data)
{
    auto* probe = static_cast<HeightProbe*>(data);
    auto* instance = dynamic_cast<Graphics::ModelInstance*>(object);
    // Objects without a model instance are passed over; every path returns true so the search goes
    // on to the next object.
    if (!instance) return true;
    // The segment runs down from 10000 to the height found so far, so a later object is only
    // probed above it and the probe keeps climbing.
    const Vector3 from(probe->x, 10000.0f, probe->z);
    const Vector3 to(probe->x, probe->height, probe->z);
    std::string part;
    float f = 2.0f;
    Vector3 n;
    if (Graphics::IntersectSegment(instance, from, to, part, &f, &n))
    {
        // f is the hit's fraction along from..to, so f = 0 gives 10000 and f = 1 keeps the current
        // height: with height 50 and f 0.25 the probe moves to 0.75 * 10000 + 0.25 * 50 = 7512.5.
        probe->height = (1.0f - f) * 10000.0f + f * probe->height;
        // The hit normal is the model's; callers seat objects on it in the world.
        const Matrix4* placed = instance->GetPosition();
        probe->normal = placed ? n.rotateBy(placed->rot).normalizedSafe() : n;
    }
    return true;
}
} // namespace

float viObjectManager_Implement::heightAt(float x, float z, int32_t mask, Vector3* normal)
{
    lPointOnSurface point;
    point.SetXZ(x, z);
    // Starts at the terrain's height and normal; with no object hit, or mask 0, they are what the
    // caller gets.
    HeightProbe probe{x, z, point.GetHeight(), point.GetNormal()};
    // The box is the vertical column from the terrain up to 10000, so only objects whose volume
    // meets that column are probed.
    queryBox(Vector3(x, probe.height, z), Vector3(x, 10000.0f, z), &raiseToModel, &probe, mask);
    if (normal) *normal = probe.normal;
    return probe.height;
}

void viObjectManager_Implement::removeObjects(int32_t mask)
{
    for (viObjectStorage* s : storages_)
        if (s->meets(mask)) s->RemoveObjects(mask & s->getTypeMask());
}

void viObjectManager_Implement::printStatistics()
{
    int32_t total = 0;
    for (viObjectStorage* s : storages_)
        total += s->GetCount();
    dprintf("ObjectManager: total=%d\n", total);
}

viObjectStorage* viObjectManager_Implement::storageByMask(int32_t mask)
{
    for (viObjectStorage* s : storages_)
        if (s && s->meets(mask)) return s;
    return nullptr;
}

viObjectStorage* viObjectManager_Implement::addObject(viObject* object)
{
    if (!object) return nullptr;
    for (viObjectStorage* s : storages_)
        if (s->meets(object->getType()) && s->AddObject(object)) return s;
    return nullptr;
}

bool viObjectManager_Implement::removeObject(viObject* object)
{
    if (!object) return false;
    for (viObjectStorage* s : storages_)
        if (s->meets(object->getType())) return s->RemoveObject(object);
    return false;
}

int32_t viObjectManager_Implement::query(ClipVolume* volume, viObject** out, int32_t capacity, int32_t mask)
{
    // The search lives on the stack, so it holds its serial and stays among the live searches only
    // for the length of this call.
    viSearch_Implement s(volume, nullptr, nullptr, out, capacity, mask);
    search(&s);
    return s.getCount();
}

int32_t viObjectManager_Implement::query(ClipVolume* volume, viSearchHandler handler, void* data, int32_t mask)
{
    // No item array: only the handler sees the objects.
    viSearch_Implement s(volume, handler, data, nullptr, 0, mask);
    search(&s);
    return s.getCount();
}

int32_t viObjectManager_Implement::queryBox(const Vector3& min, const Vector3& max, viObject** out, int32_t capacity,
                                            int32_t mask)
{
    if (mask == 0) return 0;
    ClipVolumeBox v(min.x, min.y, min.z, max.x, max.y, max.z);
    return query(&v, out, capacity, mask);
}

int32_t viObjectManager_Implement::queryBox(const Vector3& min, const Vector3& max, viSearchHandler handler,
                                            void* data, int32_t mask)
{
    if (mask == 0) return 0;
    ClipVolumeBox v(min.x, min.y, min.z, max.x, max.y, max.z);
    return query(&v, handler, data, mask);
}

int32_t viObjectManager_Implement::queryCamera(const Position& camera, float farDistance, float angle, viObject** out,
                                               int32_t capacity, int32_t mask)
{
    if (mask == 0) return 0;
    ClipVolumeCamera v(camera, farDistance, angle, 1.3333334f);
    return query(&v, out, capacity, mask);
}

int32_t viObjectManager_Implement::queryCamera(const Position& camera, float farDistance, float angle,
                                               viSearchHandler handler, void* data, int32_t mask)
{
    if (mask == 0) return 0;
    ClipVolumeCamera v(camera, farDistance, angle, 1.3333334f);
    return query(&v, handler, data, mask);
}

int32_t viObjectManager_Implement::querySegment(const Vector3& from, const Vector3& to, viObject** out,
                                                int32_t capacity, int32_t mask)
{
    if (mask == 0) return 0;
    ClipVolumeSegment v(from, to);
    return query(&v, out, capacity, mask);
}

int32_t viObjectManager_Implement::querySegment(const Vector3& from, const Vector3& to, viSearchHandler handler,
                                                void* data, int32_t mask)
{
    if (mask == 0) return 0;
    ClipVolumeSegment v(from, to);
    return query(&v, handler, data, mask);
}
