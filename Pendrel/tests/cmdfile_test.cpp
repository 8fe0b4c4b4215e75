// Compiled model files: records read through checked views, texture names, and damaged files
// refused with a reason.
#include "Pendrel/Source/Modeler/ShapeObject.h"
#include "tools/demo/CmdEncoder.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Graphics;
using demo::CmdModel;
using demo::CmdNode;

namespace
{
// Offset of the image inside the file. Before it is a 56-byte header whose first word is the image
// size and whose second is the record count, as rawCmdFile writes them. The helpers below take
// offsets from the image start, which are the same numbers the records store to point at each
// other.
constexpr size_t imageStart = 56;

// Reads the native-order 32-bit word at an image offset. memcpy avoids an unaligned read. The
// caller must keep imageOffset + 4 inside the image.
uint32_t wordAt(const std::string& file, size_t imageOffset)
{
    uint32_t v;
    std::memcpy(&v, file.data() + imageStart + imageOffset, 4);
    return v;
}
// Overwrites one image word in place. The damage cases use it to corrupt a copy of a good file one
// field at a time.
void setWord(std::string& file, size_t imageOffset, uint32_t v)
{
    std::memcpy(file.data() + imageStart + imageOffset, &v, 4);
}

class CmdFileTest : public ::testing::Test
{
protected:
    // Writes the bytes and loads them; `textures` receives the names.
    bool load(const std::string& bytes, gShapeObject& shape)
    {
        // Every load reuses the name "m.cmd", so each write replaces the previous file.
        dir.write("m.cmd", bytes);
        // The list starts with one entry so a test can tell the two outcomes apart: a good load
        // appends names after "kept", and a refused load leaves the list as it was.
        textures = {"kept"};
        return shape.Load(dir / "m.cmd", "", textures);
    }
    testing_support::TempDir dir;
    std::vector<std::string> textures;
};

CmdNode meshNode(demo::CmdMesh mesh)
{
    CmdNode node;
    node.kind = CmdNode::mesh;
    node.meshData = std::move(mesh);
    return node;
}
} // namespace

TEST_F(CmdFileTest, BoxModelWithLevelsReadsBackThroughTheViews)
{
    // A 10 × 6 × 4 box in three levels with one texture. The expected header floats follow from
    // it: −5 is half the width, 6 is the height and 2 is half the depth.
    CmdModel model = demo::boxModel(10, 6, 4, 3, "brick.tga");
    model.segments.push_back({demo::Float3{0, 0, 0}, demo::Float3{0, 6, 0}});
    gShapeObject shape;
    ASSERT_TRUE(load(demo::encodeCmdFile(model), shape)) << shape.Error();
    EXPECT_EQ(shape.GetType(), 2);
    // The image must start on a 32-byte boundary, checked on the pointer's address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shape.Image()) % 32, 0u);
    EXPECT_EQ(textures, (std::vector<std::string>{"kept", "brick.tga"}));
    const float* box = shape.HeaderBlock();
    EXPECT_EQ(box[0], -5.0f);
    EXPECT_EQ(box[4], 6.0f);
    EXPECT_EQ(box[5], 2.0f);

    // The root group is the record at image offset 0. ChildOf turns a child slot into the record
    // offset it names, and KindAt and the Get views then read that record.
    const cmd::Group root = shape.GetGroup(0);
    EXPECT_EQ(root.name, "root");
    ASSERT_EQ(root.childCount, 1);
    const uint32_t lodRecord = shape.ChildOf(root, 0);
    ASSERT_EQ(shape.KindAt(lodRecord), cmd::kindLod);
    const cmd::Lod lod = shape.GetLod(lodRecord);
    ASSERT_EQ(lod.levelCount, 3);
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        // Level k switches at 100 × (k + 1), giving 100, 200 and 300.
        EXPECT_EQ(lod.distances[k], 100.0f * float(k + 1));
        const cmd::Group level = shape.GetGroup(lod.levels[k]);
        EXPECT_EQ(level.name, "level" + std::to_string(k));
        ASSERT_EQ(level.childCount, 1);
        const uint32_t meshRecord = shape.ChildOf(level, 0);
        ASSERT_EQ(shape.KindAt(meshRecord), cmd::kindMesh);
        const cmd::Mesh mesh = shape.GetMesh(meshRecord);
        // Each box level has 6 faces × 4 vertices = 24 vertices and 6 × 2 = 12 triangles.
        // primitiveKind is only compared with the number the encoder wrote.
        EXPECT_EQ(mesh.vertexCount, 24);
        EXPECT_EQ(mesh.primitiveCount, 12);
        EXPECT_EQ(mesh.primitiveKind, 3);
        // The index refers to the file's own name list, where 0 is "brick.tga". It does not refer
        // to the caller's list, which has "kept" in front.
        EXPECT_EQ(mesh.texture, 0);
        EXPECT_EQ(mesh.diffuse[0], 0.8f);
        const std::vector<float> positions = shape.Positions(mesh);
        // 24 vertices × 3 floats = 72.
        ASSERT_EQ(positions.size(), 72u);
        float top = 0;
        // Every third float from index 1 is a y, so the maximum is the box height, 6.
        for (size_t i = 1; i < positions.size(); i += 3) top = std::max(top, positions[i]);
        EXPECT_EQ(top, 6.0f);
        EXPECT_EQ(shape.Normals(mesh).size(), 72u);
        // Two floats per vertex give 48; three indices per triangle give 36.
        EXPECT_EQ(shape.TexCoords(mesh).size(), 48u);
        EXPECT_EQ(shape.Indices(mesh).size(), 36u);
    }
    ASSERT_EQ(shape.SegmentCount(), 1);
    EXPECT_EQ(shape.GetSegment(0).b[1], 6.0f);
    // Out-of-range slots throw CmdFormatError instead of reading past the arrays. With one
    // segment, index 1 is out of range, and the root has a single child.
    EXPECT_THROW(shape.GetSegment(1), CmdFormatError);
    EXPECT_THROW(shape.ChildOf(root, 1), CmdFormatError);
}

