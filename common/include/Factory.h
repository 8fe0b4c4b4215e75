// Class factories: creation of objects by class identifier.
#pragma once

#include "common/include/Identifiable.h"
#include "common/include/Unknown.h"

#include <list>

namespace Brastel::Common
{
// Knows the identifiers it can create. Counted: 0 references after construction.
class Factory : public Unknown<IClassFactory>
{
public:
    Factory() = default;
    Factory(const Factory&) = default;
    Factory& operator=(const Factory&) = default;

    // Creates by the GUID alone (empty class name).
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;
    ~Factory() override;

    // Stores a new object with one reference in `object`: a pointer to the concrete class.
    // E_NOINTERFACE here; the concrete factories create.
    virtual HRESULT CreateInstance(IUnknown* outer, const Identifier& id, void** object);
    // A new object without a reference, or null.
    virtual Identifiable* create(const Identifier& id) = 0;
    // The same, with a reference added (null stays null).
    virtual void create(const Identifier& id, Identifiable** object);
    // A new default object of the same class and identifier; nothing of `object` is copied.
    virtual Identifiable* clone(Identifiable* object);
    // Deletes the object whatever its count; null is ignored.
    virtual void destroy(Identifiable* object);
    virtual const std::list<Identifier>& requestIdentifiers() const;
    // An identifier already present is reported (debug assertion) and not added again.
    virtual void add(const Identifier& id);
    virtual void remove(const Identifier& id);
    virtual bool isPresent(const Identifier& id) const;

protected:
    std::list<Identifier> identifiers;
};

// Creates T by plain allocation and gives it the requested identifier.
template <class T>
class StandardFactory : public virtual Factory
{
public:
    using Factory::CreateInstance;
    using Factory::create;

    StandardFactory() { add(classIdentifier<T>()); }
    explicit StandardFactory(const Identifier& id) { add(id); }
    ~StandardFactory() override = default;

    // Whatever the identifier: the factory's list is not consulted. The outer object is ignored.
    HRESULT CreateInstance(IUnknown*, const Identifier& id, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        T* instance = new T;
        instance->setIdentifier(id);
        instance->AddRef();
        *object = instance;
        return S_OK;
    }

    Identifiable* create(const Identifier& id) override
    {
        T* instance = new T;
        instance->setIdentifier(id);
        return instance;
    }
};
} // namespace Brastel::Common
