// Fuzz target: the binary shape-table cache read from arbitrary bytes; every failure is a
// misc::error, and whatever was read stays usable.
#include "common/include/CommonModule.h"
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "platform/win32/paths.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/ShapeTables.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{
void quiet(const char*) {}

const std::string& cachePath()
{
    static testing_support::TempDir dir;
    static const std::string path = dir.path() + "/Shapes.bin";
    static bool started = false;
    if (!started)
    {
        CommonStarter::initialize();
        started = true;
    }
    return path;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = quiet;
    ShapeTableFileList files;
    files["a.sht"].time = FILETIME{1, 2};
    ShadowMap shadows;
    shadows["s"].wings[0] = "tex";
    TableMap tables;
    ShapeDescription d;
    d.name = d.file = "HOUSE.CMD";
    d.index = 3;
    tables["StructureTable"]["HOUSE.CMD"] = d;
    std::string bytes;
    try
    {
        writeShapeTableBinary(cachePath().c_str(), files, shadows, tables);
        platform::readWholeFile(cachePath(), bytes);
    }
    catch (const misc::error&)
    {
    }
    return {bytes};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = quiet;
    const std::string& path = cachePath();
    {
        // The harness's own fixture: plain writes, no sync.
        std::ofstream out = platform::openOutput(path);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ShadowMap shadows;
    TableMap tables;
    try
    {
        readShapeTableBinary(path.c_str(), ShapeTableFileList{}, shadows, tables, false);
    }
    catch (const misc::error&)
    {
    }
    for (auto& [name, block] : tables)
        for (auto& [key, d] : block) (void)d.index;
    return 0;
}
