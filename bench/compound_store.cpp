// A writable compound file's resident memory against the bytes it stores: a store of 200 MiB
// created and committed, and the same store opened for writing, grown by 1 MiB and committed. The
// time is the commit's (most of it the file's sync to disk); commit_cpu_s its CPU time.
#include "bench/Paired.h"
#include "platform/ole/storage.h"
#include "tools/testing/ResidentMemory.h"
#include "tools/testing/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using testing_support::TempDir;
namespace memory = testing_support;

constexpr int kStreams = 200;
constexpr size_t kStreamBytes = size_t(1) << 20;
constexpr double kMiB = 1024.0 * 1024.0;

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Adds stream `name` of kStreamBytes, written in 64 KiB pieces as a serializer writes.
bool addStream(IStorage* root, int name)
{
    IStream* s = nullptr;
    if (FAILED(root->CreateStream(wide(std::to_string(name)).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s)))
        return false;
    std::vector<char> piece(64 << 10);
    bool ok = true;
    for (size_t done = 0; ok && done < kStreamBytes; done += piece.size())
    {
        for (size_t i = 0; i < piece.size(); i += 512) piece[i] = static_cast<char>(name + done / 512 + i);
        ULONG n = 0;
        ok = SUCCEEDED(s->Write(piece.data(), static_cast<ULONG>(piece.size()), &n)) && n == piece.size();
    }
    s->Release();
    return ok;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Resident memory above `base`, in MiB.
double above(uint64_t bytes, uint64_t base)
{
    return bytes > base ? static_cast<double>(bytes - base) / kMiB : 0.0;
}

void report(benchmark::State& state, double stored, const char* name, double mib)
{
    state.counters[name] = mib;
    state.counters[std::string(name) + "_x"] = mib / stored;
}

// Commits the root and releases it: the commit's CPU time, and resident memory and peak above
// `base` right after it. False when the commit (or what came before it, `ok`) failed.
struct Committed
{
    double after = 0.0;
    double peak = 0.0;
};
bool commitAndRelease(benchmark::State& state, IStorage* root, bool ok, uint64_t base, Committed& out)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpu = bench::timed([&] { ok = ok && SUCCEEDED(root->Commit(STGC_DEFAULT)); });
    state.SetIterationTime(seconds(start));
    state.counters["commit_cpu_s"] = cpu;
    out.after = above(memory::residentBytes(), base);
    out.peak = above(memory::peakResidentBytes(), base);
    root->Release();
    if (!ok) state.SkipWithError("cannot write the store");
    return ok;
}

// Created in memory and committed: resident after the commit, and the peak from the creation on.
void createAndCommit(benchmark::State& state)
{
    TempDir dir;
    const std::u16string path = wide(dir / "store.stg");
    for (auto _ : state)
    {
        memory::releaseFreedMemory();
        const uint64_t base = memory::residentBytes();
        const bool reset = memory::resetPeakResident();
        IStorage* root = nullptr;
        if (FAILED(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &root)))
        {
            state.SkipWithError("cannot create the store");
            break;
        }
        bool ok = true;
        for (int i = 0; ok && i < kStreams; ++i) ok = addStream(root, i);
        Committed c;
        if (!commitAndRelease(state, root, ok, base, c)) break;
        const double stored = kStreams * (kStreamBytes / kMiB);
        state.counters["stored_MiB"] = stored;
        report(state, stored, "after_commit_MiB", c.after);
        report(state, stored, "peak_MiB", c.peak);
        if (!reset) state.SetLabel("peak since the process started");
    }
}

// The store opened for writing, a stream of 1 MiB added and committed: resident after the open
// and after the commit, the open's peak, and the peak from the open's end through the commit.
void openAppendAndCommit(benchmark::State& state)
{
    TempDir dir;
    const std::u16string path = wide(dir / "store.stg");
    {
        IStorage* root = nullptr;
        if (FAILED(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root)))
        {
            state.SkipWithError("cannot create the store");
            return;
        }
        for (int i = 0; i < kStreams; ++i) addStream(root, i);
        root->Release();
    }
    for (auto _ : state)
    {
        memory::releaseFreedMemory();
        const uint64_t base = memory::residentBytes();
        memory::resetPeakResident();
        IStorage* root = nullptr;
        if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root)))
        {
            state.SkipWithError("cannot open the store");
            break;
        }
        const double opened = above(memory::residentBytes(), base);
        const double openPeak = above(memory::peakResidentBytes(), base);
        const bool reset = memory::resetPeakResident();
        bool ok = addStream(root, kStreams);
        Committed c;
        if (!commitAndRelease(state, root, ok, base, c)) break;
        const double stored = (kStreams + 1) * (kStreamBytes / kMiB);
        state.counters["stored_MiB"] = stored;
        report(state, stored, "after_open_MiB", opened);
        report(state, stored, "open_peak_MiB", openPeak);
        report(state, stored, "after_commit_MiB", c.after);
        report(state, stored, "peak_MiB", c.peak);
        if (!reset) state.SetLabel("peak since the process started");
    }
}
} // namespace

BENCHMARK(createAndCommit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(openAppendAndCommit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
