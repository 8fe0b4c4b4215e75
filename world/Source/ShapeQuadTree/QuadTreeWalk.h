// The walks shared by the in-memory shape tree and the trees of saved files: search, counting
// with a filter, statistics and the text dump. A view names its node type and answers for a node:
// count, bounds, halves, entries, children, and how its entries are offered or counted.
#pragma once

#include "math/ClipVolume.h"
#include "world/Source/viSearch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

// Accepts a registry id of a saved tree when counting with a filter.
using QuadIdFilter = bool (*)(int32_t id, void* user);

struct QuadStatistics
{
    int32_t count = 0;
    int32_t nodes = 0;
    int32_t references = 0;
    int32_t maxlevel = 0;
    int32_t perNode = 0;
};

// The test of a child against the search volume, or inside when its parent lies inside.
template <class View>
int quadChildState(const View& view, typename View::Node child, int parentState, const ClipVolume* volume)
{
    if (parentState == clipInside) return clipInside;
    if (!volume) return clipOutside;
    return volume->testBox(view.minX(child), view.minY(child), view.minZ(child), view.maxX(child),
                           view.maxY(child), view.maxZ(child));
}

// False when the search said stop (or the view could not go on).
template <class View>
bool quadSearch(const View& view, typename View::Node node, viSearch* search, int state)
{
    if (view.count(node) <= 0) return true;
    if (!view.offerEntries(node, search, state == clipInside)) return false;
    if (!view.hasChildren(node)) return true;
    const ClipVolume* volume = search->getVolume();
    for (int i = 0; i < 4; ++i)
    {
        typename View::Node c = view.child(node, i);
        const int s = quadChildState(view, c, state, volume);
        if (s == clipOutside) continue;
        if (!quadSearch(view, c, search, s)) return false;
        // The volume lies inside this child, so no other child can meet it.
        if (s == clipVolumeInside) break;
    }
    return true;
}

template <class View>
int32_t quadCountFiltered(const View& view, typename View::Node node, const ClipVolume& volume, int state,
                          QuadIdFilter filter, void* user)
{
    if (view.count(node) <= 0) return 0;
    int32_t n = view.countEntries(node, filter, user);
    if (!view.hasChildren(node)) return n;
    for (int i = 0; i < 4; ++i)
    {
        typename View::Node c = view.child(node, i);
        const int s = quadChildState(view, c, state, &volume);
        if (s == clipOutside) continue;
        n += quadCountFiltered(view, c, volume, s, filter, user);
        if (s == clipVolumeInside) break;
    }
    return n;
}

template <class View>
void quadStatisticsOf(const View& view, typename View::Node node, int level, QuadStatistics& out)
{
    ++out.nodes;
    const int32_t entries = view.entryCount(node);
    out.references += entries;
    out.perNode = std::max(out.perNode, entries);
    out.maxlevel = std::max(out.maxlevel, level);
    if (view.hasChildren(node))
        for (int i = 0; i < 4; ++i)
            quadStatisticsOf(view, view.child(node, i), level + 1, out);
}

template <class View>
QuadStatistics quadStatistics(const View& view, typename View::Node root)
{
    QuadStatistics s;
    s.count = view.count(root);
    quadStatisticsOf(view, root, 1, s);
    return s;
}

// The statistics line of a storage, "\t<name>: count=... per_node=...\n".
inline int formatQuadStatistics(char* buffer, const char* name, const QuadStatistics& s)
{
    return std::sprintf(buffer, "\t%s: count=%d nodes=%d references=%d maxlevel=%d per_node=%d\n", name, s.count,
                        s.nodes, s.references, s.maxlevel, s.perNode);
}

template <class View>
void quadDump(const View& view, typename View::Node node, std::FILE* file, int depth)
{
    const std::string pad(static_cast<size_t>(depth), '\t');
    const char* in = pad.c_str();
    std::fprintf(file, "%s(%d, %d)\n", in, view.xHalf(node), view.zHalf(node));
    std::fprintf(file, "%sObjCount:\t%d\n", in, view.count(node));
    std::fprintf(file, "%sX: %f - %f\n", in, static_cast<double>(view.minX(node)), static_cast<double>(view.maxX(node)));
    std::fprintf(file, "%sY: %f - %f\n", in, static_cast<double>(view.minY(node)), static_cast<double>(view.maxY(node)));
    std::fprintf(file, "%sZ: %f - %f\n", in, static_cast<double>(view.minZ(node)), static_cast<double>(view.maxZ(node)));
    std::fprintf(file, "%sLocal(%d)\n", in, view.entryCount(node));
    std::fprintf(file, "%s{\n", in);
    view.forEachEntry(node, [&](uint32_t id, bool covered) {
        std::fprintf(file, "%s\t%d, %s\n", in, static_cast<int32_t>(id), covered ? "true" : "false");
    });
    std::fprintf(file, "%s}\n", in);
    if (!view.hasChildren(node)) return;
    for (int i = 0; i < 4; ++i)
    {
        std::fprintf(file, "%sNode(%d)\n", in, i);
        std::fprintf(file, "%s{\n", in);
        quadDump(view, view.child(node, i), file, depth + 1);
        std::fprintf(file, "%s}\n", in);
    }
}
