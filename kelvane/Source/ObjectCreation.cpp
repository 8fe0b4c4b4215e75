// Creation of the listed objects: saved ids first, so that fresh ids never take them.
#include "kelvane/Source/ObjectCreation.h"

#include "common/include/dprintf.h"
#include "world/Source/LandObjects/lLandObject.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/LandSceneRecords.h"
#include "world/Source/viObjectManager.h"
#include "world/Source/viObjectManager_Implement.h"

#include <set>

namespace kelvane
{
namespace
{
constexpr int32_t kLandObjectType = 1;
constexpr int32_t kLandMask = 9;

lLandObject* createEntry(viObjectManager* manager, const SceneObjectEntry& entry)
{
    return manager->createObject(entry.shapeName.c_str(), entry.placement, kLandObjectType, 0);
}
} // namespace

CreationCounts createSceneObjects(viObjectManager* manager, SceneObjectList& objects)
{
    dprintf("Create objects...\n");
    CreationCounts counts;
    std::set<int32_t> claimed;
    for (SceneObjectEntry& entry : objects)
    {
        if (entry.id == -1) continue;
        // Two placements near one saved object both carry its id; forcing it twice would take
        // it from the first, so the later one gets a fresh id instead.
        if (!claimed.insert(entry.id).second)
        {
            entry.id = -1;
            continue;
        }
        lLandObject* object = createEntry(manager, entry);
        if (!object)
        {
            entry.id = -1;
            ++counts.notCreated;
            continue;
        }
        if (!object->registerWithId(kLandObjectType, entry.id))
        {
            // The registry refuses the id (outside the land range): the object is made again
            // in pass two with a fresh one.
            object->deleteThis();
            entry.id = -1;
            continue;
        }
        ++counts.created;
        ++counts.fixed;
    }
    dprintf("Fixed objects: %d\n", counts.fixed);

    for (SceneObjectEntry& entry : objects)
    {
        if (entry.id != -1) continue;
        lLandObject* object = createEntry(manager, entry);
        if (!object)
        {
            ++counts.notCreated;
            continue;
        }
        // An object the registry gives no id (its range is used up) would not reach the saved
        // scene: it is not created.
        const int32_t id = manager->objectId(object);
        if (id <= 0)
        {
            object->deleteThis();
            ++counts.notCreated;
            continue;
        }
        entry.id = id;
        ++counts.created;
    }
    return counts;
}

std::unique_ptr<LandSceneRecords> recordSceneObjects(viObjectManager* manager, SceneObjectList& objects,
                                                     CreationCounts& counts)
{
    auto* own = dynamic_cast<viObjectManager_Implement*>(manager);
    if (!own || own->hasCreators() || landStorageBypass || !globalRegisterManager) return nullptr;
    auto* land = dynamic_cast<LandObjectStorage*>(own->storageByMask(kLandMask));
    auto* ids = dynamic_cast<RegLandObjectStorage*>(globalRegisterManager->storageByMask(kLandMask));
    if (!land || !land->isInitialised() || land->GetCount() != 0 || !ids || ids->GetCount() != 0 ||
        ids->nextId() != ids->firstId())
        return nullptr;
    // The registry never gives its last id: a scene image stores the ids below it.
    if (uint64_t(objects.size()) > uint64_t(ids->lastId() - ids->firstId())) return nullptr;
    for (const SceneObjectEntry& entry : objects)
        if (entry.id != -1) return nullptr;

    dprintf("Create objects...\n");
    counts = CreationCounts();
    dprintf("Fixed objects: %d\n", counts.fixed);
    auto records = std::make_unique<LandSceneRecords>(own->worldBox(), ids->firstId(), ids->lastId());
    records->reserve(objects.size());
    Position seated;
    // Entries of one group share their name: the shape is looked up once for a run of them.
    const InternedName* lastName = nullptr;
    wShape* shape = nullptr;
    for (SceneObjectEntry& entry : objects)
    {
        if (!lastName || !entry.shapeName.sameAs(*lastName)) shape = getShapeByName(entry.shapeName.c_str());
        lastName = &entry.shapeName;
        const bool placed = shape && own->seatObject(shape, entry.placement, kLandObjectType, seated);
        const uint32_t id = placed ? records->add(shape, seated) : 0;
        if (id == 0)
        {
            ++counts.notCreated;
            continue;
        }
        entry.id = static_cast<int32_t>(id);
        ++counts.created;
    }
    records->seal();
    return records;
}

std::string nothingCreatedReason(const SceneObjectList& objects, const CreationCounts& counts,
                                 const std::string& noTableNote)
{
    if (objects.empty() || counts.created > 0) return std::string();
    const std::string none = "none of the " + std::to_string(objects.size()) + " object(s)";
    // Entries of one group share their name: it is looked up once for a run of them.
    const InternedName* last = nullptr;
    for (const SceneObjectEntry& entry : objects)
    {
        if (last && entry.shapeName.sameAs(*last)) continue;
        last = &entry.shapeName;
        if (getShapeByName(entry.shapeName.c_str())) return none + " could be created";
    }
    return none + " has a shape" + (noTableNote.empty() ? std::string(" in the shape tables") : ": " + noTableNote);
}

std::vector<SavedLink> collectLinks(const SceneLinkList& links)
{
    auto end = [](const SceneLinkEnd& from) {
        SavedLinkEnd to;
        to.kind = from.kind;
        to.name = from.name;
        to.id = from.entry ? from.entry->id : -1;
        return to;
    };
    std::vector<SavedLink> saved;
    saved.reserve(links.size());
    for (const SceneLink& link : links) saved.push_back({end(link.first), end(link.second)});
    return saved;
}
} // namespace kelvane
