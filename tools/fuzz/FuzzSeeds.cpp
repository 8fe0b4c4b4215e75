// With libFuzzer: a target's own seeds are written into its corpus folder before the run reads it,
// so every run starts from well-formed inputs of the real formats. The place a finding is written
// to is made absolute: a target enters a folder of its own while an input runs, which is when a
// crash is written, and a name relative to it would put the finding there or nowhere.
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

// The arguments with -artifact_prefix and -exact_artifact_path made absolute, and the prefix of
// the folder started in added when none is given (libFuzzer's default, relative to it).
void anchorArtifacts(int* argc, char*** argv)
{
    static std::vector<std::string> texts;
    static std::vector<char*> args;
    std::error_code ec;
    const std::filesystem::path startedIn = std::filesystem::current_path(ec);
    if (ec) return;
    bool prefixed = false;
    const std::string prefix = "-artifact_prefix=", exact = "-exact_artifact_path=";
    for (int i = 0; i < *argc; ++i)
    {
        std::string arg = (*argv)[i];
        const bool isPrefix = i > 0 && arg.compare(0, prefix.size(), prefix) == 0;
        const bool isExact = i > 0 && arg.compare(0, exact.size(), exact) == 0;
        prefixed = prefixed || isPrefix;
        if (isPrefix || isExact)
        {
            const std::string& flag = isPrefix ? prefix : exact;
            const std::string value = arg.substr(flag.size());
            if (value.empty() ? isPrefix : value[0] != '/') arg = flag + (startedIn / value).string();
        }
        texts.push_back(arg);
    }
    if (!prefixed) texts.push_back("-artifact_prefix=" + (startedIn / "").string());
    for (std::string& t : texts) args.push_back(t.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(texts.size());
    *argv = args.data();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    anchorArtifacts(argc, argv);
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
