// The persistor base: stores persistable objects under names; the record that names a stored object.
#pragma once

#include "common/include/Customer.h"
#include "common/include/Persistable.h"
#include "platform/win32/comptr.h"

#include <functional>
#include <map>
#include <string>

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

// Orders counted references by address: the maps keyed so are only searched, never walked into a
// file.
struct PersistableRefLess
{
    bool operator()(const platform::ComPtr<Persistable>& a, const platform::ComPtr<Persistable>& b) const
    {
        return std::less<Persistable*>()(a.get(), b.get());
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
    Persistor(const Persistor&) = default;
    Persistor& operator=(const Persistor&) = default;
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
    using ObjectsByRecord = std::map<Record, platform::ComPtr<Persistable>>;
    using RecordsByObject = std::map<platform::ComPtr<Persistable>, Record, PersistableRefLess>;

    // A new object of the record's class from the factory, with one reference held by the result.
    platform::ComPtr<Persistable> createObject(const Identifier& id);

    std::string name;
    ObjectsByRecord objectsByRecord;
    RecordsByObject recordsByObject;
};
} // namespace Brastel::Common
