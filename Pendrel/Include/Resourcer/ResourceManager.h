// The resource manager's interface: resources, kinds, type managers and plug-ins by type and name.
#pragma once

#include "Pendrel/Include/Resourcer/TypedResourceManager.h"
#include "platform/win32/types.h"

#include <string>

class Plugin;
class Resource;

// Resource types; every per-type table has resourceTypeCount entries. A type outside them raises a
// debug assertion and is refused: nothing is filed, found or made for it.
enum ResourceType : int
{
    resourceNone = 0,
    resourceTexture = 1,
    resourceMaterial = 2,
    resourceGeometry = 3,
    resourceFont = 4,
    resourceEffect = 5,
    resourceModel = 6,
    resourceModelHeader = 7,
    resourceRenderState = 8,
    resourceDataSource = 9,
};
constexpr int resourceTypeCount = 20;

// Resource, kind and plug-in names are compared without regard to ASCII case. Used from one
// thread; no locks.
class ResourceManager
{
public:
    virtual ~ResourceManager() = default;

    // Frame 0, then every plug-in in name order and every type manager by type, then those made
    // meanwhile; false when already initialised, when asked from inside a start or a finalize (a
    // part that starts or stops, a resource deleted), or when one of them answers false. A start
    // that fails part-way stops what it started, last first, and leaves the manager as it was, so
    // a retry starts each once.
    virtual bool initialize() = 0;
    virtual bool isInitialized() const = 0;
    // Empties the load queue, deletes every registered resource, then finalises the type
    // managers and the plug-ins that initialize started and that are still there; one that
    // throws is reported through dprintf and the others still stop. Kinds, type managers and
    // plug-ins stay registered.
    virtual void finalize() = 0;
    // An empty name: whether the type has an unnamed resource. Works before initialize.
    virtual bool hasResource(int type, const std::string& name) const = 0;
    // A new, unnamed, unregistered resource of the kind; null before initialize or for a kind
    // the type does not have.
    virtual Resource* createResource(int type, const std::string& kind) = 0;
    // The first registered resource of the name, else what the type's manager makes of the name;
    // null before initialize, for an empty name, or when neither gives one.
    virtual Resource* getResource(int type, const std::string& name) = 0;
    // A null creator removes the kind.
    virtual void registerKind(int type, const std::string& kind, ResourceCreator creator) = 0;
    virtual void setTypeManager(int type, TypedResourceManager* manager) = 0;
    virtual int getKindCount(int type) const = 0;
    // The index-th kind in name order; an empty string past the end.
    virtual const std::string& getKindName(int type, int index) const = 0;
    virtual TypedResourceManager* getTypeManager(int type) const = 0;
    // The index-th plug-in in name order; null past the end.
    virtual Plugin* getPlugin(int index) const = 0;
    virtual Plugin* findPlugin(const std::string& name) const = 0;
    virtual int getPluginCount() const = 0;
    // Loads queued steps, the most urgent first, while the seconds spent stay within `budget`
    // (tested before each step), then drops the rest of the queue, resets the frame heap and
    // counts the frame.
    virtual void update(float budget) = 0;
    virtual int getFrame() const = 0;
    // Unload(0) on every named resource of the type whose step is not negative and on every
    // unnamed one. Each call may delete or make resources: one deleted is not called, one made
    // is not unloaded; one that throws is reported through dprintf and the others go on.
    virtual void unloadType(int type) = 0;
    // Notify on every named, then every unnamed, resource of the type; deleted, made and
    // throwing resources as in unloadType.
    virtual void notifyType(int type) = 0;
};

// Reason 1 creates the manager as `resourcer` (none when one exists); reason 0 deletes it, which
// finalises it, unless asked from inside one of its operations that call its parts (a debug
// assertion, and the manager stays). Always TRUE.
BOOL resourcerModuleEntry(HMODULE module, DWORD reason, void* reserved);
