// The object registry: ids from fixed ranges per type mask, lookup and walks by id.
#pragma once

#include "common/include/Serializer/Serializable.h"
#include "common/include/Unknown.h"

#include <cstdint>

class Registered;
class RegStorage;

class RegisterManager : public Brastel::Common::Unknown<Brastel::Common::Serializable>
{
public:
    // The object of an id; null when no storage holds the id or the id is free.
    virtual Registered* getObject(int32_t id) = 0;
    // The next object of the mask after the id, wrapping to the lowest; null when there is none.
    virtual Registered* nextObject(int32_t id, int32_t mask) = 0;
    // The previous object of the mask before the id, wrapping to the highest.
    virtual Registered* prevObject(int32_t id, int32_t mask) = 0;
    // Deletes every object of the mask; the number deleted.
    virtual int32_t destroyObjects(int32_t mask) = 0;
    // The first storage (in id order) whose mask meets the mask, or null.
    virtual RegStorage* storageByMask(int32_t mask) = 0;
    // Sets registrySerializeMask.
    virtual void setSerializeMask(int32_t mask) = 0;

    // A new id for the object from the first storage that meets its type; 0 when none can be
    // given.
    virtual int32_t registerObject(Registered* object) = 0;
    // Gives the object's id back; false when no storage holds that id for this object.
    virtual bool unregisterObject(Registered* object) = 0;
    // Enters the object under the id in the storage of its type; 0 when the id is outside that
    // storage's range or already held (the holder is kept).
    virtual int32_t forceId(Registered* object, int32_t id) = 0;

    // The deleting destructor: destroys the storages and the objects of the lowest 16 type bits.
    void deleteThis() { delete this; }
};

// The one registry, null while there is none.
extern RegisterManager* globalRegisterManager;
// The storages that serialize takes part in; 0x18236 at start.
extern int32_t registrySerializeMask;

// A new registry with its eleven storages, stored in globalRegisterManager.
RegisterManager* createRegisterManager();
