// The resource manager: resources registered by kind and name, loaded in steps.
#pragma once

#include "platform/win32/types.h"

class Resource;

class ResourceManager
{
public:
    virtual ~ResourceManager() = default;
    // Initialises every plug-in and type manager; false when already initialised or one fails.
    virtual bool initialize() = 0;
    // The registered resource of that kind and name; null for an empty or unknown name.
    virtual Resource* getResource(int type, const char* name) = 0;
    // The frame counter.
    virtual int getFrame() const = 0;
};

// The process-wide resource manager, null before resourcerModuleEntry(reason 1).
extern ResourceManager* resourcer;

BOOL resourcerModuleEntry(HMODULE module, DWORD reason, void* reserved);
