// Parts kept in a registry (a map to part pointers) that a part may change while it starts or stops.
#pragma once

#include "common/include/StartedParts.h"

#include <algorithm>
#include <vector>

// Whether the registry still holds the part.
template <class Registry>
bool registryHolds(const Registry& parts, const typename Registry::mapped_type part)
{
    return std::any_of(parts.begin(), parts.end(), [part](const auto& entry) { return entry.second == part; });
}

// Calls `call` on the parts held at the start, in the registry's order, skipping those that have
// left meanwhile; answers false at the first false `call` answers.
template <class Registry, class Call>
bool forEachRegistered(const Registry& parts, Call call)
{
    std::vector<typename Registry::mapped_type> order;
    order.reserve(parts.size());
    for (const auto& entry : parts) order.push_back(entry.second);
    for (auto part : order)
        if (registryHolds(parts, part) && !call(part)) return false;
    return true;
}

// Initialises each part; false at the first that answers false. Each part started is entered in
// `started`, to be finalised if the whole start fails, while the registry still holds it.
template <class Registry>
bool startRegistered(const Registry& parts, StartedParts& started)
{
    return forEachRegistered(parts, [&parts, &started](auto part) {
        if (!part->initialize()) return false;
        started.add([&parts, part] {
            if (registryHolds(parts, part)) part->finalize();
        });
        return true;
    });
}

// Finalises each part.
template <class Registry>
void stopRegistered(const Registry& parts)
{
    forEachRegistered(parts, [](auto part) {
        part->finalize();
        return true;
    });
}
