// main's flow: module start, banner, command line and the modes.
#include "kelvane/Source/Kelvane.h"

#include "Pendrel/Include/Resourcer/ResourceManager.h"
#include "Pendrel/Source/Modeler/ModelManager.h"
#include "common/include/CommonModule.h"
#include "common/include/ConfigParser.h"
#include "common/include/dprintf.h"
#include "image/include/error.h"
#include "kelvane/Source/HeightCheck.h"
#include "kelvane/Source/ObjectCreation.h"
#include "kelvane/Source/PlacementCheck.h"
#include "kelvane/Source/RoadnetworkFile.h"
#include "kelvane/Source/SceneBuilder.h"
#include "kelvane/Source/SceneFile.h"
#include "kelvane/Source/SurfacePartsBuilder.h"
#include "platform/win32/console.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "world/Source/LandObjects/ShapeTables.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"
#include "world/Source/LandObjects/wShape.h"
#include "world/Source/Plugins/WorldPlugins.h"
#include "world/Source/Registry/RegisterManager.h"
#include "world/Source/viObjectManager.h"
#include "world/Source/Storages/LandObjectStorage.h"
#include "world/Source/Storages/LandSceneRecords.h"
#include "world/Source/Storages/ObjectLink.h"
#include "world/Source/viObjectManager_Implement.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace kelvane
{
namespace
{
constexpr int32_t kLandStorageMask = 9;
const char* const kShapeFolder = "Vudur\\";
const char* const kShadowTable = "shadows.sht";
const char* const kShapeCache = "Vudur\\Shapes.bin";

void startModules()
{
    commonModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    resourcerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    worldModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
    aviMakerModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

void printUsage()
{
    dprintf("KelvaneD.exe\n");
    dprintf("Usage: KelvaneD.exe cfgfile\n");
    dprintf("Usage: KelvaneD.exe cfgfile -sup scenefile supfilename\n");
    dprintf("Usage: KelvaneD.exe cfgfile -check outfilename height [-showpos]\n");
    dprintf("   Fill \"ToDo\" section in [cfgfile] file and run it\n\n");
}
} // namespace

Mode modeOf(int argc, const char* const* argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "-dump") == 0) return Mode::Dump;
    if (argc >= 5 && std::strcmp(argv[2], "-sup") == 0) return Mode::SurfaceParts;
    if (argc >= 5 && std::strcmp(argv[2], "-check") == 0) return Mode::HeightCheck;
    return Mode::Normal;
}

namespace
{
// The height argument of -check as a float; false, with the line that says why, when it is not a
// number, is infinite, or is a number no float holds.
bool readHeight(const char* text, float& height)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // Past a double's range strtod answers an infinity too: that number is out of range, not
    // written as infinite.
    const bool overflow = errno == ERANGE && std::isinf(value);
    if (end == text || *end != '\0' || std::isnan(value))
    {
        dprintf("Error: the height %s is not a number\n", text);
        return false;
    }
    if (std::isinf(value) && !overflow)
    {
        dprintf("Error: the height %s is infinite\n", text);
        return false;
    }
    const double largest = std::numeric_limits<float>::max();
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed))
    {
        dprintf("Error: the height %s is out of a float's range (%g to %g)\n", text, -largest, largest);
        return false;
    }
    height = narrowed;
    return true;
}

int pressAnyKey(int code)
{
    dprintf("press any key");
    platform::waitForKey();
    return code;
}

// The reader's own word for a failed open followed by the system's text of `code`.
std::string systemReason(const char* what, DWORD code)
{
    std::string reason = what;
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length > 0) reason += (reason.empty() ? "" : ": ") + std::string(text, length);
    return reason.empty() ? std::string("the file cannot be read") : reason;
}

