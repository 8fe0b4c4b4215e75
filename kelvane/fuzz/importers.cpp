// Arbitrary bytes as a scene file and as a road-network file: opened, validated and imported; an
// import gives one entry per placement the file holds, never more than its bytes hold.
#include "image/include/ImageArena.h"
#include "image/include/error.h"
#include "kelvane/Source/RoadnetworkFile.h"
#include "kelvane/Source/SceneFile.h"
#include "platform/win32/paths.h"
#include "tools/demo/Encoders.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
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

// Little-endian fields appended or patched in place.
struct Bytes
{
    std::string b;
    uint32_t at() const { return static_cast<uint32_t>(b.size()); }
    template <class T>
    void put(T v)
    {
        b.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <class T>
    void patch(uint32_t at, T v)
    {
        std::memcpy(&b[at], &v, sizeof v);
    }
    void name(const std::string& text, size_t size)
    {
        std::string field = text;
        field.resize(size, '\0');
        b += field;
    }
};

// A road network of `roads` roads across `squares` squares: each road has two segments, a strip
// and a centre line; each square lists the strips of the roads through it, so strips are shared.
std::string roadFile(int roads, int squares, int items)
{
    Bytes f;
    f.b.resize(152, '\0');
    std::memcpy(&f.b[24], "Road-7.rnf", 10);
    std::vector<uint32_t> strips, lines;
    for (int r = 0; r < roads; ++r)
    {
        strips.push_back(f.at());
        const uint32_t strip = f.at();
        f.b.resize(f.b.size() + 72, '\0');
        f.patch<int32_t>(strip + 8, 3);
        f.patch<int32_t>(strip + 12, 1);
        f.patch<int32_t>(strip + 56, 72);
        f.patch<int32_t>(strip + 60, 72 + 36);
        f.patch<int32_t>(strip + 68, 72 + 36 + 24);
        for (int v = 0; v < 9; ++v) f.put<float>(static_cast<float>(r * 10 + v));
        for (int v = 0; v < 6; ++v) f.put<float>(0.5f * static_cast<float>(v));
        for (int16_t v : {0, 1, 2}) f.put<int16_t>(v);
        lines.push_back(f.at());
        const uint32_t line = f.at();
        f.b.resize(f.b.size() + 56, '\0');
        f.patch<int32_t>(line, 2);
        f.patch<int32_t>(line + 48, 56);
        for (int v = 0; v < 6; ++v) f.put<float>(static_cast<float>(r + v));
    }
    std::vector<uint32_t> roadAt;
    for (int r = 0; r < roads; ++r)
    {
        roadAt.push_back(f.at());
        f.put<int32_t>(2);
        f.put<int32_t>(1);
        f.put<int32_t>(1);
        f.name("road" + std::to_string(r), 32);
        f.put<float>(6.0f);
        f.put<uint16_t>(static_cast<uint16_t>(r));
        f.put<uint16_t>(static_cast<uint16_t>(r + 1));
        f.put<int32_t>(r & 1);
        f.b.resize(f.b.size() + 8 + 2 * 64, '\0');
        f.put<int32_t>(static_cast<int32_t>(strips[static_cast<size_t>(r)]));
        f.put<int32_t>(static_cast<int32_t>(lines[static_cast<size_t>(r)]));
    }
    std::vector<uint32_t> crossAt;
    for (int c = 0; c <= roads; ++c)
    {
        crossAt.push_back(f.at());
        f.b.resize(f.b.size() + 64, '\0');
    }
    std::vector<uint32_t> squareAt;
    for (int q = 0; q < squares; ++q)
    {
        squareAt.push_back(f.at());
        const int through = 1 + q % 3;
        f.put<int16_t>(static_cast<int16_t>(q));
        f.put<int16_t>(static_cast<int16_t>(-q));
        f.put<uint16_t>(1);
        f.put<uint16_t>(1);
        f.put<uint16_t>(static_cast<uint16_t>(through));
        f.b.resize(f.b.size() + 4, '\0');
        f.put<int32_t>(q % roads);
        f.put<int32_t>(q % (roads + 1));
        for (int k = 0; k < through; ++k) f.put<int32_t>(static_cast<int32_t>(strips[static_cast<size_t>((q + k) % roads)]));
    }
    auto section = [&f](const std::vector<uint32_t>& records, uint32_t header) {
        f.patch<int32_t>(header, static_cast<int32_t>(f.at()));
        f.put<int32_t>(static_cast<int32_t>(records.size()));
        for (uint32_t r : records) f.put<int32_t>(static_cast<int32_t>(r));
    };
    section(roadAt, 8);
    section(crossAt, 12);
    section(squareAt, 16);
    f.patch<int32_t>(20, static_cast<int32_t>(f.at()));
    f.put<int32_t>(items);
    for (int i = 0; i < items; ++i)
    {
        f.name(i % 2 ? "lamp" : "pole", 32);
        for (float v : demo::placeAt(static_cast<float>(i), 0, static_cast<float>(-i))) f.put<float>(v);
        f.put<int32_t>(0);
    }
    return f.b;
}

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

template <class Reader>
void feed(const std::string& path, uint64_t fileSize)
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
    int32_t count = -1;
    try
    {
        count = reader.import(nullptr, objects, links, errors);
    }
    catch (const misc::error&)
    {
        return;  // a placement that is not finite or outside the world box: the import stops there
    }
    check(count >= 0 && objects.size() == static_cast<size_t>(count));
    if constexpr (std::is_same_v<Reader, kelvane::SceneFile>)
    {
        // One entry per placement of each group each square lists, every placement its own bytes.
        int64_t placements = 0;
        for (int32_t i = 0; i < reader.entryCount(); ++i)
            for (int32_t j = 0; j < reader.groupCount(reader.entry(i)); ++j)
                placements += reader.group(reader.entry(i), j).count;
        check(placements == count && static_cast<uint64_t>(count) * kelvane::SceneFile::kPlacementSize <= fileSize);
        check(links.empty());
    }
    else
    {
        check(count == reader.sceneItemCount() && links.size() == static_cast<size_t>(count));
        // The builders follow the same records into a road image and surface pieces.
        misc::ImageArena arena(4);
        arena.open("", 16u << 20);
        try
        {
            check(reader.buildRoadImage(arena) != nullptr);
            std::vector<lSurfaceItem> parts;
            reader.buildRoadParts(parts, arena);
        }
        catch (const misc::error&)
        {
            // a record the builders cannot use, or more than the scratch holds
        }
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
    // Forty squares, some of one key, with groups of several sizes.
    std::vector<demo::SceneSquare> many;
    for (int i = 0; i < 40; ++i)
    {
        demo::SceneSquare s;
        s.x = static_cast<int16_t>(i % 7 - 3);
        s.z = static_cast<int16_t>(i % 5);
        for (int g = 0; g < i % 4; ++g)
        {
            std::vector<demo::Placement> at;
            for (int k = 0; k < (i + g) % 3; ++k) at.push_back(demo::placeAt(static_cast<float>(i), 0, static_cast<float>(k)));
            s.groups.push_back({g % 2 ? "tree" : "house", at});
        }
        many.push_back(s);
    }
    const std::vector<std::string> scenes = {demo::encodeSceneFile({square}), demo::encodeSceneFile({}),
                                             demo::encodeSceneFile(many)};
    const std::vector<std::string> roads = {demo::encodeRoadNetworkFile(road), demo::encodeRoadNetworkFile(bare),
                                            roadFile(6, 16, 5)};
    // Every seed opens: a seed rejected at its header would leave the records behind it unvisited.
    for (const auto* list : {&scenes, &roads})
        for (const std::string& seed : *list)
        {
            {
                std::ofstream out = platform::openOutput(scratch.name);
                out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
            }
            kelvane::SceneFile scene;
            kelvane::RoadnetworkFile network;
            check(list == &scenes ? scene.open(scratch.name.c_str()) : network.open(scratch.name.c_str()));
        }
    std::vector<std::string> seeds = scenes;
    seeds.insert(seeds.end(), roads.begin(), roads.end());
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratch.name;
    {
        std::ofstream out = platform::openOutput(path);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) return 0;
    }
    feed<kelvane::SceneFile>(path, size);
    feed<kelvane::RoadnetworkFile>(path, size);
    return 0;
}
