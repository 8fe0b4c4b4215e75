// The tool's model loading as the e2e tests see it: a build whose renderer registers no geometry
// kind for model files loads none of the demo's models.
#pragma once

#include <string>

namespace kelvanetest
{
inline bool modelsLoad(const std::string& out)
{
    return out.find(": can't create geometry of kind ") == std::string::npos;
}

// The output without the lines of models that failed for want of a geometry kind.
inline std::string withoutGeometryKindFailures(const std::string& out)
{
    std::string kept;
    std::string failedPath;
    for (size_t at = 0; at < out.size();)
    {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        at = end;
        const std::string loader = "LoadFromCMD: ";
        const size_t kind = line.find(": can't create geometry of kind ");
        if (line.rfind(loader, 0) == 0 && kind != std::string::npos)
        {
            failedPath = line.substr(loader.size(), kind - loader.size());
            continue;
        }
        if (!failedPath.empty() && line == loader + "failed to load " + failedPath + "\n") continue;
        kept += line;
    }
    return kept;
}
} // namespace kelvanetest
