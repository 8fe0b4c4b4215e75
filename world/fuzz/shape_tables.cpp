// Fuzz target: a shape table file parsed and analysed into the object-type database.
#include "common/include/dprintf.h"
#include "platform/win32/user.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"

#include <cstdint>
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
    return dir;
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    return {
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
    folder().write("Vudur/a.sht", std::string(reinterpret_cast<const char*>(data), size));
    lTypeObjectManager* db = createTypeObjectManager();
    const std::string path = folder().path() + "/Vudur";
    if (db->load(path.c_str(), "shadows.sht", nullptr))
    {
        std::list<wShape*> shapes;
        db->listShapes(shapes);
        for (wShape* s : shapes)
        {
            db->getShape(s->table, s->index);
            db->life(s->table, s->destroyedIndex);
            db->findShape(s->name.c_str());
        }
    }
    destroyTypeObjectManager(db);
    return 0;
}
