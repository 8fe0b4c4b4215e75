// With libFuzzer: a target's own seeds are written into its corpus folder before the run reads it,
// so every run starts from well-formed inputs of the real formats.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

__attribute__((weak)) std::vector<std::string> fuzzSeeds();

namespace
{
// Named by content, so a second run finds its seeds in place.
std::string seedName(const std::string& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "seed-%016llx", static_cast<unsigned long long>(h));
    return name;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (!fuzzSeeds) return 0;
    // The corpus is the first argument that is a folder; a file argument is an input to rerun.
    for (int i = 1; i < *argc; ++i)
    {
        const std::filesystem::path folder = (*argv)[i];
        std::error_code ec;
        if ((*argv)[i][0] == '-' || !std::filesystem::is_directory(folder, ec)) continue;
        for (const std::string& seed : fuzzSeeds())
        {
            const std::filesystem::path file = folder / seedName(seed);
            if (std::filesystem::exists(file, ec)) continue;
            std::ofstream out(file, std::ios::binary);
            out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
        }
        break;
    }
    return 0;
}
