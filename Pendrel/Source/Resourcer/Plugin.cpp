// Plug-ins enter the resource manager when they are made and leave it when they are destroyed.
#include "Pendrel/Include/Resourcer/Plugin.h"

#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"

Plugin::Plugin(const std::string& name) : name_(name)
{
    if (resourcer) resourcer->addPlugin(this);
}

Plugin::~Plugin()
{
    if (resourcer) resourcer->removePlugin(this);
}
