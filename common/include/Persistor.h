// The persistor base: stores persistable objects under names; the record that names a stored object.
#pragma once

#include "common/include/Customer.h"
#include "common/include/Persistable.h"
#include "platform/win32/comptr.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Brastel::Common
{
// Identifies one stored object. Ordered by identifier, then persistor name, then name.
struct Record
{
    Record() = default;
    Record(const Identifier& identifier, const std::string& persistorName, const std::string& name)
        : identifier(identifier), persistorName(persistorName), name(name)
    {
    }
    bool operator<(const Record& other) const;
    bool operator==(const Record& other) const;

    Identifier identifier;
    std::string persistorName;   // empty: the serializer that wrote the record
    std::string name;
};

// A counted reference to an object a persistor handled that never outlives it: when an owner deletes
// the object past its count, the reference holds nothing and drops no count.
class PersistableRef
{
public:
    PersistableRef() = default;
    PersistableRef(Persistable* object) : object_(object)
    {
        if (!object_) return;
        life_ = object_->lifetime();
        object_->AddRef();
    }
    PersistableRef(const platform::ComPtr<Persistable>& object) : PersistableRef(object.get()) {}
    PersistableRef(const PersistableRef& other) : object_(other.object_), life_(other.life_)
    {
        if (Persistable* p = get()) p->AddRef();
    }
    PersistableRef(PersistableRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), life_(std::move(other.life_))
    {
    }
    PersistableRef& operator=(PersistableRef other) noexcept
    {
        std::swap(object_, other.object_);
        std::swap(life_, other.life_);
        return *this;
    }
    ~PersistableRef()
    {
        if (Persistable* p = get()) p->Release();
    }

    // Null once the object is destroyed.
    Persistable* get() const { return life_.expired() ? nullptr : object_; }
    Persistable* operator->() const { return get(); }
    // The address it was made with, kept for ordering only.
    const Persistable* address() const { return object_; }

private:
    Persistable* object_ = nullptr;
    std::weak_ptr<const void> life_;
};

// Orders references by address: the maps keyed so are only searched, never walked into a file.
struct PersistableRefLess
{
    using is_transparent = void;
    static const Persistable* at(const PersistableRef& r) { return r.address(); }
    static const Persistable* at(const Persistable* p) { return p; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        return std::less<const Persistable*>()(at(a), at(b));
    }
};

// The operations marked so throw the character string "Not implemented".
class Persistor : public Customer
{
public:
    enum Mode : int32_t
    {
        Create = 0,   // a new store replaces the old one
        Read = 1,
        Write = 2,    // new data goes after the existing data
    };

    Persistor() = default;
    // A copy takes the name, the factory and the records met, whose objects stay the source's; it
    // is in no call. A writer that is open is not copied: its store would be written twice
    // ("Serializer: an open writer cannot be copied"); nor is a persistor in a call, which is
    // refused as its end of use would be.
    Persistor(const Persistor& other);
    // Ends this persistor's use as close does (refused as ends of use are; a close that fails
    // passes its failure on, and nothing is taken), then takes what a copy takes; the source is
    // refused as a copy's is, and so is a reader this one holds ("Serializer: a store cannot take
    // the state of one it holds").
    Persistor& operator=(const Persistor& other);
    // Detaches every object it still holds.
    ~Persistor() override;

    const std::string& getName() const { return name; }
    std::string& getName() { return name; }

    virtual void open(IUnknown* object, Mode mode);              // not implemented
    virtual bool open(const std::string& name, Mode mode);       // false
    virtual void close();                                         // not implemented
    virtual void commit();                                        // not implemented
    virtual bool isOpened();                                      // false
    virtual bool isLoading();                                     // true
    virtual void persist(Persistable*& object);                   // not implemented
    virtual void clear();                                         // not implemented
    virtual void clear(const std::string& name);                  // not implemented
    virtual void load(Persistable* object);                       // not implemented
    // The object of (identifier, name) with a reference added: one loaded before, else a new one
    // from the factory, named, attached and loaded. Throws "Serializer: no factory" without a
    // factory and "Serializer: unrecognized persistable" when it makes no persistable object.
    virtual void load(const Identifier& id, const std::string& name, Persistable** object);
    virtual void save(Persistable* object);                       // not implemented
    virtual std::string allocate(const Identifier& id);          // ""
    virtual void allocate(Persistable* object);                   // names the object
    virtual void deallocate(const Identifier& id, const std::string& name);   // not implemented
    virtual void deallocate(Persistable* object);

protected:
    using ObjectsByRecord = std::map<Record, PersistableRef>;
    using RecordsByObject = std::map<PersistableRef, Record, PersistableRefLess>;

    // One call that changes what persistors hold. When it ends by an exception, every change made
    // on this thread since it began (through attach and onFailure, in any persistor) is undone,
    // newest first; calls nest, and an outer call that fails undoes what its inner calls did.
    // While one runs, `owner` is in a call and refuses an end of use.
    class Transaction
    {
    public:
        explicit Transaction(Persistor& owner);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        Persistor& owner_;
        size_t mark_;
        int uncaught_;
    };
    // Has `undo` run when the call in progress on this thread fails (nothing outside a call). It
    // may touch this persistor's state only: it is dropped when this persistor ends its use.
    void onFailure(std::function<void()> undo);

    // The live object of a record; null for a record not met before and for one whose object was
    // destroyed since.
    Persistable* knownObject(const Record& record);
    // True for a record met before whose object was destroyed since (deleted by an owner past the
    // counts held here): a reference to it names nothing that can be handed out again.
    bool destroyedObject(const Record& record) const;
    // The record of a live object; an entry left at its address by a destroyed one is forgotten.
    const Record* knownRecord(const Persistable* object);
    // The one way an object comes to a persistor or leaves it: `owner` becomes its persistor and
    // `objectName` its name; with a record, this persistor notes the object's record and, when
    // findable, the object under its record. Undone when the call it is part of fails.
    void attach(Persistable* object, Persistor* owner, const std::string& objectName, const Record* record = nullptr,
                bool findable = true);
    // An object this persistor holds gets no persistor and no name (through attach).
    void detach(Persistable* object);
    // Open (a file, a block or a stream in hand) and not loading: what it is given goes to its
    // store now.
    bool isOpenWriter();
    // Every end of use (an open or a close of any kind, an assignment) asks this first: while a
    // call of this persistor, of a reader of another store it holds, or (for such a reader) of the
    // one that holds it or of another it holds is under way, it throws "Serializer: store in use",
    // and the end of use changes nothing.
    void checkIdle() const;
    // Ends the use of a store (an open or a close of any kind): the objects handled here are
    // detached, the records of both sides are forgotten and the readers of other stores held for
    // this use are let go, so that the next store meets every object anew. Refused as checkIdle.
    void forgetObjects();

    // How this writer stores an object it meets for the first time.
    struct Taken
    {
        Persistor* owner;   // the persistor whose store takes the object's data
        bool saved;         // the owner holds that data already: only the record is written
        Record record;      // the record this writer writes
    };
    // The object's name in the owner's store, made from the name it keeps (empty for none); by
    // default the kept name, else one the owner allocates.
    using Naming = std::function<std::string(Persistor& owner, const std::string& kept)>;
    // The one rule for an object a writer meets first. Another store keeps its object while it is
    // open and writes under a name that a record can give (listed, and not this writer's), unless
    // `ownStore` asks for this writer's store; every other object is this writer's, and a name
    // another persistor gave it is made anew. The object is attached to its owner and noted here
    // under its record: "Record duplication detected" when another live object holds that record,
    // and then the object is left as it was.
    Taken takeForWriting(Persistable* object, const Naming& naming = {}, bool ownStore = false);

    // The object of a (non-null) record read here. The store the record names gives it: this one
    // for its own records, else the reader that this load holds open on that store (storeOf); an
    // object of another store is noted here under the record.
    Persistable* objectOf(const Record& record, Persistable* given);
    // The persistor of the store a record names: this one for an empty name or a name of its own
    // file; another store is read through one reader for the whole use of the reader that opened
    // it first (or until that reader's own use is ended), shared by the readers it opens, so a
    // store is never opened twice in one load and what its reader loaded lives as long as what it
    // was loaded under.
    Persistor* storeOf(const std::string& persistorName);
    // Gives a reader the object of one of its own records (empty persistor name): the one met
    // before under it, null for one destroyed since, else `given` (a new one from the factory when
    // null) named, attached here and loaded.
    virtual Persistable* giveObject(const Record& record, Persistable* given);

    // A new object of the record's class from the factory, with one reference held by the result.
    platform::ComPtr<Persistable> createObject(const Identifier& id);

    std::string name;
    ObjectsByRecord objectsByRecord;
    RecordsByObject recordsByObject;

private:
    friend class Persistable;

    // The readers of other stores that this use holds, by path; a reader opened for another one
    // holds none and names it instead. A copy is another use and holds none.
    struct HeldStores
    {
        HeldStores() = default;
        HeldStores(const HeldStores&) {}
        HeldStores& operator=(const HeldStores&) { return *this; }
        std::map<std::string, platform::ComPtr<Persistor>> byPath;
        Persistor* openedFor = nullptr;
    };
    // Drops what this persistor's calls in progress would undo in it.
    void dropUndo();
    // Throws unless the source may be copied (checkIdle, and not an open writer).
    static void refuseCopy(const Persistor& source);
    // Detaches every live object that attach gave this persistor.
    void detachAll();

    HeldStores held;
    // The objects attach gave this persistor, whatever else notes them.
    std::map<const Persistable*, std::weak_ptr<const void>> attached;
    // The calls of this persistor under way (Transactions).
    int calls = 0;
};
} // namespace Brastel::Common
