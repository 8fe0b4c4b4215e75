// Registration of world objects with the global registry.
#include "world/Source/Registry/Registered.h"

#include "common/include/Serializer/Serializer.h"
#include "platform/win32/debug.h"
#include "world/Source/Registry/RegisterManager.h"

Registered::Registered(int32_t type) : type_(type)
{
    // The base version is named explicitly; with the default type 0 nothing is registered and the
    // id stays 0.
    Registered::registerSelf();
}

Registered::~Registered()
{
    Registered::unregisterSelf();
}

bool Registered::registerSelf()
{
    // An id already set is refused, so a second call never takes a second id.
    if (type_ == 0 || id_ != 0 || !globalRegisterManager) return false;
    id_ = globalRegisterManager->registerObject(this);
    DEBUG_CHECK(id_ != 0);
    if (id_ != 0) DEBUG_CHECK(globalRegisterManager->getObject(id_) == this);
    return id_ != 0;
}

bool Registered::unregisterSelf()
{
    if (type_ == 0 || id_ == 0 || !globalRegisterManager) return false;
    // The id is cleared only when the registry accepted it; on refusal the object keeps its id.
    if (!globalRegisterManager->unregisterObject(this)) return false;
    id_ = 0;
    return true;
}

bool Registered::registerWithId(int32_t type, int32_t id)
{
    unregisterSelf();
    if (!globalRegisterManager) return false;
    type_ = type;
    // A refused id leaves id_ at 0, so the object stays unregistered.
    id_ = globalRegisterManager->forceId(this, id);
    return id_ != 0;
}

bool Registered::setType(int32_t type)
{
    unregisterSelf();
    type_ = type;
    return registerSelf();
}

int32_t Registered::getDynamicSlot() const
{
    // For type 0x20 and id 0x1000305, the slot is 0x05.
    return (type_ & 0x30) ? (id_ & 0xFF) : 0;
}

void Registered::serialize(Brastel::Common::Serializer& s)
{
    unsigned int type = static_cast<unsigned int>(type_);
    unsigned int id = static_cast<unsigned int>(id_);
    s << type << id;
    // Loading overwrites type and id without telling the registry.
    if (s.isLoading())
    {
        type_ = static_cast<int32_t>(type);
        id_ = static_cast<int32_t>(id);
    }
}
