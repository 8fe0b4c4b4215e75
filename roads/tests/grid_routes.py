#!/usr/bin/env python3
"""Shortest route lengths over the generated grid network, computed with networkx.

Writes grid_routes.inc, the table that the route search test checks against. The grid and the
queries come from the same generator as GridNetwork.h: keep the two in step.
"""
import math
import sys

import networkx as nx

SIZE = 12
SPACING = 2000


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) % 2147483648
        return self.state >> 4


def grid_roads(seed):
    rng = Lcg(seed)
    roads = []  # (from node, to node, mid offset)
    for j in range(SIZE):
        for i in range(SIZE):
            for di, dj in ((1, 0), (0, 1)):
                if i + di >= SIZE or j + dj >= SIZE:
                    continue
                offset = rng.next() % 1001 - 500
                dropped = rng.next() % 6 == 0
                if not dropped:
                    roads.append(((i, j), (i + di, j + dj), offset))
    return roads, rng


def main():
    roads, rng = grid_roads(7)
    half = SPACING / 2
    lengths = [2.0 * math.hypot(half, r[2]) for r in roads]
    queries = []
    while len(queries) < 40:
        a = rng.next() % len(roads)
        b = rng.next() % len(roads)
        if a != b:
            queries.append((a, b))
    out = []
    for a, b in queries:
        g = nx.Graph()
        for k, (u, v, _) in enumerate(roads):
            if k in (a, b):
                continue
            g.add_edge(u, v, weight=lengths[k])
        # The start stands a quarter along the first half of its road, the goal at the middle of
        # the second half of its road.
        ua, va, _ = roads[a]
        ub, vb, _ = roads[b]
        ds = 0.25 * lengths[a] / 2
        dg = 0.75 * lengths[b]
        g.add_edge(ua, "s", weight=ds)
        g.add_edge("s", va, weight=lengths[a] - ds)
        g.add_edge(ub, "g", weight=dg)
        g.add_edge("g", vb, weight=lengths[b] - dg)
        try:
            d = nx.dijkstra_path_length(g, "s", "g")
        except nx.NetworkXNoPath:
            d = -1.0
        out.append("    {%d, %d, %.4f}," % (a, b, d))
    with open(sys.argv[1] if len(sys.argv) > 1 else "grid_routes.inc", "w") as f:
        f.write("// Written by grid_routes.py: start road, goal road, route length (-1: none).\n")
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
