// Maps arbitrary bytes as an image and follows its links and arrays through the checked accessors.
#include "image/include/ImageArena.h"
#include "image/include/MappedFile.h"
#include "image/include/RelArray.h"

#include "platform/win32/paths.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
#pragma pack(push, 1)
// MISC_IMAGE_ELEMENT below asserts this is 24 bytes, and that its count word goes with a
// non-trivial destructor.
struct FuzzNode
{
    misc::Packed<int32_t> id;
    misc::RelPointer<FuzzNode> next;
    misc::RelArray<misc::Packed<uint16_t>> shorts;
    misc::RelArray<misc::RelPointer<FuzzNode>> links;
};
struct FuzzRoot
{
    char magic[4];
    misc::Packed<int32_t> version;
    misc::RelArray<FuzzNode> nodes;
    misc::RelPointer<FuzzNode> first;
    misc::RelArray<misc::Packed<uint32_t>> words;
};
#pragma pack(pop)
} // namespace

MISC_IMAGE_ELEMENT(FuzzNode, (misc::ElementLayout{24, true}));

namespace
{
// The process id keeps parallel fuzzing processes off each other's file.
const std::string& scratchFile()
{
    static const std::string name = "/tmp/kelvane-fuzz-image-" + std::to_string(::getpid()) + ".img";
    return name;
}

// Arrays pass through check() before they are indexed, and links through follow(). Sums are
// returned so that the reads are not optimised away.
uint32_t walkNode(const misc::MappedFile& file, const FuzzNode& node)
{
    uint32_t sum = static_cast<uint32_t>(node.id.get());
    sum += file.check(node.shorts, "shorts").sumWords();
    const auto& links = file.check(node.links, "links");
    for (int32_t i = 0; i < links.size(); ++i)
        if (FuzzNode* n = file.follow(links[i], "link")) sum += static_cast<uint32_t>(n->id.get());
    return sum;
}

uint32_t walk(const misc::MappedFile& file)
{
    FuzzRoot* root = nullptr;
    // Raises when the file is smaller than FuzzRoot; the catch in LLVMFuzzerTestOneInput absorbs
    // it.
    file.get(0, root, "FuzzRoot");
    uint32_t sum = file.check(root->words, "words").sumWords();
    const auto& nodes = file.check(root->nodes, "nodes");
    for (const FuzzNode* n = nodes.begin(); n != nodes.end(); ++n)
        sum += walkNode(file, *n);
    // Chains may loop; a bounded walk is enough to reach every link.
    int steps = 0;
    // The seed's chain runs 0, 1, 2, then null. Fuzzed chains may cycle, hence the cap of 256
    // steps.
    for (FuzzNode* n = file.follow(root->first, "first"); n && steps < 256; n = file.follow(n->next, "next"), ++steps)
        sum += walkNode(file, *n);
    return sum;
}

std::string wellFormedImage()
{
    // An empty name makes a memory-only image, with 1 MiB reserved.
    misc::ImageArena arena(1);
    arena.open("", 1 << 20);
    FuzzRoot* root = new (arena) FuzzRoot;
    std::memcpy(root->magic, "fuzz", 4);
    root->version = 1;
    root->words.create(3, arena);
    root->nodes.create(3, arena);
    for (int32_t i = 0; i < 3; ++i)
    {
        FuzzNode& n = root->nodes[i];
        n.id = i;
        n.shorts.create(i + 1, arena);
        n.links.create(2, arena);
        // links[1] is never assigned and stays zero bytes.
        n.links[0] = &root->nodes[(i + 1) % 3];
        n.next = i < 2 ? &root->nodes[i + 1] : nullptr;
    }
    root->first = &root->nodes[0];
    // The used bytes from offset 0, the root, form the seed image.
    return std::string(static_cast<const char*>(arena.pointerAt(0)), static_cast<size_t>(arena.used()));
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    return {wellFormedImage()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input is written to a real file so that MappedFile maps it. An empty input leaves an
    // empty file, which open() refuses.
    std::FILE* f = platform::openFile(scratchFile(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    misc::MappedFile file;
    // A failed open returns false without raising.
    if (file.open(scratchFile().c_str()))
    {
        try
        {
            // volatile keeps the walk from being discarded.
            volatile uint32_t sum = walk(file);
            (void)sum;
        }
        catch (const misc::error&)
        {
        }
    }
    // The view and handle are released before the file is unlinked.
    file.close();
    ::unlink(scratchFile().c_str());
    return 0;
}
