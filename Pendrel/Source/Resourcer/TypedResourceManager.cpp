// A type manager leaves every type it serves when it is destroyed.
#include "Pendrel/Include/Resourcer/TypedResourceManager.h"

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"

TypedResourceManager::~TypedResourceManager()
{
    if (!resourcer) return;
    for (int type = 0; type < resourceTypeCount; ++type)
        if (resourcer->getTypeManager(type) == this) resourcer->setTypeManager(type, nullptr);
}