TEST_F(CmdFileTest, TransformChainsEmptyGroupsAndBareMeshes)
{
    CmdModel model;
    model.root.name = "r";
    CmdNode chain;
    chain.kind = CmdNode::transforms;
    demo::CmdTransformItem turn;
    turn.kind = cmd::rotation;
    turn.a = {0, 0, 0};
    turn.b = {0, 1, 0};
    turn.start = 0;
    turn.end = 90;
    turn.argument = 5;
    turn.reverse = 1;
    // The default-constructed first item shows that a chain keeps every item it is given, two
    // here.
    chain.items = {demo::CmdTransformItem{}, turn};
    // This node has no kind set and no children. It reads back as a group whose child count and
    // child list offset are both 0.
    CmdNode empty;
    empty.name = "empty";
    demo::CmdMesh lines;
    lines.positions = {{0, 0, 0}, {1, 0, 0}};
    // Two positions joined as one line give a primitiveCount of 1. The mesh has no normals,
    // texture coordinates or indices, so those offsets are 0 and their views return empty vectors.
    lines.primitiveKind = 2;
    model.root.children = {chain, empty, meshNode(lines)};

    gShapeObject shape;
    ASSERT_TRUE(load(demo::encodeCmdFile(model), shape)) << shape.Error();
    const cmd::Group root = shape.GetGroup(0);
    ASSERT_EQ(root.childCount, 3);
    const auto items = shape.GetTransformChain(shape.ChildOf(root, 0));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].kind, cmd::rotation);
    EXPECT_EQ(items[1].end, 90.0f);
    EXPECT_EQ(items[1].argument, 5);
    EXPECT_EQ(items[1].reverse, 1);
    const cmd::Group emptyGroup = shape.GetGroup(shape.ChildOf(root, 1));
    EXPECT_EQ(emptyGroup.childCount, 0);
    EXPECT_EQ(emptyGroup.childList, 0u);
    const cmd::Mesh mesh = shape.GetMesh(shape.ChildOf(root, 2));
    EXPECT_EQ(mesh.normals, 0u);
    EXPECT_EQ(mesh.texCoords, 0u);
    EXPECT_EQ(mesh.indices, 0u);
    EXPECT_EQ(mesh.primitiveCount, 1);
    EXPECT_TRUE(shape.Normals(mesh).empty());
    EXPECT_TRUE(shape.Indices(mesh).empty());
    // No mesh names a texture and the model lists none, so nothing is appended.
    EXPECT_EQ(textures, std::vector<std::string>{"kept"});
}

