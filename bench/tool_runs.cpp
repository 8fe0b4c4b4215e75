// The tool's normal build and its -sup mode run as processes on a generated tree of n placements,
// each beside a bare program that maps the same inputs and writes an output of the same size
// through a temporary file: CPU time and peak memory of both, and their ratios.
#include "bench/HouseSquare.h"
#include "bench/ToolProcess.h"
#include "tools/demo/DemoTree.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

std::string self;

struct Tree : bench::TempFolder
{
    explicit Tree(int64_t n) : TempFolder("kelvane-bench-tool-")
    {
        demo::TreeOptions o = demo::defaultTree();
        o.scene = {bench::houseSquare(n)};
        demo::writeTree(dir.string(), o);
        setenv("KELVANE_REGISTRY_DIR", (dir / "Registry").c_str(), 1);
    }
};

void BM_ToolBesideBareIO(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Tree tree(n);
    for (auto _ : state)
    {
        const bench::Usage build = bench::runIn({KELVANE_TOOL_PATH, "Kelvane.cfg"}, tree.dir);
        const long built = bench::sizeOf(tree.dir / "demo.bsf");
        // Each bare run maps only what its tool run reads: no earlier output, and for -sup the
        // saved scene but not the "ToDo" inputs.
        const bench::Usage bareBuild = bench::runIn(
            {self, "--bare", "bare.bsf", std::to_string(built), "demo.", "bare.", "Vudur/Terrain/Scenes/"}, tree.dir);
        bench::reportRun(state, "build", build, bareBuild, n);
        if (built == 0)
        {
            state.SkipWithError("the normal build saved no scene");
            break;
        }
        fs::copy_file(tree.dir / "demo.bsf", tree.dir / "Vudur/Terrain/Scenes/demo.bsf",
                      fs::copy_options::overwrite_existing);
        const bench::Usage sup = bench::runIn({KELVANE_TOOL_PATH, "Kelvane.cfg", "-sup", "demo.bsf", "demo.sup"}, tree.dir);
        const bench::Usage bareSup =
            bench::runIn({self, "--bare", "bare.sup", std::to_string(bench::sizeOf(tree.dir / "demo.sup")), "demo.",
                          "bare.", "Input/"},
                         tree.dir);
        bench::reportRun(state, "sup", sup, bareSup, n);
    }
}
} // namespace

BENCHMARK(BM_ToolBesideBareIO)->Arg(100000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--bare") == 0) return bench::bareMain(argc, argv);
    // The tree of n placements written to a folder and kept there, for profiling the tool on it.
    if (argc == 4 && std::strcmp(argv[1], "--tree") == 0)
    {
        demo::TreeOptions o = demo::defaultTree();
        o.scene = {bench::houseSquare(std::atol(argv[3]))};
        return demo::writeTree(argv[2], o) ? 0 : 1;
    }
    self = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
