// Arbitrary bytes as a scene file and as a road-network file: opened, validated and imported.
#include "image/include/error.h"
#include "kelvane/Source/RoadnetworkFile.h"
#include "kelvane/Source/SceneFile.h"
#include "platform/win32/paths.h"
#include "tools/demo/Encoders.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
// A scratch file per process, removed when the run ends.
struct ScratchFile
{
    std::string name =
        (std::filesystem::temp_directory_path() / ("kelvane-fuzz-importers-" + std::to_string(std::random_device{}())))
            .string();
    ~ScratchFile()
    {
        std::error_code ec;
        std::filesystem::remove(name, ec);
    }
} scratch;

template <class Reader>
void feed(const std::string& path)
{
    Reader reader;
    try
    {
        if (!reader.open(path.c_str())) return;
    }
    catch (const misc::error&)
    {
        return;  // a damaged file: rejected before anything is read through it
    }
    SceneObjectList objects;
    SceneLinkList links;
    std::string errors;
    try
    {
        reader.import(nullptr, objects, links, errors);
    }
    catch (const misc::error&)
    {
        // A placement that is not finite: the import stops there.
    }
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    demo::SceneSquare square;
    square.groups.push_back({"house", {demo::placeAt(1, 2, 3), demo::placeAt(4, 5, 6)}});
    square.groups.push_back({"tower", {}});
    demo::RoadNetwork road;
    road.name = "Road-1.rnf";
    road.items = {{"bridge", demo::placeAt(0, 0, 0)}};
    demo::RoadNetwork bare = road;
    bare.withRoad = false;
    return {demo::encodeSceneFile({square}), demo::encodeSceneFile({}), demo::encodeRoadNetworkFile(road),
            demo::encodeRoadNetworkFile(bare)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratch.name;
    {
        std::ofstream out = platform::openOutput(path);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) return 0;
    }
    feed<kelvane::SceneFile>(path);
    feed<kelvane::RoadnetworkFile>(path);
    return 0;
}
