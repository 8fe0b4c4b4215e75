// Persistable and serializable objects: their load and save go to their persistor.
#include "common/include/Persistable.h"
#include "common/include/Persistor.h"
#include "common/include/Serializer/Serializable.h"

namespace Brastel::Common
{
Persistable::Persistable(Persistor* given)
{
    // The persistor's attach sets this object's persistor and name; here the name is still empty.
    if (given) given->attach(this, given, name);
}

Persistable::Persistable(Persistor* given, const std::string& objectName) : name(objectName)
{
    if (given) given->attach(this, given, name);
}

Persistable::~Persistable() = default;

void Persistable::setPersistor(Persistor* value)
{
    // A null value detaches through the current persistor; with no persistor either, nothing
    // changes.
    if (value)
        value->attach(this, value, name);
    else if (persistor)
        persistor->attach(this, nullptr, name);
}

Persistable& Persistable::operator=(const Persistable& other)
{
    Identifiable::operator=(other);
    // this object's persistor knows it under its own name
    if (!persistor) name = other.ownName();
    return *this;
}

std::weak_ptr<const void> Persistable::lifetime() const
{
    // Created on first request; the weak pointers handed out expire once this object, which holds
    // alive, is destroyed.
    if (!alive) alive = std::make_shared<char>(0);
    return alive;
}

void Persistable::load()
{
    // Loading and saving need a persistor; without one the debug check fires and nothing happens.
    if (!DEBUG_CHECK(persistor)) return;
    persistor->load(this);
}

void Persistable::save()
{
    if (!DEBUG_CHECK(persistor)) return;
    persistor->save(this);
}

Serializable::~Serializable() = default;

void Serializable::serialize(Serializer&) {}
} // namespace Brastel::Common
