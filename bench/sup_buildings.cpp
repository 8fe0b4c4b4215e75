// The tool's -sup mode as a process on a saved scene of n buildings with box models over a large
// terrain, beside a bare program that maps the same inputs and writes an output of the same size.
#include "bench/BuildingField.h"
#include "bench/ToolProcess.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace
{
namespace fs = std::filesystem;

std::string self;
// Paired runs per benchmark; the medians are reported.
constexpr int rounds = 5;

void BM_SupBesideBareIO(benchmark::State& state)
{
    const int64_t n = state.range(0);
    bench::TempFolder tree("kelvane-bench-sup-");
    if (!bench::writeBuildingField(tree.dir.string(), n))
    {
        state.SkipWithError("the field could not be written");
        return;
    }
    setenv("KELVANE_REGISTRY_DIR", (tree.dir / "Registry").c_str(), 1);
    // The scene -sup reads is the normal build's, saved where the tool looks for scenes.
    const bench::Usage build = bench::runIn({KELVANE_TOOL_PATH, "Kelvane.cfg"}, tree.dir);
    std::error_code ec;
    fs::copy_file(tree.dir / "demo.bsf", tree.dir / "Vudur/Terrain/Scenes/demo.bsf", fs::copy_options::overwrite_existing, ec);
    if (build.exitCode != 0 || ec)
    {
        state.SkipWithError("the normal build saved no scene");
        return;
    }
    for (auto _ : state)
    {
        const auto [sup, bare] = bench::alternate(
            rounds, [&] { return bench::runIn({KELVANE_TOOL_PATH, "Kelvane.cfg", "-sup", "demo.bsf", "demo.sup"}, tree.dir); },
            [&] {
                const long size = bench::sizeOf(tree.dir / "demo.sup");
                return bench::runIn({self, "--bare", "bare.sup", std::to_string(size)}, tree.dir);
            });
        const long written = bench::sizeOf(tree.dir / "demo.sup");
        bench::reportRun(state, "sup", sup, bare, n);
        state.counters["sup_MiB"] = static_cast<double>(written) / 1048576.0;
        if (sup.exitCode < 0 || written == 0) state.SkipWithError("-sup wrote no surface-parts file");
    }
}
} // namespace

BENCHMARK(BM_SupBesideBareIO)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--bare") == 0) return bench::bare(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--tree") == 0)
        return bench::writeBuildingField(argv[2], std::atol(argv[3])) ? 0 : 1;
    self = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
