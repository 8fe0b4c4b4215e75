// The binary cache of the parsed shape tables ("Vudur\\Shapes.bin"): version 7, the stamp of the
// .sht files twice, the shadow map and the table map, through the persistors manager's serializer.
// This build has no persistors manager yet, so both directions fail as they do without one.
#include "image/include/error.h"
#include "world/Source/LandObjects/ShapeTables.h"

#include <string>

namespace
{
const char notUsedText[] = "\xCD\xE5 \xE8\xF1\xEF\xEE\xEB\xFC\xE7\xF3\xE5\xF2\xF1\xFF \xE1\xE8\xED\xE0\xF0\xED\xE0\xFF "
                           "\xE2\xE5\xF0\xF1\xE8\xE8 \xF2\xE0\xE1\xEB\xE8\xF6\xFB \xEE\xE1\xFA\xE5\xEA\xF2\xEE\xE2";
const char noManagerReadText[] = "globalPersistorsManager \xF0\xE0\xE2\xE5\xED 0";
const char noManagerWriteText[] = "globalPersistorsManager == 0";

// The collected messages as one error, or true when there are none.
bool finish(const std::string& messages)
{
    if (messages.empty()) return true;
    misc::error e;
    e.setMessage(messages.c_str());
    throw e;
}

void collect(std::string& messages, const misc::error& e)
{
    messages += std::string(e.message()) + "\n";
}

void collect(std::string& messages, const char* text)
{
    messages += std::string("error: ") + text + "\n";
}
} // namespace

bool readShapeTableBinary(const char* path, const ShapeTableFileList& files, ShadowMap&, TableMap&, bool checkStamps)
{
    std::string messages;
    ShapeTableStamp stamp;
    if (checkStamps) stamp = shapeTableStamp(files);
    (void)stamp;
    try
    {
        if (!path) throw misc::error("%s", notUsedText);
        throw noManagerReadText;
    }
    catch (const misc::error& e)
    {
        collect(messages, e);
    }
    catch (const char* text)
    {
        collect(messages, text);
    }
    return finish(messages);
}

bool writeShapeTableBinary(const char*, const ShapeTableFileList& files, const ShadowMap&, const TableMap&)
{
    std::string messages;
    const ShapeTableStamp stamp = shapeTableStamp(files);
    (void)stamp;
    try
    {
        throw noManagerWriteText;
    }
    catch (const char* text)
    {
        collect(messages, text);
    }
    return finish(messages);
}
