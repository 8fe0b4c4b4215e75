// Generates the demo data tree: MakeDemo <folder>.
#include "tools/demo/DemoTree.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: MakeDemo folder\n");
        return 2;
    }
    demo::TreeOptions tree = demo::defaultTree();
    if (!demo::writeTree(argv[1], tree))
    {
        std::fprintf(stderr, "MakeDemo: cannot write the tree in %s\n", argv[1]);
        return 1;
    }
    std::printf("MakeDemo: wrote %s (configuration %s, %zu scene squares, %zu road items)\n", argv[1],
                tree.configName.c_str(), tree.scene.size(), tree.roads.items.size());
    return 0;
}