TEST_F(CmdFileTest, TextureNamesAreCutTo4096AndToTheirField)
{
    CmdModel model = demo::boxModel(1, 1, 1);
    // 5000 names are written but only the first 4096 are read, so the list ends with 1 + 4096
    // entries.
    model.textures.assign(5000, "t.tga");
    model.textures[0] = std::string(32, 'x'); // no NUL in its field
    gShapeObject shape;
    ASSERT_TRUE(load(demo::encodeCmdFile(model), shape)) << shape.Error();
    ASSERT_EQ(textures.size(), 1u + 4096u);
    // The 32-character name stops at its field's edge instead of running on into the next name,
    // "t.tga".
    EXPECT_EQ(textures[1], std::string(32, 'x'));
    EXPECT_EQ(textures[2], "t.tga");
}

TEST_F(CmdFileTest, MissingFilesAndEmptyNamesFail)
{
    gShapeObject shape;
    std::vector<std::string> names{"kept"};
    // An empty path and a missing file both fail without loading an image or touching the list.
    EXPECT_FALSE(shape.Load("", "", names));
    EXPECT_FALSE(shape.Load(dir / "none.cmd", "", names));
    EXPECT_FALSE(shape.HasImage());
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    // Unlike a failed Load, the constructor leaves the list empty even though the file is missing.
    gShapeObject constructed(dir / "none.cmd", "", names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(constructed.HasImage());
}

TEST_F(CmdFileTest, DamagedFilesAreRefusedWithAReason)
{
    // Root "root" -> group "g" (slot 0) and a level switch (slot 1); g's mesh has slot 2.
    CmdModel model = demo::boxModel(2, 2, 2, 2);
    CmdNode group;
    group.name = "g";
    group.children.push_back(meshNode(demo::boxMesh(1, 1, 1)));
    model.root.children.insert(model.root.children.begin(), group);
    const std::string good = demo::encodeCmdFile(model);
    {
        // The good file is checked once, so each refused case below fails only because of its own
        // damage.
        gShapeObject shape;
        ASSERT_TRUE(load(good, shape)) << shape.Error();
    }
    // The words at image offsets 48, 52 and 56 are table slots 0, 1 and 2. They hold the records
    // of "g", the level switch and g's mesh.
    const uint32_t groupAt = wordAt(good, 48);
    const uint32_t lodAt = wordAt(good, 52);
    const uint32_t meshAt = wordAt(good, 56);
    // The switch keeps its level count 4 bytes in and its first level's record 72 bytes in; level0
    // is that group.
    const uint32_t level0 = wordAt(good, lodAt + 72);

    struct Case
    {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* reason;
    };
    // Field offsets the cases rely on: a group keeps its child count at +36 and its child list at
    // +40. A mesh keeps colours at +20, indices at +56, vertex count at +60, primitive count at
    // +68 and primitive kind at +72. Each reason is a fragment that must appear in Error().
    // Offsets captured from good stay valid in every copy.
    const Case cases[] = {
        {"cut header", [](std::string& f) { f.resize(20); }, "header"},
        {"negative size", [](std::string& f) { std::memcpy(f.data(), "\xf0\xff\xff\xff", 4); }, "image size"},
        {"cut image", [](std::string& f) { f.resize(f.size() / 2); }, "cut short"},
        {"cut names", [](std::string& f) { f.resize(f.size() - 5); }, "names"},
        {"negative record count", [](std::string& f) { std::memcpy(f.data() + 4, "\xff\xff\xff\xff", 4); },
         "record count"},
        {"table past the image", [](std::string& f) { std::memcpy(f.data() + 4, "\x00\x00\x01\x00", 4); },
         "record table"},
        {"record past the image", [&](std::string& f) { setWord(f, 48, 0x7ffffff0); }, "outside"},
        {"child list past the table", [&](std::string& f) { setWord(f, groupAt + 36, 4); }, "child list"},
        {"child list off the entries", [&](std::string& f) { setWord(f, groupAt + 40, 50); }, "child list"},
        {"negative child count", [&](std::string& f) { setWord(f, groupAt + 36, 0xffffffff); }, "child count"},
        {"group inside itself", [&](std::string& f) { setWord(f, 56, groupAt); }, "itself"},
        {"seventeen levels", [&](std::string& f) { setWord(f, lodAt + 4, 17); }, "level count"},
        {"level that is a mesh", [&](std::string& f) { setWord(f, lodAt + 72, meshAt); }, "level"},
        {"level past the image", [&](std::string& f) { setWord(f, lodAt + 72, 0x7ffffff0); }, "outside"},
        {"index past the vertices", [&](std::string& f) { setWord(f, wordAt(f, meshAt + 56), 0x00000030); },
         "index past"},
        {"vertices past the image", [&](std::string& f) { setWord(f, meshAt + 60, 0x10000000); }, "outside"},
        {"primitives past the indices", [&](std::string& f) { setWord(f, meshAt + 68, 0x40000000); }, "outside"},
        {"unknown primitive kind", [&](std::string& f) { setWord(f, meshAt + 72, 7); }, "primitive kind"},
        {"no colours", [&](std::string& f) { setWord(f, meshAt + 20, 0); }, "colours"},
        // Its name's bytes read as a mesh without colours.
        {"root that is a mesh", [&](std::string& f) { setWord(f, 0, cmd::kindMesh); }, "root"},
        {"root that is a level switch", [&](std::string& f) { setWord(f, 0, cmd::kindLod); }, "root"},
        {"segments past the image", [&](std::string& f) {
             // The header words at 16 and 20 become the file's length, which lies past the image,
             // and 1. One segment is then asked for from beyond the image end.
             const uint32_t end = static_cast<uint32_t>(f.size());
             std::memcpy(f.data() + 16, &end, 4);
             std::memcpy(f.data() + 20, "\x01\x00\x00\x00", 4);
         }, "segment"},
        {"level group listing its own switch", [&](std::string& f) {
             // The level's only child entry now names the switch that holds the level.
             setWord(f, wordAt(f, level0 + 40), lodAt);
         }, "itself"},
    };
    // Each case damages its own copy of good. It must fail with its reason, leave no image, and
    // leave the texture list as seeded, which shows a refused file appends no names.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        c.damage(bad);
        gShapeObject shape;
        EXPECT_FALSE(load(bad, shape));
        EXPECT_NE(shape.Error().find(c.reason), std::string::npos) << shape.Error();
        EXPECT_FALSE(shape.HasImage());
        EXPECT_EQ(textures, std::vector<std::string>{"kept"});
    }
}

