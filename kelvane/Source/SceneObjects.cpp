// The stored shape names of the object list.
#include "kelvane/Source/SceneObjects.h"

#include <deque>
#include <unordered_map>

namespace
{
// Deque elements keep their addresses as names are added.
struct NameTable
{
    std::deque<std::string> texts{std::string()};
    std::unordered_map<std::string, uint32_t> indices{{std::string(), 0u}};
};

NameTable& names()
{
    static NameTable table;
    return table;
}
} // namespace

uint32_t InternedName::intern(const std::string& text)
{
    NameTable& t = names();
    auto [it, added] = t.indices.emplace(text, static_cast<uint32_t>(t.texts.size()));
    if (added) t.texts.push_back(text);
    return it->second;
}

const std::string& InternedName::text(uint32_t index)
{
    return names().texts[index];
}
