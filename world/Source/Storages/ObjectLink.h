// A saved link between two ends (objects or files), as the scene image keeps them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

struct ObjectLinkEnd
{
    // 0 an object, 1 a file.
    int32_t kind = 0;
    // Empty for an object end.
    std::string name;
    // The object's registry id; -1 for a file end or an object that was not created.
    int32_t id = -1;

    // By kind, then objects by id compared unsigned (so -1 sorts last), other ends by name.
    bool operator<(const ObjectLinkEnd& o) const
    {
        if (kind != o.kind) return kind < o.kind;
        if (kind == 0) return static_cast<uint32_t>(id) < static_cast<uint32_t>(o.id);
        return std::strcmp(name.c_str(), o.name.c_str()) < 0;
    }
};

struct ObjectLink
{
    ObjectLinkEnd first;
    ObjectLinkEnd second;
};
