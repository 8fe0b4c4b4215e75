// The factory manager and the registry of world-object factories.
#include "common/include/FactoryManager.h"
#include "common/include/Registry.h"

#include <algorithm>

namespace Brastel::Common
{
FactoryManager::~FactoryManager() = default;

HRESULT FactoryManager::CreateInstance(IUnknown* outer, const Identifier& id, void** object)
{
    // The first matching entry wins, so when several factories give one identifier, the one added
    // earliest serves it.
    for (auto& entry : entries)
        if (entry.first == id) return entry.second->CreateInstance(outer, id, object);
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

Identifiable* FactoryManager::create(const Identifier& id)
{
    for (auto& entry : entries)
        if (entry.first == id) return entry.second->create(id);
    return nullptr;
}

void FactoryManager::destroy(Identifiable* object)
{
    if (!object) return;
    for (auto& entry : entries)
    {
        // Routes by the object's own identifier to the factory that registered it; when none
        // matches, the debug check fires and the object is not deleted.
        if (entry.first == object->getIdentifier())
        {
            entry.second->destroy(object);
            return;
        }
    }
    DEBUG_CHECK(!"no factory reports the object's identifier");
}

void FactoryManager::add(Factory* factory)
{
    platform::ComPtr<Factory> hold(factory);
    if (!factory) return;
    // Adding the same factory twice is refused, so its identifiers are not entered a second time.
    if (!DEBUG_CHECK(std::find(factories.begin(), factories.end(), factory) == factories.end())) return;
    factories.push_back(hold);
    for (const Identifier& id : factory->requestIdentifiers())
    {
        entries.emplace_back(id, hold);
        // Entries keep one pair per identifier and factory, while identifiers lists each
        // identifier once even when several factories give it.
        if (!isPresent(id)) identifiers.push_back(id);
    }
}

void FactoryManager::remove(Factory* factory)
{
    if (!DEBUG_CHECK(factory)) return;
    // The references go when this call ends, after the last comparison with the factory.
    std::vector<platform::ComPtr<Factory>> dropped;
    auto it = std::find(factories.begin(), factories.end(), factory);
    if (it != factories.end())
    {
        dropped.push_back(std::move(*it));
        factories.erase(it);
    }
    for (auto e = entries.begin(); e != entries.end();)
    {
        if (e->second.get() == factory)
        {
            dropped.push_back(std::move(e->second));
            e = entries.erase(e);
        }
        else
        {
            ++e;
        }
    }
    // An identifier stays while any remaining entry still carries it: with two factories giving
    // "A", removing one keeps "A" listed.
    identifiers.remove_if([this](const Identifier& id) {
        return std::none_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == id; });
    });
}

void FactoryManager::addFactory(Factory* factory)
{
    add(factory);
}

void FactoryManager::removeFactory(Factory* factory)
{
    remove(factory);
}

void FactoryManager::clear()
{
    // The containers are moved into locals first, so the factories are released only when this
    // call ends, after the members are empty.
    auto droppedEntries = std::move(entries);
    auto droppedFactories = std::move(factories);
    // Cleared explicitly because a moved-from container is only left valid, not guaranteed empty.
    entries.clear();
    factories.clear();
    identifiers.clear();
}

Registrator::Registrator(Getter getter, Factory* factory)
{
    platform::ComPtr<FactoryManager> manager;
    // A null getter, or one that yields no manager, leaves the factory unregistered.
    if (getter) getter(&manager);
    if (manager) manager->addFactory(factory);
}
} // namespace Brastel::Common

// In this translation unit with getRegistry, so that whatever links the registry keeps the
// initialiser that publishes it.
Brastel::Common::FactoryManager* registry = nullptr;

void getRegistry(Brastel::Common::FactoryManager** manager)
{
    if (!manager) return;
    *manager = nullptr;
    // The function-local static is created once, on the first call; each call then gives the
    // caller its own reference through copyTo.
    static platform::ComPtr<Brastel::Common::FactoryManager> instance(new Brastel::Common::FactoryManager);
    instance.copyTo(manager);
}

namespace
{
struct RegistryHolder
{
    RegistryHolder()
    {
        Brastel::Common::FactoryManager* manager = nullptr;
        getRegistry(&manager);
        registry = manager;
        // Drops the reference copyTo gave; registry stays a plain pointer that the static instance
        // keeps alive.
        manager->Release();
    }
};
const RegistryHolder registryHolder;
} // namespace
