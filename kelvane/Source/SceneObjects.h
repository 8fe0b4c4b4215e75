// The tool's object list and its import links, filled by the importers and read by the creation.
#pragma once

#include "math/Position.h"

#include <cstdint>
#include <list>
#include <string>

// The most objects one scene holds: a scene image stores the land ids 1 to 1,999,999 only. An
// import that would list more is refused before it appends anything, so records that a file lists
// many times cannot multiply into more entries than could ever be saved.
constexpr int64_t kMostSceneObjects = 1999999;

// One object to create. Entries never move once appended: links point at them.
struct SceneObjectEntry
{
    Position placement;
    std::string shapeName;
    // Registry id; -1 for none (the registry itself uses 0).
    int32_t id = -1;
};

struct SceneLinkEnd
{
    enum Kind : int32_t
    {
        Object = 0,
        File = 1,
    };
    int32_t kind = Object;
    // Empty for an object end; the network name for a file end.
    std::string name;
    // The entry this end stands for; null for a file end.
    SceneObjectEntry* entry = nullptr;
};

struct SceneLink
{
    SceneLinkEnd first;
    SceneLinkEnd second;
};

// std::list keeps the addresses of its elements.
using SceneObjectList = std::list<SceneObjectEntry>;
using SceneLinkList = std::list<SceneLink>;