TEST_F(CmdFileTest, SharedChildrenThatUnfoldIntoAHugeTreeAreRefused)
{
    // A chain of 40 groups, each listing the next one twice: 2^40 nodes when walked.
    CmdModel model;
    // at points at the group being filled. It stays valid because later steps assign only the
    // children of the node it points at, never the vector that holds it.
    CmdNode* at = &model.root;
    for (int i = 0; i < 40; ++i)
    {
        CmdNode next;
        next.name = "g" + std::to_string(i);
        // Group i lists the next group and one box mesh. g39 is left without children, so the
        // encoded chain is small and loads.
        at->children = {next, meshNode(demo::boxMesh(1, 1, 1))};
        at = &at->children[0];
    }
    std::string file = demo::encodeCmdFile(model);
    {
        gShapeObject shape;
        ASSERT_TRUE(load(file, shape)) << shape.Error();
        // Rewrites each group's second child entry, the word 4 bytes into its child list, to name
        // the same group as its first entry, then recurses into that group. The recursion stops at
        // g39, whose child count is 0. The loaded shape holds its own image, so editing file here
        // does not change what it reads.
        std::function<void(uint32_t)> twin = [&](uint32_t record) {
            const cmd::Group g = shape.GetGroup(record);
            if (g.childCount != 2) return;
            const uint32_t first = shape.ChildOf(g, 0);
            setWord(file, g.childList + 4, first);
            twin(first);
        };
        twin(0);
    }
    gShapeObject shape;
    // Forty levels that each list the next group twice would unfold to 2^40 nodes. The reload must
    // be refused for size.
    EXPECT_FALSE(load(file, shape));
    EXPECT_NE(shape.Error().find("too large"), std::string::npos) << shape.Error();
}

namespace
{
// A file around a hand-made image, with no texture names.
std::string rawCmdFile(const std::string& image, int32_t records)
{
    // The header is imageStart zero bytes, with the image size at 0 and the record count at 4. The
    // four zero bytes appended after the image form the empty name section.
    std::string file(imageStart, '\0');
    const int32_t size = static_cast<int32_t>(image.size());
    std::memcpy(file.data(), &size, 4);
    std::memcpy(file.data() + 4, &records, 4);
    file += image;
    file.append(4, '\0');
    return file;
}

void putWord(std::string& image, size_t offset, uint32_t v)
{
    std::memcpy(image.data() + offset, &v, 4);
}

// Writes the three group fields these tests need: kind at 0, child count at 36 and child list at
// 40.
void putGroup(std::string& image, size_t offset, uint32_t childCount, uint32_t childList)
{
    putWord(image, offset, cmd::kindGroup);
    putWord(image, offset + 36, childCount);
    putWord(image, offset + 40, childList);
}
} // namespace

