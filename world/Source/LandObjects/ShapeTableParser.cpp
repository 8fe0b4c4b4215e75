// The text shape tables: configuration files of table blocks, one item per object type.
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "platform/win32/user.h"
#include "world/Source/LandObjects/ShapeKeywords.h"
#include "world/Source/LandObjects/ShapeTableParser.h"

#include <cstdio>

namespace
{
// Turns the text shape tables into the block and object maps. parseShapeTables parses each listed
// file except the shadow table. For each block it reads the "default" item first and copies it as
// the start of every other item, so readShapeDescription only overwrites the keys an item states.
// Blocks of one name in different files fill one map entry, and a repeated object name is reported
// both in errors and in the duplicates list. readShadowDescription reads one shadow item and
// requires three wing pairs.
std::string lowerCase(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The first and second values of a list key; a key with one value sets only the first.
template <class T, class Read>
void readPair(ConfigParser::iterator& item, const char* key, T& first, T& second, Read read)
{
    ConfigParser::iterator it = item.find(key);
    if (it == item.end()) return;
    int k = 0;
    // At most two values are read and further ones are ignored; a key with no values changes
    // neither field.
    for (ConfigParser::iterator v = it.begin(); v != it.end() && k < 2; ++v, ++k) (k == 0 ? first : second) = read(v);
}
} // namespace

void readShapeDescription(ConfigParser::iterator& item, ShapeDescription& r)
{
    ConfigParser::iterator it = item.find("file");
    if (it != item.end()) r.file = it.getString();
    it = item.find("name");
    // The file is read first so that a missing name can take it; with neither key, the name takes
    // the file inherited from the block default.
    r.name = it != item.end() ? it.getString() : r.file;
    toUpperInPlace(r.file);
    toUpperInPlace(r.name);
    if ((it = item.find("classname")) != item.end()) r.classname = it.getString();
    if ((it = item.find("positioning")) != item.end()) r.positioning = it.getString();
    if ((it = item.find("DestructAnimation")) != item.end()) r.destructAnimation = it.getString();
    if ((it = item.find("life")) != item.end()) r.life = it.getInt();
    if ((it = item.find("vis")) != item.end()) r.vis = static_cast<float>(it.getDouble());
    if ((it = item.find("desrt")) != item.end()) r.desrt = it.getString();
    // Upper-casing runs whether or not the key is present, so an inherited value is treated alike.
    toUpperInPlace(r.desrt);
    if ((it = item.find("shadow")) != item.end()) r.shadow = it.getString();
    toUpperInPlace(r.shadow);
    readPair(item, "fire", r.fireFirst, r.fireSecond, [](ConfigParser::iterator& v) { return v.getInt(); });
    if ((it = item.find("expMass")) != item.end()) r.expMass = it.getFloat();
    readPair(item, "load", r.loadFirst, r.loadSecond, [](ConfigParser::iterator& v) { return v.getBool(); });
    if ((it = item.find("username")) != item.end()) r.username = it.getString();
    if ((it = item.find("index")) != item.end()) r.index = it.getInt();
    if ((it = item.find("collidable")) != item.end()) r.collidable = it.getBool();
    if ((it = item.find("blockable")) != item.end()) r.blockable = it.getBool();
    if ((it = item.find("drawonmap")) != item.end()) r.drawonmap = it.getBool();
}

void readShadowDescription(ConfigParser::iterator& item, ShadowDescription& d)
{
    for (int k = 0; k < 3; ++k)
    {
        const std::string key = "wings" + std::to_string(k);
        ConfigParser::iterator it = item.find(key);
        if (it == item.end()) throw misc::error("Can't find '%s' value", key.c_str());
        std::string first, second;
        ConfigParser::iterator v = it.begin();
        // Each wings key needs two string values, and the checks stop at the first missing or
        // unreadable one. The pair goes to slots 2k and 2k + 1, so wings1 fills slots 2 and 3.
        if (v == it.end() || !v.getString(first) || (++v) == it.end() || !v.getString(second))
            throw misc::error("Error read '%s' value", key.c_str());
        d.wings[2 * k] = first;
        d.wings[2 * k + 1] = second;
    }
}

bool parseShapeTables(const ShapeTableFileList& files, const std::string& shadowTableName, ShadowMap& shadows,
                      TableMap& tables, std::string& errors, std::string& duplicates, std::string& skipped)
{
    // The shadow table is removed from a local copy, so the caller's list is unchanged. All
    // outputs are cleared, so nothing from an earlier call survives a failure.
    ShapeTableFileList list = files;
    shadows.clear();
    tables.clear();
    errors.clear();
    duplicates.clear();
    skipped.clear();
    list.erase(lowerCase(shadowTableName));
    try
    {
        for (const auto& [fileName, file] : list)
        {
            ConfigParser parser;
            bool parsed = false;
            try
            {
                parsed = parser.parse(file.path);
            }
            catch (const ConfigParser::Error&)
            {
                // A parser exception aborts the whole run and returns false, unlike a false return
                // below, which skips only that file. The maps keep whatever earlier files added.
                throw misc::error("Parse error File \"%s\"", file.path.c_str());
            }
            if (!parsed)
            {
                // The table is left out; the caller must not cache a load that lost it.
                dprintf("Parse error File \"%s\"\n", file.path.c_str());
                dprintf("%s\n", config::describeParseError(parser, file.path).c_str());
                skipped += file.path + "\n";
                continue;
            }
            for (ConfigParser::iterator block = parser.begin(); block != parser.end(); ++block)
            {
                // operator[] creates the block or reuses the one of the same name from an earlier
                // file.
                ShapeBlock& m = tables[block.name()];
                ShapeDescription blockDefault;
                ConfigParser::iterator d = block.find("default");
                if (d != block.end()) readShapeDescription(d, blockDefault);
                for (ConfigParser::iterator item = block.begin(); item != block.end(); ++item)
                {
                    if (item.name() == "default") continue;
                    // An item in a block without a default item starts from a default-constructed
                    // description.
                    ShapeDescription r = blockDefault;
                    readShapeDescription(item, r);
                    // An item whose name ends up empty is dropped without a message.
                    if (r.name.empty()) continue;
                    if (m.count(r.name))
                    {
                        if (!duplicates.empty()) duplicates += ", ";
                        duplicates += r.name;
                        errors += r.name + " already declared in shapes.txt\n";
                    }
                    // The later item replaces the earlier one, so each name keeps one entry. For
                    // example, two items named TANK give one entry, "TANK" in duplicates and one
                    // line in errors.
                    m[r.name] = r;
                }
            }
        }
    }
    catch (const misc::error& e)
    {
        errors += std::string(e.message()) + "\n";
        return false;
    }
    catch (const ConfigParser::Error&)
    {
        errors += "parse error\n";
        return false;
    }
    // Skipped files do not make the result false; only duplicates, shown in a message box, or a
    // caught error do.
    if (duplicates.empty()) return true;
    MessageBoxA(nullptr, duplicates.c_str(), "EROOR SHAPES", MB_OK);
    return false;
}
