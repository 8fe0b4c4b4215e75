// The world plug-in manager and its module entry.
#include "world/Source/Plugins/WorldPlugins.h"

#include "common/include/ConfigParser.h"
#include "common/include/StartedParts.h"
#include "common/include/dprintf.h"
#include "platform/win32/library.h"

#include <algorithm>
#include <vector>

WorldPluginManager* globalWorldPluginManager = nullptr;

WorldPluginManagerImpl::~WorldPluginManagerImpl()
{
    finalize();
    plugins_.clear();
}

bool WorldPluginManagerImpl::initialize()
{
    if (initialized_) return true;
    LoadPlugins();
    StartedParts started;
    const bool all = eachPlugin([this, &started](WorldPlugin* plugin) {
        if (!plugin->initialize()) return false;
        started.add([this, plugin] {
            if (holds(plugin)) plugin->finalize();
        });
        return true;
    });
    if (!all) return false;
    started.keep();
    initialized_ = true;
    return true;
}

void WorldPluginManagerImpl::finalize()
{
    if (!initialized_) return;
    initialized_ = false;
    eachPlugin([](WorldPlugin* plugin) {
        plugin->finalize();
        return true;
    });
}

// A plug-in may delete itself or others while it starts or stops: the walk goes over a copy and
// skips whatever has left the map meanwhile.
bool WorldPluginManagerImpl::eachPlugin(const std::function<bool(WorldPlugin*)>& call)
{
    std::vector<WorldPlugin*> order;
    for (const auto& entry : plugins_) order.push_back(entry.second);
    for (WorldPlugin* plugin : order)
    {
        if (!holds(plugin)) continue;
        if (!call(plugin)) return false;
    }
    return true;
}

bool WorldPluginManagerImpl::holds(const WorldPlugin* plugin) const
{
    return std::any_of(plugins_.begin(), plugins_.end(), [plugin](const auto& entry) { return entry.second == plugin; });
}

void WorldPluginManagerImpl::LoadPlugins()
{
    ConfigParser list;
    if (!list.parse(std::string("Config\\World\\WorldPluginsD.cfg"))) return;
    auto block = list.find("PlugIns");
    if (block == list.end() || block.getType() != ConfigParser::iterator::Block) return;
    for (auto item = block.begin(); item != block.end(); ++item)
    {
        std::string library;
        if (!item.getString(library)) continue;
        // The handle is kept by nobody: a plug-in library stays loaded for the process.
        if (!LoadLibraryA(library.c_str()))
            dprintf("WorldPluginManager: cannot load plug-in %s: %s\n", library.c_str(), platform::LibraryLoadError());
    }
}

WorldPlugin* WorldPluginManagerImpl::getPlugin(int index) const
{
    if (index < 0 || index >= getPluginCount()) return nullptr;
    auto it = plugins_.begin();
    std::advance(it, index);
    return it->second;
}

WorldPlugin* WorldPluginManagerImpl::findPlugin(const std::string& name) const
{
    auto it = plugins_.find(name);
    return it == plugins_.end() ? nullptr : it->second;
}

void WorldPluginManagerImpl::addPlugin(WorldPlugin* plugin)
{
    if (plugin) plugins_.emplace(plugin->GetName(), plugin);
}

void WorldPluginManagerImpl::removePlugin(WorldPlugin* plugin)
{
    if (!plugin) return;
    auto [first, last] = plugins_.equal_range(plugin->GetName());
    for (auto it = first; it != last; ++it)
        if (it->second == plugin)
        {
            plugins_.erase(it);
            return;
        }
}

WorldPlugin::WorldPlugin(const std::string& name) : name_(name)
{
    if (globalWorldPluginManager) globalWorldPluginManager->addPlugin(this);
}

WorldPlugin::~WorldPlugin()
{
    if (globalWorldPluginManager) globalWorldPluginManager->removePlugin(this);
}

BOOL worldModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        if (!globalWorldPluginManager) globalWorldPluginManager = new WorldPluginManagerImpl;
        globalWorldPluginManager->initialize();
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        delete globalWorldPluginManager;
        globalWorldPluginManager = nullptr;
    }
    return TRUE;
}
