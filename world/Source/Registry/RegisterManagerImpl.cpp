// The registry over its eleven storages, keyed and scanned in ascending first-id order.
#include "world/Source/Registry/RegStorage.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/Registry/Registered.h"

#include <map>
#include <vector>

// Set by the constructor before any storage is added, and cleared by the destructor only while it
// still points at that registry.
RegisterManager* globalRegisterManager = nullptr;
// A storage takes part when its mask shares a bit with this one; with 0x18236 the storages of
// 0x40, 0x100 and 0x3000 are left out, while the one of 0x8C80 takes part through the 0x8000 bit.
int32_t registrySerializeMask = 0x18236;

namespace
{
class RegisterManager_Implement : public RegisterManager
{
public:
    RegisterManager_Implement()
    {
        globalRegisterManager = this;
        // The map is keyed by first id, so the order is land, the decimal ranges from 5000001 up,
        // then the three block storages from 0x1000000 (16777216) up; ids 2000001..5000000 and
        // 12000001..16777215 belong to no storage.
        addStorage(new RegLandObjectStorage(1, 2000000));
        addStorage(new RegMapStorage(0x10000, 5000001, 6000000, 1));
        addStorage(new RegMapStorage(0x40, 6000001, 7000000, 1));
        addStorage(new RegMapStorage(0x4, 7000001, 8000000, 1));
        addStorage(new RegMapStorage(0x2, 8000001, 9000000, 1));
        addStorage(new RegMapStorage(0x100, 9000001, 10000000, 1));
        addStorage(new RegMapStorage(0x3000, 10000001, 11000000, 1));
        addStorage(new RegMapStorage(0x8C80, 11000001, 12000000, 1));
        addStorage(new RegDynStorage(0x20, 0x1000000, 0x1FFFFFF));
        addStorage(new RegDynStorage(0x10, 0x2000000, 0x2FFFFFF));
        addStorage(new RegDynStorage(0x200, 0x3000000, 0x3FFFFFF));
    }

    ~RegisterManager_Implement() override
    {
        // Each storage leaves the map before it is deleted, so objects that unregister while
        // it destroys them never reach a storage that is already gone.
        while (!storages_.empty())
        {
            RegStorage* s = storages_.begin()->second;
            storages_.erase(storages_.begin());
            s->deleteThis();
        }
        // Clears the global only while it still names this registry, so a newer registry stored
        // there is left alone.
        if (globalRegisterManager == this) globalRegisterManager = nullptr;
    }

    // The counters of every storage of registrySerializeMask, then their objects.
    void serialize(Brastel::Common::Serializer& s) override
    {
        for (auto& [first, storage] : storages_)
            if (storage->meets(registrySerializeMask)) storage->SerializeCounters(s);
        for (auto& [first, storage] : storages_)
            if (storage->meets(registrySerializeMask)) storage->SerializeObjects(s);
    }

    Registered* getObject(int32_t id) override
    {
        // A negative id becomes a large unsigned value, e.g. -1 gives 0xFFFFFFFF, past every
        // storage's last id, so no storage is found and null is returned.
        RegStorage* s = findStorage(static_cast<uint32_t>(id));
        return s ? s->GetObject(static_cast<uint32_t>(id)) : nullptr;
    }

    Registered* nextObject(int32_t id, int32_t mask) override
    {
        std::vector<RegStorage*> list = ordered();
        if (list.empty()) return nullptr;
        const uint32_t uid = static_cast<uint32_t>(id);
        // An id outside every storage starts the scan at the first storage. The first pass keeps
        // only results above the id, which drops any object a storage reached by wrapping inside
        // itself. The second pass runs up to and including the starting storage, so its own
        // wrapped result can still be returned.
        size_t start = indexOf(list, findStorage(uid), 0);
        for (size_t i = start; i < list.size(); ++i)
        {
            if (!list[i]->meets(mask)) continue;
            Registered* o = list[i]->GetNext(uid, mask);
            if (o && static_cast<uint32_t>(o->getId()) > uid) return o;
        }
        for (size_t i = 0; i <= start; ++i)
        {
            if (!list[i]->meets(mask)) continue;
            if (Registered* o = list[i]->GetNext(uid, mask)) return o;
        }
        return nullptr;
    }