// Imports one "ToDo" file with a reader of type Reader; false when it cannot be opened. A damaged
// file raises misc::error naming the file.
template <class Reader>
bool importFile(const std::string& fileName, const char* countFormat, SceneObjectList& objects,
                SceneLinkList& links)
{
    Reader reader;
    if (!reader.open(fileName.c_str()))
    {
        const DWORD code = GetLastError();
        dprintf("Error: %s cannot be opened: %s\n", fileName.c_str(), systemReason(reader.openError(), code).c_str());
        dprintf("Cant open file %s\n\n", fileName.c_str());
        return false;
    }
    dprintf("Load file %s\n", fileName.c_str());
    std::string errorText;
    int32_t count = reader.import(globalObjectManager, objects, links, errorText);
    if (!errorText.empty()) dprintf("%s", errorText.c_str());
    dprintf(countFormat, count);
    reader.close();
    return true;
}

// Loads the named scene; false, with a line naming the files looked for, when there is neither
// the scene image nor the fallback pair to load.
bool loadExistingScene(const char* name)
{
    auto* land = dynamic_cast<LandObjectStorage*>(globalObjectManager->storageByMask(kLandStorageMask));
    if (land && land->loadScene(name)) return true;
    dprintf("Error: scene %s not found: neither VUDUR\\TERRAIN\\SCENES\\%s nor Vudur\\Terrain\\%s.dmf can be read\n",
            name, name, name);
    return false;
}

// Names the argument of a command line of three or more arguments that was not taken as a mode, so
// that the normal build it falls through to is not mistaken for the mode that was meant.
void reportArgumentNotAMode(int argc, const char* const* argv)
{
    if (argc < 3) return;
    const char* word = argv[2];
    if (std::strcmp(word, "-sup") == 0)
        dprintf("Warning: \"-sup\" is not taken as a mode: it needs a scene file and an output name; the normal build "
                "runs\n");
    else if (std::strcmp(word, "-check") == 0)
        dprintf("Warning: \"-check\" is not taken as a mode: it needs an output name and a height; the normal build "
                "runs\n");
    else
        dprintf("Warning: \"%s\" is not a mode (-sup or -check); the normal build runs\n", word);
}

// What models need and did not start (the renderer, or the model library); null when models load.
const char* missingForModels(bool graphics)
{
    if (!graphics) return "renderer";
    if (!Graphics::globalModelManager) return "model library";
    return nullptr;
}

// The number of entries whose shape names a model, and the shape of the first of them.
int countModelledEntries(const SceneObjectList& objects, std::string& firstShape)
{
    const InternedName* last = nullptr;
    bool modelled = false;
    int count = 0;
    for (const SceneObjectEntry& entry : objects)
    {
        if (!last || !entry.shapeName.sameAs(*last))
        {
            const wShape* shape = getShapeByName(entry.shapeName.c_str());
            modelled = shape && shape->modelFileText();
        }
        last = &entry.shapeName;
        if (!modelled) continue;
        if (count++ == 0) firstShape = entry.shapeName.c_str();
    }
    return count;
}

// Reports every entry from `mark` on whose shape the tables lack; returns the new mark.
size_t checkShapes(const SceneObjectList& objects, size_t mark)
{
    // Entries of one group share their name: it is looked up once for the run of them.
    const InternedName* last = nullptr;
    bool known = false;
    for (; mark < objects.size(); ++mark)
    {
        const InternedName& name = objects[mark].shapeName;
        if (!last || !name.sameAs(*last)) known = getShapeByName(name.c_str()) != nullptr;
        last = &name;
        if (!known) dprintf("can't find shape %s in shapetable\n", name.c_str());
    }
    return mark;
}

// Names, in one line, the "ToDo" items that are neither "scene" nor "road": a misspelt name would
// otherwise leave its file out of the result without a word. The line goes out an item at a time.
void reportSkippedItems(const ConfigParser::iterator& todo)
{
    bool any = false;
    for (auto item = todo.begin(); item != todo.end(); ++item)
    {
        const std::string name = item.name();
        if (name == "scene" || name == "road") continue;
        std::string text = name;
        std::string value;
        if (item.getString(value)) text += " = " + value;
        dprintf(any ? ", %s" : "Warning: \"ToDo\" items not named \"scene\" or \"road\" are skipped: %s", text.c_str());
        any = true;
    }
    if (any) dprintf("\n");
}

