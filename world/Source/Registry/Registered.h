// The root of the world objects: a type mask and a registry id, kept registered for life.
#pragma once

#include "common/include/Serializer/Serializable.h"
#include "common/include/Unknown.h"

#include <cstdint>

class Registered : public Brastel::Common::FakeUnknown<Brastel::Common::Serializable>
{
public:
    // Registers at once when the type is not 0 and a registry exists.
    explicit Registered(int32_t type = 0);
    // Unregisters.
    ~Registered() override;
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

    // The deleting destructor, through which every world object is destroyed.
    void deleteThis() { delete this; }

    // Type mask and id as unsigned 32-bit values; loading sets them without registering.
    void serialize(Brastel::Common::Serializer& s) override;

    // Takes an id from the registry when typed and not registered yet; false without a type,
    // with an id already set, without a registry or when the registry refused one.
    virtual bool registerSelf();
    // Gives the id back; false when untyped, unregistered, without a registry or refused.
    virtual bool unregisterSelf();
    // Leaves the registry, then takes exactly that id under the type; false when the id is out
    // of the type's range or held by another object (that object stays).
    virtual bool registerWithId(int32_t type, int32_t id);
    // Re-registers under a new type (0 leaves the registry for good).
    virtual bool setType(int32_t type);

    int32_t getId() const { return id_; }
    int32_t getType() const { return type_; }
    // For dynamic types (0x10, 0x20) the low byte of the id, the slot in its block; else 0.
    int32_t getDynamicSlot() const;

protected:
    int32_t type_;
    int32_t id_ = 0;
};
