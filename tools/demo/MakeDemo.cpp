// Generates the demo data tree: MakeDemo <folder>.
#include "tools/demo/DemoTree.h"

#include <cstdio>
#include <cstring>

namespace
{
// Printed on stdout for help and on stderr when the arguments are wrong.
const char* const kUsage =
    "Usage: MakeDemo folder\n"
    "Writes the demo data tree into folder (created when missing): the configuration Kelvane.cfg,\n"
    "the shape table Vudur/objects.sht, the models Vudur/Models/*.cmd, the terrain\n"
    "Vudur/Terrain/demo.sqr, the scene file Input/region.scn, the road-network file\n"
    "Input/roads.rnf and the folders Config, Temp and Vudur/Terrain/Scenes. Run\n"
    "KelvaneD Kelvane.cfg inside folder afterwards.\n"
    "  -h, --help  print this text and write nothing\n";
} // namespace

int main(int argc, char** argv)
{
    // Help is looked for in every argument before the count is checked, so "MakeDemo tree --help"
    // prints the usage, exits 0 and writes nothing.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
    // An empty name would write over the current folder's own tree.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0')
    {
        // Exit code 2 is for no argument, more than one, or one starting with '-' such as "-x".
        std::fputs(kUsage, stderr);
        return 2;
    }
    demo::TreeOptions tree = demo::defaultTree();
    if (!demo::writeTree(argv[1], tree))
    {
        std::fprintf(stderr, "MakeDemo: cannot write the tree in %s\n", argv[1]);
        return 1;
    }
    // The counts reported are taken from the default tree that was written.
    std::printf("MakeDemo: wrote %s (configuration %s, %zu scene squares, %zu road items)\n", argv[1],
                tree.configName.c_str(), tree.scene.size(), tree.roads.items.size());
    return 0;
}
