// The demo tree's files, written through the platform's atomic writer.
#include "tools/demo/DemoTree.h"

#include "platform/win32/paths.h"
#include "tools/demo/CmdEncoder.h"

#include <algorithm>
#include <filesystem>

namespace demo
{
namespace
{
// A failure to create the directories is ignored; the result is that of the atomic write alone.
bool put(const std::string& root, const std::string& name, const std::string& bytes)
{
    std::filesystem::path path = std::filesystem::path(root) / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return platform::writeFileAtomic(path.string(), bytes.data(), bytes.size());
}

std::string configText(const TreeOptions& o)
{
    // Backslashes in the paths are doubled inside the quoted strings, and the loop below does the
    // same for each file, so Input\region.scn is written as Input\\region.scn.
    std::string text = "// Demo region: the scene built from the \"ToDo\" files.\n";
    text += "result = \"" + o.result + "\";\n";
    if (o.withLand) text += "landfile2 = \"Vudur\\\\Terrain\\\\demo.sqr\";\n";
    if (!o.models.empty()) text += "ModelPaths = {\"Vudur\\\\Models\\\\\"};\n";
    text += "DisplayMode\n{\n    resolution = {300, 300};\n    showwindow = false;\n}\n";
    text += "ToDo\n{\n";
    for (const auto& [name, file] : o.todo)
    {
        std::string escaped;
        for (char c : file) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        text += "    " + name + " = \"" + escaped + "\";\n";
    }
    text += "}\n";
    return text;
}

std::string shapeTableText(const TreeOptions& o)
{
    std::string text = "StructureTable\n{\n    default { life = 100; }\n";
    for (const std::string& shape : o.shapes)
    {
        text += "    " + shape + " { ";
        // Shapes listed as modelless get no file key, such as the default tree's sign.
        if (std::find(o.modelless.begin(), o.modelless.end(), shape) == o.modelless.end())
            text += "file = \"" + shape + ".cmd\"; ";
        text += "name = \"" + shape + "\"; ";
        if (auto keys = o.shapeKeys.find(shape); keys != o.shapeKeys.end()) text += keys->second + " ";
        text += "}\n";
    }
    text += "}\n";
    return text;
}
} // namespace

TreeOptions defaultTree()
{
    TreeOptions o;
    SceneSquare a;
    a.x = 10;
    a.z = 16;
    a.groups.push_back({"house", {placeAt(120, 0, 150), placeAt(160, 0, 150), placeAt(200, 0, 150)}});
    a.groups.push_back({"tower", {placeAt(140, 0, 260)}});
    SceneSquare b;
    b.x = 11;
    b.z = 16;
    b.groups.push_back({"house", {placeAt(10120, 0, 150)}});
    o.scene = {a, b};
    o.roads.name = "Road-demo.rnf";
    o.roads.items = {{"bridge", placeAt(50, 0, 0)}, {"sign", placeAt(0, 0, 10)}, {"sign", placeAt(100, 0, 10)}};
    o.todo = {{"scene", "Input\\region.scn"}, {"road", "Input\\roads.rnf"}};
    // The terrain lies at 10: the tower's base is 10 below it, the bridge's 15 above it.
    o.roads.items[0].placement[10] = 25.0f;
    o.modelless = {"sign"};
    o.shapeKeys["house"] = "drawonmap = true; username = \"house\"; vis = 1.5; positioning = \"ONLYHEIGTH\";";
    o.shapeKeys["tower"] = "drawonmap = true; username = \"tower\"; vis = 3.0; positioning = \"NO\";";
    o.shapeKeys["bridge"] = "drawonmap = true; username = \"bridge\"; vis = 1.5; positioning = \"NO\";";
    o.models["house"] = {20, 8, 10};
    o.models["tower"] = {8, 30, 8};
    o.models["bridge"] = {60, 5, 12};
    return o;
}

bool writeTree(const std::string& root, const TreeOptions& o)
{
    // Each put comes before && ok so every file is still written after an earlier failure.
    bool ok = put(root, o.configName, crlf(configText(o)));
    ok = put(root, "Vudur/objects.sht", crlf(shapeTableText(o))) && ok;
    // The persistor lists the common library reads at start; empty lists register nothing.
    ok = put(root, "Config/Persistors.cfg", crlf("// persistors\n")) && ok;
    ok = put(root, "Config/Localizer.cfg", crlf("// localized persistors\n")) && ok;
    ok = put(root, "Input/region.scn", encodeSceneFile(o.scene)) && ok;
    ok = put(root, "Input/roads.rnf", encodeRoadNetworkFile(o.roads)) && ok;
    for (const auto& [shape, size] : o.models)
    {
        // Untextured: the demo tree ships no textures.
        CmdModel model = boxModel(size[0], size[1], size[2]);
        // With the default of one level the box mesh is the root's first child, so setting its
        // texture to -1 matches the cleared texture list.
        model.textures.clear();
        model.root.children[0].meshData.texture = -1;
        ok = put(root, "Vudur/Models/" + shape + ".cmd", encodeCmdFile(model)) && ok;
    }
    std::error_code ec;
    // These directories are made with errors ignored, and do not change the result.
    std::filesystem::create_directories(std::filesystem::path(root) / "Temp", ec);
    std::filesystem::create_directories(std::filesystem::path(root) / "Vudur/Terrain/Scenes", ec);
    // The terrain squares 9..12 by 15..17 cover the scene's squares (10, 16) and (11, 16), flat at
    // height 10.
    if (o.withLand && !writeTerrain((std::filesystem::path(root) / "Vudur/Terrain/demo.sqr").string(), 9, 12, 15, 17, 10.0f))
        ok = false;
    return ok;
}
} // namespace demo
