// Fuzz target: arbitrary bytes as the shadow table "shadows.sht": every item of every block read as
// a shadow entry (three wings of two texture names); a file that parses gives entries that go
// through the binary shape cache and come back equal.
#include "common/include/CommonModule.h"
#include "common/include/ConfigParser.h"
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/ShapeTableParser.h"
#include "world/Source/LandObjects/ShapeTables.h"
#include "world/fuzz/ShapeMaps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
void quiet(const char*) {}

const std::string& cachePath()
{
    static testing_support::TempDir dir;
    static const std::string path = [] {
        pDPrintOutputProc = quiet;
        CommonStarter::initialize();
        return dir.path() + "/Shapes.bin";
    }();
    return path;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    return {
        "ShadowTable\r\n{\r\n    house\r\n    {\r\n        wings0 = {\"h0.tga\", \"h0a.tga\"};\r\n"
        "        wings1 = {\"h1.tga\", \"h1a.tga\"};\r\n        wings2 = {\"h2.tga\", \"h2a.tga\"};\r\n    }\r\n"
        "    tower { wings0 = {\"t\", \"u\"}; wings1 = {\"v\", \"w\"}; wings2 = {\"x\", \"y\"}; }\r\n}\r\n",
        "Shadows\r\n{\r\n    short { wings0 = {\"a\", \"b\"}; wings1 = {\"c\"}; wings2 = {\"d\", \"e\"}; }\r\n}\r\n"
        "More { one { wings0 = {1, 2}; wings1 = {\"c\", \"d\"}; wings2 = {\"e\", \"f\"}; } }\r\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = cachePath();
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConfigParser parser;
    ShadowMap shadows;
    try
    {
        if (!parser.parse(text.c_str(), static_cast<int32_t>(text.size()))) return 0;
        for (ConfigParser::iterator block = parser.begin(); block != parser.end(); ++block)
            for (ConfigParser::iterator item = block.begin(); item != block.end(); ++item)
            {
                ShadowDescription d;
                readShadowDescription(item, d);
                d.index = static_cast<int32_t>(shadows.size());
                shadows.emplace(item.name(), d);
            }
    }
    catch (const misc::error&)
    {
        return 0;  // an entry without its three wings of two names
    }
    catch (const ConfigParser::Error&)
    {
        return 0;
    }
    ShadowMap again;
    TableMap tables;
    bool read = false;
    try
    {
        writeShapeTableBinary(path.c_str(), ShapeTableFileList{}, shadows, TableMap{});
        read = readShapeTableBinary(path.c_str(), ShapeTableFileList{}, again, tables, false);
    }
    catch (const misc::error&)
    {
    }
    if (!read || !fuzz_shapes::same(shadows, again) || !tables.empty()) __builtin_trap();
    return 0;
}
