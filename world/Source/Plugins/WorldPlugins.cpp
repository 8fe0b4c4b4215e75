// Module entries of the plug-in manager and the video recorder; no plug-ins load in this build.
#include "world/Source/Plugins/WorldPlugins.h"

#include <string>

class WorldPluginManager
{
public:
    bool initialize() { return true; }
};

class AVIMaker
{
public:
    const std::string& name() const { return name_; }

private:
    std::string name_ = "AVIMaker";
};

namespace
{
WorldPluginManager* pluginManager = nullptr;
AVIMaker* aviMaker = nullptr;
} // namespace

WorldPluginManager* getWorldPluginManager()
{
    return pluginManager;
}

AVIMaker* getAVIMaker()
{
    return aviMaker;
}

BOOL worldModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        if (!pluginManager) pluginManager = new WorldPluginManager;
        return pluginManager->initialize() ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH)
    {
        delete pluginManager;
        pluginManager = nullptr;
    }
    return TRUE;
}

BOOL aviMakerModuleEntry(HMODULE, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        if (!aviMaker) aviMaker = new AVIMaker;
        return TRUE;
    }
    if (reason == DLL_PROCESS_DETACH)
    {
        delete aviMaker;
        aviMaker = nullptr;
    }
    return TRUE;
}
