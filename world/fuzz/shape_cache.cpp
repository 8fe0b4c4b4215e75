// Fuzz target: the binary shape-table cache read from arbitrary bytes; every failure is a
// misc::error, and whatever was read is written back and read back equal.
#include "common/include/CommonModule.h"
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "platform/win32/paths.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/ShapeTables.h"
#include "world/fuzz/ShapeMaps.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Debug output is dropped, so fuzzing does not flood the log.
void quiet(const char*) {}

// The TempDir lives for the whole run, and the common module is started once on the first call,
// before any cache is written or read.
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

// The seed is whatever the writer produces for a known set of maps, read back as raw bytes. If
// writing throws, bytes stays empty and the only seed is the empty input.
std::vector<std::string> fuzzSeeds()
{
    pDPrintOutputProc = quiet;
    ShapeTableFileList files;
    files["a.sht"].time = FILETIME{1, 2};
    ShadowMap shadows;
    // Here "s" sets only its first wing, while "wide" fills all six, so the seed covers both empty
    // and full wing entries.
    shadows["s"].wings[0] = "tex";
    for (int k = 0; k < 6; ++k) shadows["wide"].wings[k] = "w" + std::to_string(k) + ".tga";
    shadows["wide"].index = 1;
    TableMap tables;
    ShapeDescription d;
    d.name = d.file = "HOUSE.CMD";
    d.index = 3;
    tables["StructureTable"]["HOUSE.CMD"] = d;
    // d is reused, so BOAT keeps index 3 from HOUSE.CMD and changes only the fields set below.
    d.name = d.file = "BOAT";
    d.shadow = "WIDE";
    d.desrt = "SELF";
    d.vis = 1500.5f;
    d.loadFirst = true;
    d.fireFirst = 1;
    d.fireSecond = 2;
    d.username = "Boat";
    d.positioning = "BYNORMAL";
    d.collidable = false;
    tables["ShipTable"]["BOAT"] = d;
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
    bool read = false;
    try
    {
        read = readShapeTableBinary(path.c_str(), ShapeTableFileList{}, shadows, tables, false);
    }
    catch (const misc::error&)
    {
    }
    // Inputs the reader rejects, by returning false or by throwing, end here; only accepted ones
    // go through the round trip.
    if (!read) return 0;
    // What was read writes back, and reads back the same.
    ShadowMap shadowsAgain;
    TableMap tablesAgain;
    try
    {
        // The rewrite overwrites the fuzz input at the same path, so the second read sees only
        // what the writer produced.
        writeShapeTableBinary(path.c_str(), ShapeTableFileList{}, shadows, tables);
        read = readShapeTableBinary(path.c_str(), ShapeTableFileList{}, shadowsAgain, tablesAgain, false);
    }
    catch (const misc::error&)
    {
        // Unlike on the first pass, a throw here counts as failure and leads to the trap below.
        read = false;
    }
    // The trap fires when accepted data does not survive a write and read, in either map.
    if (!read || !fuzz_shapes::same(shadows, shadowsAgain) || !fuzz_shapes::same(tables, tablesAgain)) __builtin_trap();
    return 0;
}
