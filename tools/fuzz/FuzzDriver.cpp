// Deterministic stand-in for libFuzzer: feeds a fuzz target seeded random and mutated inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// Called once for each seed and for each generated input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A target may offer well-formed inputs to mutate; without them the driver feeds random bytes.
__attribute__((weak)) std::vector<std::string> fuzzSeeds();

namespace
{
std::string mutate(std::string s, std::mt19937& rng, size_t maxLen)
{
    // Between 1 and 8 edits are made, each of one of six kinds, and the result is then cut back to
    // maxLen.
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i)
    {
        switch (rng() % 6)
        {
        case 0: // flip a byte
            if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
            break;
        case 1: // insert a byte
            // The position runs from 0 to size, so a byte can also be appended at the end.
            if (s.size() < maxLen) s.insert(s.begin() + (s.empty() ? 0 : rng() % (s.size() + 1)), static_cast<char>(rng()));
            break;
        case 2: // erase a range
            if (!s.empty()) { size_t p = rng() % s.size(); s.erase(p, 1 + rng() % 16); }
            break;
        case 3: // truncate
            // The new length is always shorter than before and may be 0.
            if (!s.empty()) s.resize(rng() % s.size());
            break;
        case 4: // interesting 32-bit value
        {
            static const uint32_t values[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe, 0x10000, 255, 4096};
            if (s.size() >= 4)
            {
                uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
                // The offset runs from 0 to size - 4, so all four bytes land inside the string.
                std::memcpy(&s[rng() % (s.size() - 3)], &v, 4);
            }
            break;
        }
        default: // duplicate a range
            if (!s.empty() && s.size() < maxLen)
            {
                size_t p = rng() % s.size();
                std::string part = s.substr(p, 1 + rng() % 32);
                s.insert(rng() % (s.size() + 1), part);
            }
            break;
        }
    }
    // Duplication can go past maxLen when s starts just under it; this cut restores the bound.
    if (s.size() > maxLen) s.resize(maxLen);
    return s;
}
} // namespace

int main(int argc, char** argv)
{
    long runs = 10000;
    size_t maxLen = 4096;
    unsigned seed = 12345;
    for (int i = 1; i < argc; ++i)
    {
        // Unknown arguments are ignored; atol gives 0 on text it cannot parse, so "--runs=x" makes
        // no random runs.
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atol(argv[i] + 7);
        else if (std::strncmp(argv[i], "--max-len=", 10) == 0) maxLen = static_cast<size_t>(std::atol(argv[i] + 10));
        else if (std::strncmp(argv[i], "--seed=", 7) == 0) seed = static_cast<unsigned>(std::atol(argv[i] + 7));
    }
    // A target leaves the working directory as it found it: libFuzzer reads and writes a corpus
    // named relative to it between runs.
    const std::filesystem::path startedIn = std::filesystem::current_path();
    auto sameFolder = [&] {
        std::error_code ec;
        const std::filesystem::path now = std::filesystem::current_path(ec);
        if (!ec && now == startedIn) return true;
        std::fprintf(stderr, "fuzz: the target changed the working directory to %s\n", now.c_str());
        return false;
    };
    std::vector<std::string> seeds;
    // fuzzSeeds is weak, so its address is null when no target defines it and it may only be
    // called when set.
    if (fuzzSeeds) seeds = fuzzSeeds();
    if (!sameFolder()) return 1;
    for (const std::string& s : seeds)
    {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        if (!sameFolder()) return 1;
    }

    // A fixed seed gives the same input sequence on every run with the same seeds, so a failure
    // can be replayed.
    std::mt19937 rng(seed);
    for (long r = 0; r < runs; ++r)
    {
        std::string input;
        // With seeds, about three runs in four mutate a random seed; the rest are random bytes.
        if (!seeds.empty() && rng() % 4 != 0)
        {
            input = mutate(seeds[rng() % seeds.size()], rng, maxLen);
        }
        else
        {
            // Random inputs are 0 to min(maxLen, 256) bytes long: with maxLen 100 up to 100 bytes,
            // with the default 4096 up to 256.
            input.resize(rng() % (maxLen < 256 ? maxLen + 1 : 257));
            for (char& c : input) c = static_cast<char>(rng());
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        if (!sameFolder()) return 1;
    }
    std::printf("fuzz: %ld runs, %zu seeds, clean\n", runs, seeds.size());
    return 0;
}
