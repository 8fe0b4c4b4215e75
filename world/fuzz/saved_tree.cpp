// Saved shape quad trees from untrusted bytes: the tree of a scene image and of a .csf file are
// checked when attached, then counted and reported without reading outside.
#include "image/include/error.h"
#include "math/ClipVolume.h"
#include "world/Source/ShapeQuadTree/QuadFileTree.h"
#include "world/Source/ShapeQuadTree/ShapeQuadStorage.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
bool acceptOdd(int32_t id, void*)
{
    return (id & 1) != 0;
}

template <class T>
void put(std::string& b, size_t at, T v)
{
    std::memcpy(&b[at], &v, sizeof v);
}

// A node at `at` of the given form: bounds, count, n items at `items`, children table or none.
void node(std::string& b, size_t at, float x0, float x1, int32_t count)
{
    const float f[6] = {x0, x1, x0, x1, 0.0f, 5.0f};
    std::memcpy(&b[at], f, sizeof f);
    put<int32_t>(b, at + 28, count);
}

void walk(const QuadFileTree& tree)
{
    if (tree.empty()) return;
    ClipVolumeBox v(-100, -100, -100, 100, 100, 100);
    quadCountFiltered(tree, tree.root(), v, clipIntersect, &acceptOdd, nullptr);
    char line[256];
    formatQuadStatistics(line, "fuzz", quadStatistics(tree, tree.root()));
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    // An image: header, a root with one item and four leaf children.
    std::string image(64 + 52 + 8 + 16 + 4 * 52, '\0');
    std::memcpy(&image[0], "bsf ", 4);
    put<int32_t>(image, 4, 3);
    put<int32_t>(image, 32, 9);
    put<int32_t>(image, 52, 64 - 52);
    node(image, 64, -100, 100, 5);
    put<int32_t>(image, 64 + 44, 1);
    put<int32_t>(image, 64 + 48, 116 - (64 + 48));
    put<int32_t>(image, 116, 7);
    put<int32_t>(image, 64 + 36, 4);
    put<int32_t>(image, 64 + 40, 124 - (64 + 40));
    for (int i = 0; i < 4; ++i)
    {
        const size_t c = 140 + 52 * static_cast<size_t>(i);
        put<int32_t>(image, 124 + 4 * static_cast<size_t>(i), static_cast<int32_t>(c) - static_cast<int32_t>(124 + 4 * i));
        node(image, c, -100, 0, 1);
        put<int32_t>(image, c + 32, 64 - static_cast<int32_t>(c + 32));
    }
    // A .csf: header, a root with two items, no children.
    std::string csf(36 + 48 + 16, '\0');
    put<int32_t>(csf, 0, 1);
    put<int32_t>(csf, 28, 9);
    put<int32_t>(csf, 32, 36);
    node(csf, 36, -100, 100, 2);
    put<int32_t>(csf, 36 + 40, 2);
    put<int32_t>(csf, 36 + 44, 48);
    put<int32_t>(csf, 84, 3);
    put<int32_t>(csf, 92, 4);
    return {image, csf};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ShapeQuadFileStorage storage;
    try
    {
        storage.attachSceneImage(bytes.data(), static_cast<uint32_t>(bytes.size()), "fuzz");
        walk(storage.imageTree());
        char line[256];
        storage.Report(line);
        ClipVolumeBox v(-50, -50, -50, 50, 50, 50);
        storage.GetObjectsFiltered(&v, &acceptOdd, nullptr);
    }
    catch (const misc::error&)
    {
    }
    // The same bytes as a .csf file held in memory.
    if (size >= sizeof(CsfHeader))
    {
        int32_t root;
        std::memcpy(&root, bytes.data() + 32, 4);
        if (root > 0 && static_cast<uint64_t>(root) + sizeof(CsfNode) <= size)
        {
            try
            {
                walk(QuadFileTree(QuadFileTree::csf, bytes.data(), static_cast<uint32_t>(size),
                                  reinterpret_cast<const unsigned char*>(bytes.data()) + root, "fuzz.csf"));
            }
            catch (const misc::error&)
            {
            }
        }
    }
    return 0;
}
