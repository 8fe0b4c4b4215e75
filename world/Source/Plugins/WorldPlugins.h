// World plug-ins: the registry of plug-ins that libraries listed in "Config\\World\\WorldPluginsD.cfg"
// create when they are loaded, and the module entries of the plug-in manager and the video recorder.
#pragma once

#include "common/include/RegisteredParts.h"
#include "platform/win32/types.h"

#include <map>
#include <string>

class WorldPlugin;

class WorldPluginManager
{
public:
    virtual ~WorldPluginManager() = default;
    // Loads the listed libraries and initialises every plug-in in name order, then those made
    // meanwhile; the first plug-in that answers false stops it (false), and the plug-ins it started
    // are finalised, last first, so that a retry starts each once. True at once when already
    // initialised; false when asked by a plug-in while it starts or stops.
    virtual bool initialize() = 0;
    virtual bool isInitialized() const = 0;
    // Finalises, in name order, every plug-in that initialize started and that is still there; one
    // that throws is reported through dprintf and the others still stop.
    virtual void finalize() = 0;
    // The index-th plug-in in name order; null past the end.
    virtual WorldPlugin* getPlugin(int index) const = 0;
    // The first plug-in of that name; null when none.
    virtual WorldPlugin* findPlugin(const std::string& name) const = 0;
    virtual int getPluginCount() const = 0;
    virtual void addPlugin(WorldPlugin* plugin) = 0;
    // Removes the entry of exactly this plug-in.
    virtual void removePlugin(WorldPlugin* plugin) = 0;
};

class WorldPluginManagerImpl : public WorldPluginManager
{
public:
    WorldPluginManagerImpl() = default;
    // Finalises, then forgets the plug-ins (they are not deleted).
    ~WorldPluginManagerImpl() override;
    bool initialize() override;
    bool isInitialized() const override { return initialized_; }
    void finalize() override;
    WorldPlugin* getPlugin(int index) const override;
    WorldPlugin* findPlugin(const std::string& name) const override;
    int getPluginCount() const override { return static_cast<int>(plugins_.size()); }
    void addPlugin(WorldPlugin* plugin) override;
    void removePlugin(WorldPlugin* plugin) override;
    // Loads every library named in the "PlugIns" block; a missing or unparsable list, or a missing
    // block, loads nothing. A library that does not load is reported and skipped.
    void LoadPlugins();
    // Whether it is starting or stopping its plug-ins: it must not be deleted then, and the module
    // entry refuses to.
    bool busy() const { return parts_.busy(); }

private:
    bool initialized_ = false;
    std::multimap<std::string, WorldPlugin*> plugins_;
    RegisteredParts<WorldPlugin> parts_;
};

// A plug-in registers itself with the manager (when there is one) for as long as it exists.
class WorldPlugin
{
public:
    explicit WorldPlugin(const std::string& name);
    virtual ~WorldPlugin();
    WorldPlugin(const WorldPlugin&) = delete;
    WorldPlugin& operator=(const WorldPlugin&) = delete;
    virtual bool initialize() { return true; }
    virtual void finalize() {}
    virtual int process(void* /*argument*/) { return 0; }
    const std::string& GetName() const { return name_; }

private:
    std::string name_;
};

// Null before worldModuleEntry(reason 1) and after reason 0.
extern WorldPluginManager* globalWorldPluginManager;

// Reason 1 creates the manager and initialises it; reason 0 deletes it, unless asked while it starts
// or stops its plug-ins (a debug assertion, and the manager stays). Always TRUE.
BOOL worldModuleEntry(HMODULE module, DWORD reason, void* reserved);
// Reason 1 creates the video recorder plug-in "AVIMaker"; reason 0 deletes it. Always TRUE.
BOOL aviMakerModuleEntry(HMODULE module, DWORD reason, void* reserved);
