// The tool's normal build and its -sup mode run as processes on a generated tree of n placements,
// each beside a bare program that maps the same inputs and writes an output of the same size
// through a temporary file: CPU time and peak memory of both, and their ratios.
#include "bench/HouseSquare.h"
#include "tools/demo/DemoTree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string self;

struct Usage
{
    double cpu = -1;
    double peakMiB = 0;
    int exitCode = -1;
};

Usage run(const std::vector<std::string>& args, const fs::path& dir)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    Usage r;
    r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    r.peakMiB = static_cast<double>(u.ru_maxrss) / 1024.0;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The bare program: maps every file below the folder, reads each page, writes `size` bytes to
// a temporary file and renames it to `out`.
int bare(const char* out, long size)
{
    unsigned sum = 0;
    for (const auto& e : fs::recursive_directory_iterator("."))
    {
        if (!e.is_regular_file() || e.file_size() == 0) continue;
        const int fd = open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        const size_t n = e.file_size();
        void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (p == MAP_FAILED) continue;
        for (size_t i = 0; i < n; i += 4096) sum += static_cast<const unsigned char*>(p)[i];
        munmap(p, n);
    }
    const std::string tmp = std::string(out) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 1;
    std::vector<char> block(1 << 16, static_cast<char>(sum));
    for (long left = size; left > 0; left -= static_cast<long>(block.size()))
        std::fwrite(block.data(), 1, static_cast<size_t>(std::min<long>(left, static_cast<long>(block.size()))), f);
    if (std::fclose(f) != 0) return 1;
    return std::rename(tmp.c_str(), out) == 0 ? 0 : 1;
}

struct Tree
{
    fs::path dir;
    explicit Tree(int64_t n)
    {
        dir = fs::temp_directory_path() / ("kelvane-bench-tool-" + std::to_string(std::random_device{}()));
        demo::TreeOptions o = demo::defaultTree();
        o.scene = {bench::houseSquare(n)};
        demo::writeTree(dir.string(), o);
        setenv("KELVANE_REGISTRY_DIR", (dir / "Registry").c_str(), 1);
    }
    ~Tree()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

long sizeOf(const fs::path& p)
{
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<long>(n);
}

void reportPair(benchmark::State& state, const std::string& name, const Usage& ours, const Usage& peer, int64_t n)
{
    state.counters[name + "_cpu_s"] = ours.cpu;
    state.counters[name + "_bare_cpu_s"] = peer.cpu;
    state.counters[name + "_cpu_ours/bare"] = peer.cpu > 0 ? ours.cpu / peer.cpu : 0;
    state.counters[name + "_peak_MiB"] = ours.peakMiB;
    state.counters[name + "_bare_peak_MiB"] = peer.peakMiB;
    state.counters[name + "_bytes_per_placement"] = ours.peakMiB * 1048576.0 / static_cast<double>(n);
    if (ours.exitCode < 0) state.SkipWithError((name + ": the tool did not end normally").c_str());
}

void BM_ToolBesideBareIO(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Tree tree(n);
    for (auto _ : state)
    {
        const Usage build = run({KELVANE_TOOL_PATH, "Kelvane.cfg"}, tree.dir);
        const long built = sizeOf(tree.dir / "demo.bsf");
        const Usage bareBuild = run({self, "--bare", "bare.bsf", std::to_string(built)}, tree.dir);
        reportPair(state, "build", build, bareBuild, n);
        if (built == 0)
        {
            state.SkipWithError("the normal build saved no scene");
            break;
        }
        fs::copy_file(tree.dir / "demo.bsf", tree.dir / "Vudur/Terrain/Scenes/demo.bsf",
                      fs::copy_options::overwrite_existing);
        const Usage sup = run({KELVANE_TOOL_PATH, "Kelvane.cfg", "-sup", "demo.bsf", "demo.sup"}, tree.dir);
        const Usage bareSup =
            run({self, "--bare", "bare.sup", std::to_string(sizeOf(tree.dir / "demo.sup"))}, tree.dir);
        reportPair(state, "sup", sup, bareSup, n);
    }
}
} // namespace

BENCHMARK(BM_ToolBesideBareIO)->Arg(100000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--bare") == 0) return bare(argv[2], std::atol(argv[3]));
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
