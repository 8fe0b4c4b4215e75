// The persistor base and the record of a stored object.
#include "common/include/Persistor.h"

#include "common/Serializer/SerializerSupport.h"
#include "common/include/dprintf.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace Brastel::Common
{
namespace
{
[[noreturn]] void notImplemented()
{
    throw "Not implemented";
}

// An object an undo may find again, without holding it alive.
struct WeakObject
{
    explicit WeakObject(Persistable* object) : object(object), life(object->lifetime()) {}
    Persistable* get() const { return life.expired() ? nullptr : object; }
    Persistable* object;
    std::weak_ptr<const void> life;
};

// What the calls in progress on this thread would undo, oldest first.
struct Journal
{
    struct Entry
    {
        const Persistor* owner;   // whose state the undo touches
        const Persistor* other;   // another persistor it names, or null
        std::function<void()> undo;
    };
    std::vector<Entry> entries;
    int depth = 0;
    bool undoing = false;
};
thread_local Journal journal;

void note(const Persistor* owner, const Persistor* other, std::function<void()> undo)
{
    if (journal.depth == 0 || journal.undoing) return;
    journal.entries.push_back(Journal::Entry{owner, other, std::move(undo)});
}

void rollBack(size_t mark)
{
    const bool wasUndoing = journal.undoing;
    journal.undoing = true;
    while (journal.entries.size() > mark)
    {
        Journal::Entry entry = std::move(journal.entries.back());
        journal.entries.pop_back();
        if (!entry.undo) continue;
        try
        {
            entry.undo();
        }
        catch (...)
        {
            dprintf("Persistor: a failed call could not be undone in full\n");
        }
    }
    journal.undoing = wasUndoing;
}
} // namespace

Persistor::Transaction::Transaction(Persistor& owner)
    : owner_(owner), mark_(journal.entries.size()), uncaught_(std::uncaught_exceptions())
{
    ++journal.depth;
    ++owner_.calls;
}

Persistor::Transaction::~Transaction()
{
    if (std::uncaught_exceptions() > uncaught_) rollBack(mark_);
    --owner_.calls;
    if (--journal.depth > 0) return;
    // taken out first: an undo dropped may let go of the last reference to an object
    std::vector<Journal::Entry> done;
    done.swap(journal.entries);
}

void Persistor::onFailure(std::function<void()> undo)
{
    note(this, nullptr, std::move(undo));
}

void Persistor::dropUndo()
{
    std::vector<std::function<void()>> dropped;
    for (size_t i = 0; i < journal.entries.size(); ++i)
    {
        Journal::Entry& entry = journal.entries[i];
        if (entry.owner != this && entry.other != this) continue;
        dropped.push_back(std::move(entry.undo));
        entry = Journal::Entry{nullptr, nullptr, nullptr};
    }
}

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

void Persistor::refuseCopy(const Persistor& source)
{
    // halfway through a call, its maps, streams and queues are not a state of the store
    source.checkIdle();
    // two writers of one store would both write what waits to be written, and its table
    if (const_cast<Persistor&>(source).isOpenWriter()) throw "Serializer: an open writer cannot be copied";
}

bool Persistor::isOpenWriter()
{
    return isOpened() && !isLoading();
}

Persistor::Persistor(const Persistor& other)
    : Customer(other), name(other.name), objectsByRecord(other.objectsByRecord), recordsByObject(other.recordsByObject)
{
    refuseCopy(other);
}

Persistor& Persistor::operator=(const Persistor& other)
{
    if (this == &other) return *this;
    refuseCopy(other);
    checkIdle();
    // this use's end lets go of the readers it holds
    if (other.held.openedFor == this) throw "Serializer: a store cannot take the state of one it holds";
    // the objects of this use are let go first, and what it wrote is stored, as by a close
    if (isOpened())
        close();
    else
        forgetObjects();
    Customer::operator=(other);
    name = other.name;
    objectsByRecord = other.objectsByRecord;
    recordsByObject = other.recordsByObject;
    return *this;
}

Persistor::~Persistor()
{
    // left by an end of use that was refused, or by a persistor that has none
    detachAll();
    dropUndo();
    for (auto& [path, store] : held.byPath) store->held.openedFor = nullptr;
}

void Persistor::checkIdle() const
{
    // the readers one use holds serve its loads together: a call of any of them keeps all in use
    const Persistor& root = held.openedFor ? *held.openedFor : *this;
    bool busy = calls > 0 || root.calls > 0;
    for (const auto& [path, store] : root.held.byPath) busy = busy || store->calls > 0;
    if (busy) throw "Serializer: store in use";
}

void Persistor::detachAll()
{
    // taken out first: an object deleted meanwhile is skipped
    std::map<const Persistable*, std::weak_ptr<const void>> objects;
    objects.swap(attached);
    for (auto& [object, life] : objects)
        if (!life.expired()) detach(const_cast<Persistable*>(object));
}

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

void Persistor::attach(Persistable* object, Persistor* owner, const std::string& objectName, const Record* record,
                       bool findable)
{
    Persistor* oldOwner = object->getPersistor();
    if (oldOwner != owner || object->getName() != objectName)
    {
        note(this, oldOwner, [weak = WeakObject(object), oldOwner, oldName = object->getName()] {
            if (Persistable* o = weak.get())
            {
                o->persistor = oldOwner;
                o->name = oldName;
            }
        });
        object->persistor = owner;
        object->name = objectName;
    }
    // so that its end of use detaches it, however it came
    if (owner) owner->attached[object] = object->lifetime();
    if (!record) return;
    knownRecord(object);
    auto byObject = recordsByObject.find(object);
    std::optional<Record> oldRecord;
    if (byObject != recordsByObject.end())
    {
        oldRecord = byObject->second;
        byObject->second = *record;
    }
    else
    {
        recordsByObject.emplace(PersistableRef(object), *record);
    }
    note(this, nullptr, [this, key = static_cast<const Persistable*>(object), oldRecord] {
        auto found = recordsByObject.find(key);
        if (found == recordsByObject.end()) return;
        if (oldRecord)
        {
            found->second = *oldRecord;
            return;
        }
        // the last reference may delete the object: out of the map first
        auto entry = recordsByObject.extract(found);
    });
    if (!findable) return;
    auto byRecord = objectsByRecord.find(*record);
    std::optional<PersistableRef> oldObject;
    if (byRecord != objectsByRecord.end())
    {
        oldObject = byRecord->second;
        byRecord->second = PersistableRef(object);
    }
    else
    {
        objectsByRecord.emplace(*record, PersistableRef(object));
    }
    note(this, nullptr, [this, key = *record, oldObject] {
        auto found = objectsByRecord.find(key);
        if (found == objectsByRecord.end()) return;
        if (oldObject)
        {
            PersistableRef replaced = std::exchange(found->second, *oldObject);
            return;
        }
        auto entry = objectsByRecord.extract(found);
    });
}

void Persistor::detach(Persistable* object)
{
    // one deleted since it was handled is not looked at
    if (object && object->getPersistor() == this) attach(object, nullptr, std::string());
}

void Persistor::forgetObjects()
{
    checkIdle();
    // taken out first: dropping the last reference deletes an object, which must find the maps
    // in order
    ObjectsByRecord objects;
    RecordsByObject records;
    std::map<std::string, platform::ComPtr<Persistor>> stores;
    objects.swap(objectsByRecord);
    records.swap(recordsByObject);
    stores.swap(held.byPath);
    held.openedFor = nullptr;
    for (auto& [record, object] : objects) detach(object.get());
    for (auto& [object, record] : records) detach(object.get());
    detachAll();
    // what was noted for this use is gone with it
    dropUndo();
    // the readers held for this use end theirs: what they loaded goes with them
    for (auto& [path, store] : stores) store->held.openedFor = nullptr;
    stores.clear();
}

Persistor::Taken Persistor::takeForWriting(Persistable* object, const Naming& naming, bool ownStore)
{
    Persistor* holder = object->getPersistor();
    Taken taken{this, false, Record()};
    if (!ownStore && holder && holder != this && holder->isOpenWriter())
    {
        const std::string& heldName = holder->getName();
        if (!heldName.empty() && heldName != name && detail::listedPersistor(heldName)) taken.owner = holder;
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
        const std::string kept = !holder || holder == taken.owner ? object->getName() : std::string();
        if (naming)
            objectName = naming(*taken.owner, kept);
        else
            objectName = kept.empty() ? taken.owner->allocate(object->getIdentifier()) : kept;
    }
    taken.record = Record(object->getIdentifier(), taken.owner == this ? std::string() : taken.owner->getName(), objectName);
    if (!DEBUG_CHECK(!knownObject(taken.record))) throw "Record duplication detected";
    attach(object, taken.owner, objectName, &taken.record);
    return taken;
}

Persistable* Persistor::objectOf(const Record& record, Persistable* given)
{
    Persistor* store = storeOf(record.persistorName);
    const Record own(record.identifier, std::string(), record.name);
    if (store == this) return giveObject(own, given);
    Persistable* object = nullptr;
    {
        // the other store's load nests in this one
        detail::NestingGuard nested;
        object = store->giveObject(own, given);
    }
    // written back through this persistor, it stays a reference to that store
    if (object) attach(object, object->getPersistor(), object->getName(), &record, false);
    return object;
}

Persistor* Persistor::storeOf(const std::string& persistorName)
{
    if (persistorName.empty()) return this;
    Persistor* root = held.openedFor ? held.openedFor : this;
    const std::string path = detail::persistorPath(persistorName);
    if (!root->name.empty() && path == detail::persistorPath(root->name)) return root;
    auto& stores = root->held.byPath;
    auto found = stores.find(path);
    // one whose use ended since (closed, or opened again on any store) serves this load no more
    if (found != stores.end() && found->second->held.openedFor == root && found->second->isOpened())
        return found->second.get();
    platform::ComPtr<Persistor> opened = detail::queryListedPersistor(persistorName, Customer::getFactory());
    platform::ComPtr<Persistor> previous = found != stores.end() ? found->second : platform::ComPtr<Persistor>();
    opened->held.openedFor = root;
    stores[path] = opened;
    note(root, opened.get(), [root, path, previous] {
        auto at = root->held.byPath.find(path);
        if (at == root->held.byPath.end()) return;
        platform::ComPtr<Persistor> out = std::move(at->second);
        if (previous)
            at->second = previous;
        else
            root->held.byPath.erase(at);
        out->held.openedFor = nullptr;
    });
    return opened.get();
}

Persistable* Persistor::giveObject(const Record& record, Persistable* given)
{
    if (Persistable* known = knownObject(record)) return known;
    if (destroyedObject(record)) return nullptr;
    // its own load may delete it before this returns
    PersistableRef made = given ? PersistableRef(given) : PersistableRef(createObject(record.identifier));
    attach(made.get(), this, record.name, &record);
    made->load();
    return made.get();
}

void Persistor::load(const Identifier& id, const std::string& objectName, Persistable** object)
{
    if (!object) return;
    *object = nullptr;
    Transaction call(*this);
    // its load may delete it: then there is nothing to give
    PersistableRef loaded;
    if (Persistable* known = knownObject(Record(id, std::string(), objectName)))
    {
        loaded = known;
    }
    else
    {
        loaded = createObject(id);
        attach(loaded.get(), this, objectName);
        loaded->load();
    }
    if (Persistable* given = loaded.get())
    {
        given->AddRef();
        *object = given;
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
    attach(object, object->getPersistor(), allocate(object->getIdentifier()));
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
