// The registry of world-object factories, filled by static Registrator objects before main.
#pragma once

#include "common/include/FactoryManager.h"

namespace Brastel::Common
{
// Made as a static object next to a factory: registers the factory with the manager that the
// getter hands out (with a reference, which the constructor drops again).
class Registrator
{
public:
    typedef void (*Getter)(FactoryManager** manager);
    Registrator(Getter getter, Factory* factory);
    Registrator(const Registrator&) = default;
    Registrator& operator=(const Registrator&) { return *this; }
};
} // namespace Brastel::Common

// The registry singleton with a reference added; made on the first call (also during static
// initialisation), released at program exit. Null in `manager` first. Not thread-safe.
void getRegistry(Brastel::Common::FactoryManager** manager);

// The registry, published before main; holds no reference of its own.
extern Brastel::Common::FactoryManager* registry;
