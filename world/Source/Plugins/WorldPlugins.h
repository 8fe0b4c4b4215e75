// World plug-in manager and the video recorder plug-in: their module entries.
#pragma once

#include "platform/win32/types.h"

// Reason 1 creates and initialises the world plug-in manager; reason 0 deletes it.
BOOL worldModuleEntry(HMODULE module, DWORD reason, void* reserved);
// Reason 1 creates the video recorder plug-in "AVIMaker"; reason 0 deletes it.
BOOL aviMakerModuleEntry(HMODULE module, DWORD reason, void* reserved);

// The singletons, null outside their module's lifetime.
class WorldPluginManager;
class AVIMaker;
WorldPluginManager* getWorldPluginManager();
AVIMaker* getAVIMaker();
