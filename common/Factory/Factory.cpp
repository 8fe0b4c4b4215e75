// The factory base and the customer of a factory.
#include "common/include/Customer.h"
#include "common/include/Factory.h"

#include <algorithm>

namespace Brastel::Common
{
// Converts the interface id to an Identifier and passes it to the Identifier overload, so a
// factory that overrides only that overload also serves this entry.
HRESULT Factory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    return CreateInstance(outer, Identifier(iid), object);
}

HRESULT Factory::LockServer(BOOL)
{
    return S_OK;
}

Factory::~Factory() = default;

HRESULT Factory::CreateInstance(IUnknown*, const Identifier&, void** object)
{
    // Clears the out-pointer before refusing, so a caller never reads a stale value; a null
    // out-pointer is tolerated.
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

void Factory::create(const Identifier& id, Identifiable** object)
{
    if (!object) return;
    *object = create(id);
    // Adds a reference only when create(id) returned an object; an unknown identifier leaves
    // *object null.
    if (*object) (*object)->AddRef();
}

Identifiable* Factory::clone(Identifiable* object)
{
    if (!DEBUG_CHECK(object)) return nullptr;
    // Makes a new object of the same identifier through create; no state of the original is copied
    // here.
    return create(object->getIdentifier());
}

void Factory::destroy(Identifiable* object)
{
    delete object;
}

const std::list<Identifier>& Factory::requestIdentifiers() const
{
    return identifiers;
}

void Factory::add(const Identifier& id)
{
    // Rejects a duplicate so that identifiers stays unique; remove then takes out every equal
    // entry.
    if (!DEBUG_CHECK(!isPresent(id))) return;
    identifiers.push_back(id);
}

void Factory::remove(const Identifier& id)
{
    identifiers.remove(id);
}

bool Factory::isPresent(const Identifier& id) const
{
    return std::find(identifiers.begin(), identifiers.end(), id) != identifiers.end();
}

Customer::Customer(Factory* f) : factory(f) {}

Customer::~Customer() = default;

void Customer::setFactory(Factory* f)
{
    factory = f;
}

Factory* Customer::getFactory() const
{
    return factory.get();
}

void Customer::getFactory(Factory** out) const
{
    factory.copyTo(out);
}
} // namespace Brastel::Common