    Registered* prevObject(int32_t id, int32_t mask) override
    {
        std::vector<RegStorage*> list = ordered();
        if (list.empty()) return nullptr;
        const uint32_t uid = static_cast<uint32_t>(id);
        // The mirror of nextObject: an id in no storage starts at the last storage; the first pass
        // walks down and keeps only ids below the id, and the second walks down from the last
        // storage to the starting one and takes any result.
        size_t start = indexOf(list, findStorage(uid), list.size() - 1);
        for (size_t i = start + 1; i-- > 0;)
        {
            if (!list[i]->meets(mask)) continue;
            Registered* o = list[i]->GetPrev(uid, mask);
            if (o && static_cast<uint32_t>(o->getId()) < uid) return o;
        }
        for (size_t i = list.size(); i-- > start;)
        {
            if (!list[i]->meets(mask)) continue;
            if (Registered* o = list[i]->GetPrev(uid, mask)) return o;
        }
        return nullptr;
    }

    int32_t destroyObjects(int32_t mask) override
    {
        int32_t n = 0;
        for (RegStorage* s : ordered())
            if (s->meets(mask)) n += s->DestroyObjects(mask);
        return n;
    }

    RegStorage* storageByMask(int32_t mask) override
    {
        // In ascending first-id order: for type 0x6 the 0x4 storage (7000001) wins over the 0x2
        // storage (8000001).
        for (auto& [first, storage] : storages_)
            if (storage->meets(mask)) return storage;
        return nullptr;
    }

    void setSerializeMask(int32_t mask) override { registrySerializeMask = mask; }

    int32_t registerObject(Registered* object) override
    {
        if (!object) return 0;
        // Type 0 meets no mask, so untyped objects get 0.
        RegStorage* s = storageByMask(object->getType());
        return s ? static_cast<int32_t>(s->Register(object)) : 0;
    }

    bool unregisterObject(Registered* object) override
    {
        if (!object) return false;
        // Found by the object's current id, not its type, so an object whose type changed after
        // registering still reaches the storage that gave its id; id 0 is below every first id, so
        // it returns false.
        RegStorage* s = findStorage(static_cast<uint32_t>(object->getId()));
        return s ? s->Unregister(object) : false;
    }

    int32_t forceId(Registered* object, int32_t id) override
    {
        if (!object) return 0;
        // The storage is chosen by type, not by the id; an id outside that storage's range is left
        // for ForceID to refuse.
        RegStorage* s = storageByMask(object->getType());
        return s ? static_cast<int32_t>(s->ForceID(object, static_cast<uint32_t>(id))) : 0;
    }

private:
    // The key is the first id at adding time; a storage added with a first id already present
    // replaces the earlier entry in the map.
    void addStorage(RegStorage* s) { storages_[s->firstId()] = s; }

    // Compares against each storage's current first id, not the map key. Because the walk ascends,
    // an id below the current storage's first id cannot lie in any later one: 3000000 passes the
    // land range, then stops at 5000001 and gives null.
    RegStorage* findStorage(uint32_t id)
    {
        for (auto& [first, storage] : storages_)
        {
            if (id < storage->firstId()) return nullptr;
            if (storage->lastId() >= id) return storage;
        }
        return nullptr;
    }

    std::vector<RegStorage*> ordered() const
    {
        std::vector<RegStorage*> list;
        for (auto& [first, storage] : storages_) list.push_back(storage);
        return list;
    }

    // The fallback covers a null storage or one not in the list.
    static size_t indexOf(const std::vector<RegStorage*>& list, RegStorage* s, size_t fallback)
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == s) return i;
        return fallback;
    }

    // Keyed by the first id each storage had when it was added.
    std::map<uint32_t, RegStorage*> storages_;
};
} // namespace

RegisterManager* createRegisterManager()
{
    return new RegisterManager_Implement;
}
