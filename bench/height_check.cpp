// The tool's height check as a process on a generated field of n buildings over a large terrain,
// beside a bare program that maps the same inputs and writes a marker-sized output.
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

void BM_HeightCheckBesideBareIO(benchmark::State& state)
{
    const int64_t n = state.range(0);
    bench::TempFolder tree("kelvane-bench-check-");
    if (!bench::writeBuildingField(tree.dir.string(), n))
    {
        state.SkipWithError("the field could not be written");
        return;
    }
    setenv("KELVANE_REGISTRY_DIR", (tree.dir / "Registry").c_str(), 1);
    for (auto _ : state)
    {
        const auto [check, bare] = bench::alternate(
            rounds, [&] { return bench::runIn({KELVANE_TOOL_PATH, "Kelvane.cfg", "-check", "out.pl2", "0.5"}, tree.dir); },
            [&] {
                const long size = bench::sizeOf(tree.dir / "out.pl2");
                return bench::runIn({self, "--bare", "bare.pl2", std::to_string(size)}, tree.dir);
            });
        const long written = bench::sizeOf(tree.dir / "out.pl2");
        bench::reportRun(state, "check", check, bare, n);
        state.counters["marker_MiB"] = static_cast<double>(written) / 1048576.0;
        if (check.exitCode != 1 || written == 0) state.SkipWithError("the check did not end with its exit code 1 and a marker file");
    }
}
} // namespace

BENCHMARK(BM_HeightCheckBesideBareIO)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--bare") == 0) return bench::bare(argv[2], std::atol(argv[3]));
    // The field of n buildings written to a folder and kept there, for profiling the tool on it.
    if (argc == 4 && std::strcmp(argv[1], "--tree") == 0)
        return bench::writeBuildingField(argv[2], std::atol(argv[3])) ? 0 : 1;
    self = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
