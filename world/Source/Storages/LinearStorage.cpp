// The linear storage: objects by id.
#include "world/Source/Storages/LinearStorage.h"

#include "world/Source/viObject.h"
#include "world/Source/viSearch.h"

#include <cstdio>

bool LinearStorage::AddObject(viObject* object)
{
    if (!object) return false;
    objects_[static_cast<uint32_t>(object->getId())] = object;
    return true;
}

bool LinearStorage::RemoveObject(viObject* object)
{
    if (!object) return false;
    auto it = objects_.find(static_cast<uint32_t>(object->getId()));
    // Another object under the same id is not this one's entry.
    if (it == objects_.end() || it->second != object) return false;
    objects_.erase(it);
    return true;
}

void LinearStorage::RemoveObjects(int32_t mask)
{
    for (auto it = objects_.begin(); it != objects_.end();)
    {
        if (it->second->getType() & mask)
            it = objects_.erase(it);
        else
            ++it;
    }
}

void LinearStorage::GetObjects(viSearch* search)
{
    TimeStatScope scope(getObjectsStat_);
    for (auto& [id, object] : objects_)
        if (!search->visit(object, false)) break;
}

void LinearStorage::Report(char* buffer)
{
    if (objects_.empty())
    {
        std::sprintf(buffer, "\tLinearStorage is empty\n");
        return;
    }
    // No calls yet: no time spent, rather than 0 / 0.
    const double perCall = getObjectsStat_.calls > 0 ? getObjectsStat_.total / getObjectsStat_.calls : 0.0;
    std::sprintf(buffer, "\tLinearStorage: objects=%d,\t\tGetObjects(): %fs\n", GetCount(), perCall);
}
