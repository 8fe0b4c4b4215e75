// The plain type manager: a resource of its one kind, named through Init and registered.
#include "Pendrel/Include/Resourcer/DefResourceManager.h"

#include "Pendrel/Include/Resourcer/Resource.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"

Resource* DefResourceManager::createResource(int type, const std::string& name)
{
    if (!resourcer) return nullptr;
    Resource* r = resourcer->createResource(type, kind_);
    if (!r) return nullptr;
    if (!r->Init(name))
    {
        delete r;
        return nullptr;
    }
    r->Register();
    return r;
}
