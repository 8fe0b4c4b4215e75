// The world plug-in manager and its module entry.
#include "world/Source/Plugins/WorldPlugins.h"

#include "common/include/ConfigParser.h"
#include "common/include/RegisteredParts.h"
#include "common/include/StartedParts.h"
#include "common/include/dprintf.h"
#include "platform/win32/debug.h"
#include "platform/win32/library.h"

#include <iterator>

// Null until worldModuleEntry creates the manager. WorldPlugin's constructor and destructor
// consult it, so plug-ins made while it is null are never listed.
WorldPluginManager* globalWorldPluginManager = nullptr;

WorldPluginManagerImpl::~WorldPluginManagerImpl()
{
    // Finalised first, while the plug-ins are still listed.
    finalize();
    plugins_.clear();
}

bool WorldPluginManagerImpl::initialize()
{
    if (initialized_) return true;
    if (parts_.busy()) return false;   // asked by a plug-in while it starts or stops
    RegisteredParts<WorldPlugin>::Busy starting(parts_);   // libraries load, a failed start is undone
    LoadPlugins();
    // A plug-in made while others start is started in the same start.
    StartedParts started;
    RegisteredParts<WorldPlugin>::Walk walk(parts_, parts_.entriesOf(plugins_), parts_.takeNewcomers);
    // initialized_ stays false after a failed start, so finalize does nothing and a later
    // initialize tries again.
    if (!parts_.start(walk, started)) return false;
    started.keep();
    initialized_ = true;
    return true;
}

void WorldPluginManagerImpl::finalize()
{
    if (!initialized_) return;
    // Cleared before stopping, so a finalize called again from a plug-in's own finalize returns at
    // once.
    initialized_ = false;
    parts_.stop(parts_.entriesOf(plugins_), "WorldPluginManager: a plug-in did not stop");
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
        // Entries that are not strings are skipped.
        if (!item.getString(library)) continue;
        // The handle is kept by nobody: a plug-in library stays loaded for the process.
        if (!LoadLibraryA(library.c_str()))
            dprintf("WorldPluginManager: cannot load plug-in %s: %s\n", library.c_str(), platform::LibraryLoadError());
    }
}

WorldPlugin* WorldPluginManagerImpl::getPlugin(int index) const
{
    if (index < 0 || index >= getPluginCount()) return nullptr;
    // A multimap iterator advances one step at a time, so the lookup costs index steps; the order
    // is that of the names.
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
    if (!plugin) return;
    // Names need not be unique: the multimap keeps every plug-in, and findPlugin returns the first
    // one with a given name.
    plugins_.emplace(plugin->GetName(), plugin);
    parts_.joined(plugin);
}

void WorldPluginManagerImpl::removePlugin(WorldPlugin* plugin)
{
    if (!plugin) return;
    auto [first, last] = plugins_.equal_range(plugin->GetName());
    // Among plug-ins sharing the name, only the entry holding this pointer is erased, so a
    // namesake stays registered.
    for (auto it = first; it != last; ++it)
        if (it->second == plugin)
        {
            plugins_.erase(it);
            parts_.left(plugin);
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
        // An existing manager is reused. The result of initialize is not checked, and the entry
        // still returns TRUE.
        if (!globalWorldPluginManager) globalWorldPluginManager = new WorldPluginManagerImpl;
        globalWorldPluginManager->initialize();
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        // Not under its own start or stop, which go on using it when their plug-in returns.
        const auto* manager = dynamic_cast<const WorldPluginManagerImpl*>(globalWorldPluginManager);
        // A manager of any other type is deleted without the busy check.
        if (manager && !DEBUG_CHECK(!manager->busy())) return TRUE;
        delete globalWorldPluginManager;
        globalWorldPluginManager = nullptr;
    }
    return TRUE;
}
