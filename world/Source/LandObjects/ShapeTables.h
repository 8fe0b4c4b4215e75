// The shape tables: the parsed records, the file list with its stamp, the text parser and the
// binary cache.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <map>
#include <string>

class ConfigParser;

// One object of a table as the text tables describe it.
struct ShapeDescription
{
    std::string name;
    std::string file;
    int32_t life = -1;
    float vis = 0.0f;
    std::string desrt;
    std::string shadow;
    bool loadFirst = false;
    bool loadSecond = false;
    int32_t fireFirst = 0;
    int32_t fireSecond = 0;
    float expMass = 0.0f;
    bool drawonmap = false;
    std::string username;
    // -1 asks the database to assign one; after the analysis the final index.
    int32_t index = -1;
    std::string classname;
    std::string positioning;
    std::string destructAnimation;
    bool collidable = true;
    bool blockable = true;
};

// One entry of the shadow table: "wings0", "wings1", "wings2", two texture names each.
struct ShadowDescription
{
    std::string wings[6];
    // The entry's ordinal, set by the database.
    int32_t index = 0;
};

struct ShapeTableFile
{
    std::string path;
    FILETIME time{0, 0};
};

// Lower-cased file name to its path and last-write time.
using ShapeTableFileList = std::map<std::string, ShapeTableFile>;
using ShadowMap = std::map<std::string, ShadowDescription>;
// Block name to (object name to record), both compared exactly.
using ShapeBlock = std::map<std::string, ShapeDescription>;
using TableMap = std::map<std::string, ShapeBlock>;

// Every file of the folder matching "*." + ext; a missing folder gives an empty list, a file
// whose time cannot be read has time zero. Paths are folder + "\\" + lower-cased name.
void listShapeTableFiles(const std::string& folder, const std::string& ext, ShapeTableFileList& files);

// Whether the folder holds a text shape table: a "*.sht" file other than the shadow table.
bool holdsShapeTable(const std::string& folder, const std::string& shadowTableName);

struct ShapeTableStamp
{
    uint32_t low = 0;
    uint32_t high = 0;
    bool operator==(const ShapeTableStamp& o) const { return low == o.low && high == o.high; }
    bool operator!=(const ShapeTableStamp& o) const { return !(*this == o); }
};
// Sums of the low and of the high halves of the files' last-write times, each wrapping.
ShapeTableStamp shapeTableStamp(const ShapeTableFileList& files);

// Parses every listed file but the shadow table into the maps. False, with the messages in
// errors, when a table failed or object names repeat within a block (then also a message box
// listing them). Files that the parser rejected are skipped and their paths appended, one a
// line, to skipped.
bool parseShapeTables(const ShapeTableFileList& files, const std::string& shadowTableName, ShadowMap& shadows,
                      TableMap& tables, std::string& errors, std::string& duplicates, std::string& skipped);

namespace Brastel::Common
{
class Serializer;
}
// The maps through a serializer, loading or saving by its mode; loading keeps entries present.
void serializeShadowMap(Brastel::Common::Serializer& s, ShadowMap& shadows);
void serializeTableMap(Brastel::Common::Serializer& s, TableMap& tables);

// Binary cache of the parsed tables. Both raise misc::error carrying every message.
bool readShapeTableBinary(const char* path, const ShapeTableFileList& files, ShadowMap& shadows, TableMap& tables,
                          bool checkStamps);
bool writeShapeTableBinary(const char* path, const ShapeTableFileList& files, const ShadowMap& shadows,
                           const TableMap& tables);
