// The tool's object list and its import links, filled by the importers and read by the creation.
#pragma once

#include "math/Position.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// The most objects one scene holds: a scene image stores the land ids 1 to 1,999,999 only. An
// import that would list more is refused before it appends anything, so records that a file lists
// many times cannot multiply into more entries than could ever be saved.
constexpr int64_t kMostSceneObjects = 1999999;

// A shape name stored once for the whole run and shared by every entry that has it: a scene lists
// a million placements of a few dozen shapes. Names are made on the tool's one thread.
class InternedName
{
public:
    InternedName() = default;
    InternedName(const std::string& text) : index_(intern(text)) {}
    InternedName(const char* text) : InternedName(std::string(text)) {}

    const std::string& str() const { return text(index_); }
    const char* c_str() const { return str().c_str(); }
    operator const std::string&() const { return str(); }
    bool operator==(std::string_view other) const { return str() == other; }
    // Equal names have one index.
    bool sameAs(const InternedName& other) const { return index_ == other.index_; }

private:
    // Index 0 is the empty name.
    static uint32_t intern(const std::string& text);
    static const std::string& text(uint32_t index);
    uint32_t index_ = 0;
};

// One object to create. Entries never move once appended: links point at them.
struct SceneObjectEntry
{
    Position placement;
    InternedName shapeName;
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

// A deque keeps the addresses of its elements as it grows at the end, without a node each.
using SceneObjectList = std::deque<SceneObjectEntry>;
using SceneLinkList = std::deque<SceneLink>;
