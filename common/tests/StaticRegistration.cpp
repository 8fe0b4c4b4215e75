// A factory registered by a static initialiser of its own translation unit, as the world objects
// register theirs; the registry test checks it is there when main starts.
#include "common/include/Registry.h"

#include "StaticRegistration.h"


bool staticRegistrationRan = false;

namespace
{
const Brastel::Common::Registrator registrator(getRegistry, new Brastel::Common::StandardFactory<StaticallyRegistered>);
const bool ran = (staticRegistrationRan = true);
} // namespace