TEST_F(CmdFileTest, ManyWideGroupsAreRefusedWithoutWalkingThemAll)
{
    // The root lists `groups` distinct groups, each listing the same run of `leaves` table entries
    // that all name one record of no known kind. Every group alone is small enough; together they
    // are far too large, and a walk that only checks a group's size after its last child would
    // visit every leaf of every group.
    constexpr uint32_t groups = 1u << 16, leaves = (1u << 20) - 2;
    // Layout: the root group sits at 0, and its 65536 table entries start at groupSize. The
    // 1048574 shared leaf entries follow directly, then the groups, then the leaf record. The leaf
    // entries belong to the record table, so the record count is groups + leaves.
    const uint32_t table = cmd::groupSize, leafList = table + groups * 4;
    const uint32_t groupsAt = leafList + leaves * 4, leafAt = groupsAt + groups * cmd::groupSize;
    std::string image(leafAt + 4, '\0');
    putGroup(image, 0, groups, table);
    for (uint32_t g = 0; g < groups; ++g)
    {
        // Table entry g names group g, and every group lists the same leaf run. A full walk would
        // therefore visit 65536 × 1048574 leaves, about 2^36.
        putWord(image, table + g * 4, groupsAt + g * cmd::groupSize);
        putGroup(image, groupsAt + g * cmd::groupSize, leaves, leafList);
    }
    for (uint32_t l = 0; l < leaves; ++l) putWord(image, leafList + l * 4, leafAt);
    putWord(image, leafAt, 99);
    gShapeObject shape;
    EXPECT_FALSE(load(rawCmdFile(image, int32_t(groups + leaves)), shape));
    EXPECT_NE(shape.Error().find("too large"), std::string::npos) << shape.Error();
}

TEST_F(CmdFileTest, RecordsNamedByManyEntriesAreCheckedOnce)
{
    // Every table entry names the same mesh or transform chain, whose arrays are large: checking
    // the record again for each entry would take entries x array length steps.
    constexpr uint32_t entries = 1u << 20, length = 1u << 18;
    // The table of 2^20 entries follows the root group. The shared record follows the table, and
    // its data starts one mesh record later.
    const uint32_t table = cmd::groupSize, recordAt = table + entries * 4;
    const uint32_t dataAt = recordAt + cmd::meshSize;
    struct Case
    {
        const char* name;
        uint32_t dataBytes;
        std::function<void(std::string&)> fill;
    };
    const Case cases[] = {
        {"mesh of points", cmd::colorBlockSize + 12 + length * 2,
         [&](std::string& image) {
             putWord(image, recordAt, cmd::kindMesh);
             putWord(image, recordAt + 20, dataAt);                              // colours
             putWord(image, recordAt + 40, dataAt + cmd::colorBlockSize);        // one position
             putWord(image, recordAt + 56, dataAt + cmd::colorBlockSize + 12);   // indices, all 0
             // One vertex and 2^18 primitives of kind 1. The data size above gives them 2^18
             // two-byte indices, all 0, so each index names the single vertex.
             putWord(image, recordAt + 60, 1);
             putWord(image, recordAt + 68, length);
             putWord(image, recordAt + 72, 1);
         }},
        {"transform chain", length * cmd::transformItemSize,
         [&](std::string& image) {
             putWord(image, recordAt, cmd::kindTransformChain);
             // The chain's item array offset sits at +4 and its item count, 2^18, at +8.
             putWord(image, recordAt + 4, dataAt);
             putWord(image, recordAt + 8, length);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The image ends exactly where the data does and is zero-filled, so every field not
        // written reads 0.
        std::string image(dataAt + c.dataBytes, '\0');
        // The root lists no children, so the shared record is reached only through the table's
        // 2^20 entries.
        putGroup(image, 0, 0, 0);
        for (uint32_t e = 0; e < entries; ++e) putWord(image, table + e * 4, recordAt);
        c.fill(image);
        gShapeObject shape;
        // The file is valid and must load. Checking the record once per entry would instead cost
        // 2^20 × 2^18 = 2^38 steps.
        EXPECT_TRUE(load(rawCmdFile(image, int32_t(entries)), shape)) << shape.Error();
    }
}
