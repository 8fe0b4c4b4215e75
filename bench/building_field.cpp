// The tool's height check and -sup mode as processes on a generated field of n buildings with box
// models over a large terrain, each beside a bare program that maps the same inputs and writes an
// output of the same size.
#include "bench/BuildingField.h"
#include "bench/ToolProcess.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string self;
// Paired runs per benchmark; the medians are reported.
constexpr int rounds = 5;

struct ToolMode
{
    const char* label;        // the counters' prefix
    std::vector<std::string> arguments; // after the tool's path
    const char* output;       // the file the mode writes
    int exitCode;             // the mode's own exit code
};

// Runs the mode beside the bare program on the field and reports both; false when the mode did
// not end with its exit code and a file.
bool runBesideBare(benchmark::State& state, const fs::path& dir, const ToolMode& mode, int64_t n)
{
    std::vector<std::string> command{KELVANE_TOOL_PATH};
    command.insert(command.end(), mode.arguments.begin(), mode.arguments.end());
    const auto [ours, bare] = bench::alternate(
        rounds, [&] { return bench::runIn(command, dir); },
        [&] {
            const long size = bench::sizeOf(dir / mode.output);
            return bench::runIn({self, "--bare", std::string("bare.") + mode.label, std::to_string(size)}, dir);
        });
    const long written = bench::sizeOf(dir / mode.output);
    bench::reportRun(state, mode.label, ours, bare, n);
    state.counters[std::string(mode.label) + "_MiB"] = static_cast<double>(written) / 1048576.0;
    return ours.exitCode == mode.exitCode && written > 0;
}

bool writeField(benchmark::State& state, const bench::TempFolder& tree, int64_t n)
{
    if (!bench::writeBuildingField(tree.dir.string(), n))
    {
        state.SkipWithError("the field could not be written");
        return false;
    }
    setenv("KELVANE_REGISTRY_DIR", (tree.dir / "Registry").c_str(), 1);
    return true;
}

void BM_HeightCheckBesideBareIO(benchmark::State& state)
{
    const int64_t n = state.range(0);
    bench::TempFolder tree("kelvane-bench-check-");
    if (!writeField(state, tree, n)) return;
    const ToolMode check{"check", {"Kelvane.cfg", "-check", "out.pl2", "0.5"}, "out.pl2", 1};
    for (auto _ : state)
        if (!runBesideBare(state, tree.dir, check, n))
            state.SkipWithError("the check did not end with its exit code 1 and a marker file");
}

void BM_SupBesideBareIO(benchmark::State& state)
{
    const int64_t n = state.range(0);
    bench::TempFolder tree("kelvane-bench-sup-");
    if (!writeField(state, tree, n)) return;
    // The scene -sup reads is the normal build's, saved where the tool looks for scenes.
    const bench::Usage build = bench::runIn({KELVANE_TOOL_PATH, "Kelvane.cfg"}, tree.dir);
    std::error_code ec;
    fs::copy_file(tree.dir / "demo.bsf", tree.dir / "Vudur/Terrain/Scenes/demo.bsf", fs::copy_options::overwrite_existing, ec);
    if (build.exitCode != 0 || ec)
    {
        state.SkipWithError("the normal build saved no scene");
        return;
    }
    const ToolMode sup{"sup", {"Kelvane.cfg", "-sup", "demo.bsf", "demo.sup"}, "demo.sup", 1};
    for (auto _ : state)
        if (!runBesideBare(state, tree.dir, sup, n)) state.SkipWithError("-sup wrote no surface-parts file");
}
} // namespace

BENCHMARK(BM_HeightCheckBesideBareIO)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SupBesideBareIO)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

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
