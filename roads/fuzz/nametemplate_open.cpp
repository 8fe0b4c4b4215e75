// Opens arbitrary bytes as a name-template file and searches its entries by name.
#include "common/include/dprintf.h"
#include "platform/win32/paths.h"
#include "roads/include/NameTemplate.h"
#include "tools/fuzz/ScratchFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Builds one seed: an image with two entries named "Road" and "Rail", every other field left zero.
std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_nametemplate_seed.bin";
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 16);
        auto* root = new (arena) NameTemplateImage();
        // The entries are created in the arena first, so the names can be copied into them.
        root->entries.create(2, arena);
        std::strcpy(root->entries[0].name, "Road");
        std::strcpy(root->entries[1].name, "Rail");
        arena.writeFile();
    }
    std::string bytes;
    platform::readWholeFile(path, bytes);
    return {bytes};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = nullptr;
    const std::string path = "fuzz_nametemplate_open.bin";
    if (!fuzz_support::writeScratch(path, data, size)) return 0;
    misc::MappedFile file;
    const NameTemplateImage* image = nullptr;
    try
    {
        image = openNameTemplateImage(path.c_str(), file);
    }
    catch (const misc::error&)
    {
        return 0;
    }
    if (!image) return 0;
    int found = 0;
    // find ignores letter case, so "rail" meets the seeded "Rail". The empty name is also queried.
    for (const char* name : {"Road", "rail", ""}) found += image->find(name) != nullptr;
    // Only the first byte of each entry's text and key is read; in the seed both are zero.
    for (const NameTemplateEntry& e : image->entries) found += e.text[0] + e.key[0];
    return found == 12345 ? 1 : 0;
}
