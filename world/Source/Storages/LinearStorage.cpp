// The linear storage: objects by id.
#include "world/Source/Storages/LinearStorage.h"

#include "world/Source/viObject.h"
#include "world/Source/viSearch.h"

#include <cstdio>
#include <iterator>

bool LinearStorage::AddObject(viObject* object)
{
    if (!object) return false;
    objects_[static_cast<uint32_t>(object->getId())] = object;
    ++changes_;
    return true;
}

bool LinearStorage::RemoveObject(viObject* object)
{
    if (!object) return false;
    auto it = objects_.find(static_cast<uint32_t>(object->getId()));
    // Another object under the same id is not this one's entry.
    if (it == objects_.end() || it->second != object) return false;
    objects_.erase(it);
    ++changes_;
    return true;
}

void LinearStorage::RemoveObjects(int32_t mask)
{
    for (auto it = objects_.begin(); it != objects_.end();)
    {
        if (it->second->getType() & mask)
        {
            it = objects_.erase(it);
            ++changes_;
        }
        else
            ++it;
    }
}

void LinearStorage::GetObjects(viSearch* search)
{
    TimeStatScope scope(getObjectsStat_);
    for (auto it = objects_.begin(); it != objects_.end();)
    {
        const uint32_t id = it->first;
        const uint64_t before = changes_;
        if (!search->visit(it->second, false)) break;
        // A handler that changed the table may have erased this very entry: go on by id.
        it = changes_ == before ? std::next(it) : objects_.upper_bound(id);
    }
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