// What the shape folder lacked as the tables loaded, when it held no shape table: the folder, and
// the working folder of that load when the run has changed folders since (a configuration found
// beside the executable); empty when it held one.
std::string noShapeTableNote(bool tableThere, const std::string& loadFolder)
{
    if (tableThere) return std::string();
    std::string folder = kShapeFolder;
    if (platform::currentDirectory() != loadFolder) folder += " in " + loadFolder;
    return folder + " holds no shape table (no .sht file other than " + kShadowTable + ")";
}

// Makes the registry and the object manager; false (with a message) when either is not made.
bool makeStorage()
{
    if (!createRegisterManager())
    {
        dprintf("Error: the object registry could not be created\n");
        return false;
    }
    if (!createObjectManager(-kWorldExtent, -kWorldExtent, -kWorldExtent, kWorldExtent, kWorldExtent, kWorldExtent))
    {
        dprintf("Error: the world object manager could not be created\n");
        return false;
    }
    return true;
}

std::vector<ObjectLink> toObjectLinks(const std::vector<SavedLink>& saved)
{
    auto end = [](const SavedLinkEnd& from) {
        ObjectLinkEnd to;
        to.kind = from.kind;
        to.name = from.name;
        to.id = from.id;
        return to;
    };
    std::vector<ObjectLink> links;
    links.reserve(saved.size());
    for (const SavedLink& link : saved)
    {
        ObjectLink l;
        l.first = end(link.first);
        l.second = end(link.second);
        links.push_back(l);
    }
    return links;
}

// Saves the scene, from the compact records when the objects were kept as such; false (with the
// error printed) when the save failed.
bool saveScene(const std::string& resultName, const std::vector<SavedLink>& saved, const CreationCounts& counts,
               const LandSceneRecords* records)
{
    try
    {
        dprintf("Save scene %s...\n", resultName.c_str());
        bool done = false;
        if (records)
        {
            auto* land = dynamic_cast<LandObjectStorage*>(globalObjectManager->storageByMask(kLandStorageMask));
            done = land && land->saveRecords(resultName.c_str(), *records, toObjectLinks(saved));
        }
        else
            done = globalObjectManager->saveScene(resultName.c_str(), 0, toObjectLinks(saved));
        if (!done)
        {
            dprintf("Error: scene %s not saved\n", resultName.c_str());
            return false;
        }
        dprintf("\n%d objects in scene\n", counts.created);
        dprintf("\n%d objects not created\n", counts.notCreated);
        dprintf("Ok!\n");
        return true;
    }
    catch (const misc::error& e)
    {
        dprintf("Error: %s\n", e.message());
    }
    catch (const char* text)
    {
        dprintf("Error: %s\n", text ? text : "");
    }
    catch (const std::string& text)
    {
        dprintf("Error: %s\n", text.c_str());
    }
    catch (const std::exception& e)
    {
        dprintf("Error: %s\n", e.what());
    }
    catch (...)
    {
        dprintf("Undefine error!\n");
    }
    return false;
}
} // namespace

