// Fuzz target: a shape table file (and, after its first zero byte, the shadow table "shadows.sht"
// beside it, which the load leaves out) parsed and analysed into the object-type database; a
// database that loads writes the binary cache, and a second database loaded from that cache lists
// the same shapes.
#include "common/include/CommonModule.h"
#include "common/include/dprintf.h"
#include "platform/win32/user.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/LandObjects/wShape.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace
{
void quiet(const char*) {}
void quietBox(const char*, const char*, UINT) {}

testing_support::TempDir& folder()
{
    static testing_support::TempDir dir;
    static const bool started = [] {
        CommonStarter::initialize();  // the binary cache's serializer
        return true;
    }();
    (void)started;
    return dir;
}

// Each shape as the database lists it: table, index, name, model, destroyed stage.
std::vector<std::string> listing(lTypeObjectManager* db)
{
    std::list<wShape*> shapes;
    db->listShapes(shapes);
    std::vector<std::string> out;
    for (wShape* s : shapes)
        out.push_back(std::to_string(s->table) + "/" + std::to_string(s->index) + " " + s->name + " " + s->modelFile +
                      " " + std::to_string(s->destroyedIndex) + " " + s->username);
    return out;
}

const std::string shadowTable = "ShadowTable\r\n{\r\n    house { wings0 = {\"a\", \"b\"}; wings1 = {\"c\", \"d\"}; "
                                "wings2 = {\"e\", \"f\"}; }\r\n}\r\n";
} // namespace

std::vector<std::string> fuzzSeeds()
{
    return {
        "StructureTable\r\n{\r\n    a { file = \"house.cmd\"; shadow = \"house\"; index = 2; }\r\n}\r\n" +
            std::string(1, '\0') + shadowTable,
        "StructureTable\r\n{\r\n    default { life = 100; load = {1}; }\r\n"
        "    a { file = \"house.cmd\"; desrt = \"ruin.cmd\"; index = 3; }\r\n"
        "    b { file = \"ruin.cmd\"; fire = {1, 2}; positioning = \"BYNORMAL\"; }\r\n}\r\n",
        "shiptable\r\n{\r\n    s { name = \"Boat\"; file = \"boat\"; desrt = \"SELF\"; username = \"x\"; }\r\n}\r\n"
        "ShipTable\r\n{\r\n    t { file = \"tug\"; index = 1; DestructAnimation = \"incline\"; }\r\n}\r\n",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pDPrintOutputProc = quiet;
    platform::setMessageBoxHook(quietBox);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    folder().write("Vudur/a.sht", input.substr(0, zero));
    std::error_code ec;
    if (zero == std::string::npos)
        std::filesystem::remove(folder() / "Vudur/shadows.sht", ec);
    else
        folder().write("Vudur/shadows.sht", input.substr(zero + 1));
    const std::string binary = folder() / "Shapes.bin";
    std::filesystem::remove(binary, ec);
    const std::string path = folder().path() + "/Vudur";
    lTypeObjectManager* db = createTypeObjectManager();
    std::vector<std::string> first;
    const bool loaded = db->load(path.c_str(), "shadows.sht", binary.c_str());
    if (loaded)
    {
        std::list<wShape*> shapes;
        db->listShapes(shapes);
        for (wShape* s : shapes)
        {
            db->getShape(s->table, s->index);
            db->life(s->table, s->destroyedIndex);
            db->findShape(s->name.c_str());
        }
        first = listing(db);
    }
    destroyTypeObjectManager(db);
    if (!loaded || !std::filesystem::exists(binary, ec)) return 0;
    // The cache the load wrote gives the same database.
    db = createTypeObjectManager();
    if (!db->load(path.c_str(), "shadows.sht", binary.c_str()) || listing(db) != first) __builtin_trap();
    destroyTypeObjectManager(db);
    return 0;
}
