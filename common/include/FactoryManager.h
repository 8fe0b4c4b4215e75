// A factory that routes every request to the registered factory that reports the identifier.
#pragma once

#include "common/include/Factory.h"
#include "platform/win32/comptr.h"

#include <utility>
#include <vector>

namespace Brastel::Common
{
// Holds references to its factories until they are removed or cleared. No locks: filled before
// other threads start, read afterwards.
class FactoryManager : public Factory
{
public:
    using Factory::add;
    using Factory::create;
    using Factory::CreateInstance;
    using Factory::remove;

    FactoryManager() = default;
    ~FactoryManager() override;

    // The first registered factory that reports `id` serves; none: E_NOINTERFACE / null.
    HRESULT CreateInstance(IUnknown* outer, const Identifier& id, void** object) override;
    Identifiable* create(const Identifier& id) override;
    // Through the factory that reports the object's identifier; none: a debug assertion and the
    // object is left alive.
    void destroy(Identifiable* object) override;

    // Registers a factory with every identifier it reports; null is ignored, a factory already
    // registered is reported (debug assertion) and nothing changes.
    virtual void add(Factory* factory);
    // Unregisters; identifiers that no other factory reports leave the manager's list.
    virtual void remove(Factory* factory);
    virtual void addFactory(Factory* factory);
    virtual void removeFactory(Factory* factory);
    virtual void clear();

    const std::vector<platform::ComPtr<Factory>>& getFactories() const { return factories; }

protected:
    std::vector<std::pair<Identifier, platform::ComPtr<Factory>>> entries;
    std::vector<platform::ComPtr<Factory>> factories;
};
} // namespace Brastel::Common