int run(int argc, const char* const* argv)
{
    startModules();
    printUsage();
    if (argc < 2)
    {
        dprintf("Error argument!!!\n");
        return ExitBadCommandLine;
    }
    Mode mode = modeOf(argc, argv);
    if (mode == Mode::Normal) reportArgumentNotAMode(argc, argv);
    float checkHeight = 0.0f;
    if (mode == Mode::HeightCheck && !readHeight(argv[4], checkHeight)) return ExitBadCommandLine;

    dprintf("Init TypeObjectManager...\n");
    lTypeObjectManager* types = createTypeObjectManager();
    if (!types->load(kShapeFolder, kShadowTable, kShapeCache))
    {
        // Objects of a table that did not load would silently drop out of every result.
        dprintf("Error: the shape tables of Vudur\\ did not load\n");
        return ExitFailed;
    }
    // Taken now: the configuration may change the working folder, and with it the folder that
    // "Vudur\" names.
    const bool shapeTableThere = holdsShapeTable(kShapeFolder, kShadowTable);
    const std::string shapesLoadFolder = platform::currentDirectory();

    dprintf("Init RegisterManager...\n");
    if (!createRegisterManager())
    {
        dprintf("Error: the object registry could not be created\n");
        return ExitFailed;
    }
    dprintf("Init viObjectManager...\n");
    if (!createObjectManager(-kWorldExtent, -kWorldExtent, -kWorldExtent, kWorldExtent, kWorldExtent, kWorldExtent))
    {
        dprintf("Error: the world object manager could not be created\n");
        return ExitFailed;
    }

    if (mode == Mode::Dump) return loadExistingScene(argv[2]) ? ExitOk : ExitFailed;

    SceneBuilder builder;
    dprintf("LoadConfig...\n");
    if (!builder.LoadConfig(argv[1]))
    {
        dprintf("Error: file %s not load!!!\n", argv[1]);
        dprintf("Error: %s: %s\n", argv[1], builder.configError().c_str());
        return ExitFailed;
    }
    ConfigParser& config = *builder.config();
    dprintf("\nProcess file %s:\n", argv[1]);
    dprintf("InitGraphics...\n");
    const bool graphics = builder.InitGraphics();
    dprintf("InitLand...\n");
    builder.InitLand();

    auto result = config.find("result");
    std::string resultName;
    if (result == config.end() || !result.getString(resultName))
    {
        dprintf("Error: no scene name \"result\" in %s\n", argv[1]);
        return ExitFailed;
    }

    // Models load only through the renderer's resources (their meshes live in its buffers).
    const char* notStarted = missingForModels(graphics);

    // Every mode needs "result"; the surface-parts mode does not use it.
    if (mode == Mode::SurfaceParts)
    {
        // Footprints are model boxes: without models every one would be lost.
        if (notStarted)
        {
            dprintf("Error: the surface-parts builder needs the %s, which did not start; %s is not written\n", notStarted,
                    argv[4]);
            return ExitFailed;
        }
        if (!loadExistingScene(argv[3])) return ExitFailed;
        switch (BuildSurfaceParts(globalObjectManager, argv[3], argv[4], true))
        {
        case SurfacePartsResult::Written: return ExitModeDone;
        case SurfacePartsResult::NothingToWrite:
            if (const std::string note = noShapeTableNote(shapeTableThere, shapesLoadFolder); !note.empty())
                dprintf("Error: %s\n", note.c_str());
            return ExitNothingWritten;
        case SurfacePartsResult::NoTerrain: break;
        }
        return ExitFailed;
    }

    // Without models no object could be checked, and an empty marker file would pass for a clean
    // scene.
    if (mode == Mode::HeightCheck && notStarted)
    {
        dprintf("Error: the height check needs the %s, which did not start; %s is not written\n", notStarted, argv[3]);
        return ExitFailed;
    }

    dprintf("Process ToDo...\n");
    SceneObjectList objects;
    SceneLinkList links;
    if (globalObjectManager) globalObjectManager->loadScene(resultName.c_str(), 0);

    auto todo = config.find("ToDo");
    if (todo == config.end())
    {
        dprintf("Error: no \"ToDo\" section in %s\n", argv[1]);
        return ExitFailed;
    }

    // Any input that cannot be read or is damaged ends the run before the result is touched: a
    // scene saved without some of its files would replace a complete one.
    reportSkippedItems(todo);
    size_t mark = 0;
    int unreadable = 0;
    for (auto item = todo.begin(); item != todo.end(); ++item)
    {
        std::string name = item.name();
        if (name != "scene" && name != "road") continue;
        std::string fileName;
        if (!item.getString(fileName))
        {
            dprintf("Error: \"ToDo\" item %s has no file name (a text value); %s is not saved\n", name.c_str(),
                    resultName.c_str());
            return ExitFailed;
        }
        bool opened = false;
        try
        {
            if (name == "scene")
                opened = importFile<SceneFile>(fileName, "\n%d objects loaded\n\n", objects, links);
            else
                opened = importFile<RoadnetworkFile>(fileName, "%d objects loaded\n\n", objects, links);
        }
        catch (const misc::error& e)
        {
            dprintf("Error: %s\n", e.message());
            dprintf("Error: %s is damaged; %s is not saved\n", fileName.c_str(), resultName.c_str());
            return ExitFailed;
        }
        if (!opened) ++unreadable;
        mark = checkShapes(objects, mark);
    }
    if (unreadable > 0)
    {
        dprintf("Error: %d \"ToDo\" file(s) cannot be opened; %s is not saved\n", unreadable, resultName.c_str());
        return ExitFailed;
    }

    if (!objects.empty() && !builder.hasSurface())
    {
        dprintf("Error: no terrain surface (\"landfile2\") to seat %d objects on\n", static_cast<int>(objects.size()));
        return ExitFailed;
    }

    // Objects are seated and boxed by their models: without them the scene would differ from the
    // one the same input builds with the renderer.
    std::string modelledShape;
    if (notStarted)
        if (int modelled = countModelledEntries(objects, modelledShape); modelled > 0)
        {
            dprintf("Error: the models of %d object(s) (the first of shape %s) need the %s, which did not start; %s is "
                    "not saved\n",
                    modelled, modelledShape.c_str(), notStarted, resultName.c_str());
            return ExitFailed;
        }

    dprintf("Reload storage...\n");
    globalObjectManager->deleteThis();
    globalObjectManager = nullptr;
    globalRegisterManager->deleteThis();
    globalRegisterManager = nullptr;
    if (!makeStorage()) return ExitFailed;

    // Live objects when the scene holds saved ids or is to be checked; else compact records are
    // enough to save it.
    CreationCounts counts;
    std::unique_ptr<LandSceneRecords> records;
    if (mode != Mode::HeightCheck) records = recordSceneObjects(globalObjectManager, objects, counts);
    if (!records) counts = createSceneObjects(globalObjectManager, objects);
    std::vector<SavedLink> saved = collectLinks(links);

    // Objects that were asked for and none made: a scene or marker file of nothing would replace
    // the earlier one as if it were the result, so neither mode writes.
    const std::string noTable = noShapeTableNote(shapeTableThere, shapesLoadFolder);
    if (const std::string reason = nothingCreatedReason(objects, counts, noTable); !reason.empty())
    {
        if (mode == Mode::HeightCheck)
            dprintf("Error: %s; %s is not written\n", reason.c_str(), argv[3]);
        else
            dprintf("Error: %s; %s is not saved\n", reason.c_str(), resultName.c_str());
        return ExitNothingWritten;
    }

    if (mode == Mode::HeightCheck)
    {
        const bool showPositions = argc >= 6 && strcasecmp(argv[5], "-showpos") == 0;
        CheckSceneHeight(globalRegisterManager, argv[3], checkHeight, showPositions);
        return ExitModeDone;
    }

    bool ok = saveScene(resultName, saved, counts, records.get());
    return pressAnyKey(ok ? ExitOk : ExitFailed);
}

int guardedRun(int argc, const char* const* argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const misc::error& e)
    {
        dprintf("Error: %s\n", e.message());
    }
    catch (const ConfigParser::Error& e)
    {
        dprintf("Error: %s\n", e.message.empty() ? "a configuration item of the wrong kind" : e.message.c_str());
    }
    catch (const std::exception& e)
    {
        dprintf("Error: %s\n", e.what());
    }
    catch (const char* text)
    {
        dprintf("Error: %s\n", text ? text : "");
    }
    catch (const std::string& text)
    {
        dprintf("Error: %s\n", text.c_str());
    }
    catch (...)
    {
        dprintf("Undefine error!\n");
    }
    return ExitFailed;
}
} // namespace kelvane
