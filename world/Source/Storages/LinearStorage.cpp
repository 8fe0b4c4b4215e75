// The linear storage: objects by id.
#include "world/Source/Storages/LinearStorage.h"

#include "world/Source/viObject.h"
#include "world/Source/viSearch.h"

#include <cstdio>

bool LinearStorage::AddObject(viObject* object)
{
    if (!object) return false;
    const auto [it, made] = objects_.try_emplace(static_cast<uint32_t>(object->getId()), object);
    if (made) return true;
    // An entry emptied during a walk is filled again.
    if (!it->second) --vacant_;
    it->second = object;
    return true;
}

void LinearStorage::forget(std::map<uint32_t, viObject*>::iterator it)
{
    if (walks_ == 0)
    {
        objects_.erase(it);
        return;
    }
    it->second = nullptr;
    ++vacant_;
}

bool LinearStorage::RemoveObject(viObject* object)
{
    if (!object) return false;
    auto it = objects_.find(static_cast<uint32_t>(object->getId()));
    // Another object under the same id is not this one's entry.
    if (it == objects_.end() || it->second != object) return false;
    forget(it);
    return true;
}

void LinearStorage::RemoveObjects(int32_t mask)
{
    for (auto it = objects_.begin(); it != objects_.end();)
    {
        const auto at = it++;
        if (at->second && (at->second->getType() & mask)) forget(at);
    }
}

void LinearStorage::GetObjects(viSearch* search)
{
    TimeStatScope scope(getObjectsStat_);
    struct Walking
    {
        LinearStorage& s;
        explicit Walking(LinearStorage& x) : s(x) { ++s.walks_; }
        ~Walking()
        {
            if (--s.walks_ > 0 || s.vacant_ == 0) return;
            std::erase_if(s.objects_, [](const auto& entry) { return entry.second == nullptr; });
            s.vacant_ = 0;
        }
    } walking(*this);
    // Inserts leave the walk's place valid, and no entry is erased while a walk is on.
    for (auto it = objects_.begin(); it != objects_.end(); ++it)
        if (viObject* o = it->second; o && !search->visit(o, false)) break;
}

void LinearStorage::Report(char* buffer)
{
    if (GetCount() == 0)
    {
        std::sprintf(buffer, "\tLinearStorage is empty\n");
        return;
    }
    // No calls yet: no time spent, rather than 0 / 0.
    const double perCall = getObjectsStat_.calls > 0 ? getObjectsStat_.total / getObjectsStat_.calls : 0.0;
    std::sprintf(buffer, "\tLinearStorage: objects=%d,\t\tGetObjects(): %fs\n", GetCount(), perCall);
}
