// The per-type object that turns a requested name into a new, registered resource.
#pragma once

#include <string>

class Resource;

// Makes an unnamed, unregistered, unloaded resource of its kind.
typedef Resource* (*ResourceCreator)(int type, const std::string& kind);

class TypedResourceManager
{
public:
    TypedResourceManager() = default;
    TypedResourceManager(const TypedResourceManager&) = delete;
    TypedResourceManager& operator=(const TypedResourceManager&) = delete;
    // Stops serving every type it serves in the resource manager.
    virtual ~TypedResourceManager();

    // Called by ResourceManager::initialize; false makes the start-up fail.
    virtual bool initialize() = 0;
    // Called by ResourceManager::finalize.
    virtual void finalize() = 0;
    // The new, initialised and registered resource of that type and name, or null.
    virtual Resource* createResource(int type, const std::string& name) = 0;
};
