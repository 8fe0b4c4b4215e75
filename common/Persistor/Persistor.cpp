// The persistor base and the record of a stored object.
#include "common/include/Persistor.h"

#include "common/Serializer/SerializerSupport.h"

namespace Brastel::Common
{
namespace
{
[[noreturn]] void notImplemented()
{
    throw "Not implemented";
}
} // namespace

bool Record::operator<(const Record& other) const
{
    if (identifier < other.identifier) return true;
    if (other.identifier < identifier) return false;
    if (persistorName != other.persistorName) return persistorName < other.persistorName;
    return name < other.name;
}

bool Record::operator==(const Record& other) const
{
    return identifier == other.identifier && persistorName == other.persistorName && name == other.name;
}

Persistor::~Persistor() = default;

void Persistor::open(IUnknown*, Mode)
{
    notImplemented();
}

bool Persistor::open(const std::string&, Mode)
{
    return false;
}

void Persistor::close()
{
    notImplemented();
}

void Persistor::commit()
{
    notImplemented();
}

bool Persistor::isOpened()
{
    return false;
}

bool Persistor::isLoading()
{
    return true;
}

void Persistor::persist(Persistable*&)
{
    notImplemented();
}

void Persistor::clear()
{
    notImplemented();
}

void Persistor::clear(const std::string&)
{
    notImplemented();
}

void Persistor::load(Persistable*)
{
    notImplemented();
}

platform::ComPtr<Persistable> Persistor::createObject(const Identifier& id)
{
    Factory* maker = Customer::getFactory();
    if (!maker) throw "Serializer: no factory";
    Identifiable* made = nullptr;
    maker->create(id, &made);
    platform::ComPtr<Persistable> object;
    if (!made) throw "Serializer: unrecognized persistable";
    Persistable* persistable = dynamic_cast<Persistable*>(made);
    if (!persistable)
    {
        made->Release();
        throw "Serializer: unrecognized persistable";
    }
    object.attach(persistable);
    return object;
}

Persistable* Persistor::knownObject(const Record& record)
{
    auto found = objectsByRecord.find(record);
    return found == objectsByRecord.end() ? nullptr : found->second.get();
}

bool Persistor::destroyedObject(const Record& record) const
{
    auto found = objectsByRecord.find(record);
    return found != objectsByRecord.end() && !found->second.get();
}

const Record* Persistor::knownRecord(const Persistable* object)
{
    auto found = recordsByObject.find(object);
    if (found == recordsByObject.end()) return nullptr;
    if (found->first.get()) return &found->second;
    // left by a destroyed object: its address may hold another one by now. Its record stays
    // known under objectsByRecord, so a later reference to it is not taken for a new object.
    recordsByObject.erase(found);
    return nullptr;
}

void Persistor::remember(Persistable* object, const Record& record, bool findable)
{
    knownRecord(object);
    recordsByObject[PersistableRef(object)] = record;
    if (findable) objectsByRecord[record] = PersistableRef(object);
}

void Persistor::forgetObjects()
{
    // taken out first: dropping the last reference deletes an object, which must find the maps
    // in order
    ObjectsByRecord objects;
    RecordsByObject records;
    objects.swap(objectsByRecord);
    records.swap(recordsByObject);
    auto detach = [this](Persistable* object) {
        // one deleted since it was handled is not looked at
        if (!object || object->getPersistor() != this) return;
        object->setPersistor(nullptr);
        object->setName(std::string());
    };
    for (auto& [record, held] : objects) detach(held.get());
    for (auto& [held, record] : records) detach(held.get());
}

Persistor::Taken Persistor::takeForWriting(Persistable* object, const Naming& naming)
{
    Persistor* held = object->getPersistor();
    Taken taken{this, false, Record()};
    if (held && held != this && held->isOpened() && !held->isLoading())
    {
        const std::string& heldName = held->getName();
        if (!heldName.empty() && heldName != name && detail::listedPersistor(heldName)) taken.owner = held;
    }
    std::string objectName;
    // met there before: its data is written, or waits to be, in that store alone
    const Record* there = taken.owner != this ? taken.owner->knownRecord(object) : nullptr;
    if (there && there->persistorName.empty())
    {
        taken.saved = true;
        objectName = there->name;
    }
    else
    {
        // a name that another persistor gave may be one this store hands out
        const bool keepsName = !held || held == taken.owner;
        objectName = naming(*taken.owner, keepsName ? object->getName() : std::string());
    }
    taken.record = Record(object->getIdentifier(), taken.owner == this ? std::string() : taken.owner->getName(), objectName);
    if (!DEBUG_CHECK(!knownObject(taken.record))) throw "Record duplication detected";
    object->setPersistor(taken.owner);
    object->setName(objectName);
    remember(object, taken.record);
    return taken;
}

void Persistor::load(const Identifier& id, const std::string& objectName, Persistable** object)
{
    if (!object) return;
    *object = nullptr;
    // its load may delete it: then there is nothing to give
    PersistableRef held;
    if (Persistable* known = knownObject(Record(id, std::string(), objectName)))
    {
        held = known;
    }
    else
    {
        held = createObject(id);
        held->setName(objectName);
        held->setPersistor(this);
        held->load();
    }
    if (Persistable* loaded = held.get())
    {
        loaded->AddRef();
        *object = loaded;
    }
}

void Persistor::save(Persistable*)
{
    notImplemented();
}

std::string Persistor::allocate(const Identifier&)
{
    return std::string();
}

void Persistor::allocate(Persistable* object)
{
    if (!DEBUG_CHECK(object)) return;
    object->setName(allocate(object->getIdentifier()));
}

void Persistor::deallocate(const Identifier&, const std::string&)
{
    notImplemented();
}

void Persistor::deallocate(Persistable* object)
{
    if (!DEBUG_CHECK(object)) return;
    deallocate(object->getIdentifier(), object->getName());
}
} // namespace Brastel::Common
