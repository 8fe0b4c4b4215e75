// The tool run as a child process beside a bare program that maps the same inputs and writes an
// output of the same size through a temporary file: CPU time and peak memory of each.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench
{
struct Usage
{
    double cpu = -1;
    double peakMiB = 0;
    int exitCode = -1;
};

// Runs args[0] with its arguments in `dir`, standard input and output on /dev/null.
inline Usage runIn(const std::vector<std::string>& args, const std::filesystem::path& dir)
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

// The bare program: maps every file below the current folder that the measured run reads (files
// whose path starts with one of `skip`, such as earlier outputs, are left alone), reads each page,
// writes `size` bytes to a temporary file, flushes it to disk as the tool does, and renames it to
// `out`.
inline int bare(const char* out, long size, const std::vector<std::string>& skip = {})
{
    namespace fs = std::filesystem;
    auto skipped = [&skip](const fs::path& p) {
        const std::string s = p.lexically_normal().generic_string();
        for (const std::string& prefix : skip)
            if (s.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    };
    unsigned sum = 0;
    for (const auto& e : fs::recursive_directory_iterator("."))
    {
        if (!e.is_regular_file() || e.file_size() == 0 || skipped(e.path())) continue;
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
    const bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0 || !flushed) return 1;
    return std::rename(tmp.c_str(), out) == 0 ? 0 : 1;
}

// The bare program's command line: "--bare out size [skip...]".
inline int bareMain(int argc, char** argv)
{
    return bare(argv[2], std::atol(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
}

// Runs `ours` and then `bare`, `rounds` times in turn: each side's median CPU time, its largest
// peak and the exit code of its last run.
template <class Ours, class Bare>
std::pair<Usage, Usage> alternate(int rounds, Ours&& ours, Bare&& bare)
{
    std::vector<Usage> a, b;
    for (int r = 0; r < rounds; ++r)
    {
        a.push_back(ours());
        b.push_back(bare());
    }
    auto summary = [](std::vector<Usage> runs) {
        Usage u = runs.back();
        std::sort(runs.begin(), runs.end(), [](const Usage& x, const Usage& y) { return x.cpu < y.cpu; });
        u.cpu = runs[runs.size() / 2].cpu;
        for (const Usage& r : runs) u.peakMiB = std::max(u.peakMiB, r.peakMiB);
        return u;
    };
    return {summary(a), summary(b)};
}

inline long sizeOf(const std::filesystem::path& p)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : static_cast<long>(n);
}

// Counters "<name>_cpu_s", "<name>_bare_cpu_s", their ratio and both peaks; `n` objects give the
// peak per object.
inline void reportRun(benchmark::State& state, const std::string& name, const Usage& ours, const Usage& peer,
                      int64_t n)
{
    state.counters[name + "_cpu_s"] = ours.cpu;
    state.counters[name + "_bare_cpu_s"] = peer.cpu;
    state.counters[name + "_cpu_ours/bare"] = peer.cpu > 0 ? ours.cpu / peer.cpu : 0;
    state.counters[name + "_peak_MiB"] = ours.peakMiB;
    state.counters[name + "_bare_peak_MiB"] = peer.peakMiB;
    state.counters[name + "_bytes_per_placement"] = ours.peakMiB * 1048576.0 / static_cast<double>(n);
    if (ours.exitCode < 0) state.SkipWithError((name + ": the tool did not end normally").c_str());
}

// A folder below the temporary one, removed with everything in it.
struct TempFolder
{
    std::filesystem::path dir;
    explicit TempFolder(const std::string& prefix)
    {
        dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};
} // namespace bench
