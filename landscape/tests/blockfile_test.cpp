// Block files: entries of equal key and level merged, meshes regrouped by format and parts by
// material, the file read back and checked, lookups by key and by name, and the type index.
#include "landscape/include/lBlockFile.h"
#include "landscape/include/lGrid.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// A part of a mesh: its triangle range and material.
struct PartSpec
{
    // The triangle range first..first+count of the mesh; entry gives the mesh enough quads (two
    // triangles each) to hold the furthest range of any part.
    int first;
    int count;
    const char* material;
    const char* type;
};

// Input entries in a memory arena, each mesh a strip of quads 10 units wide.
class Inputs
{
public:
    // The arena is memory-only (empty path) with 16 MiB, and is opened before any entry places
    // records in it.
    Inputs() { arena_.open("", 16 << 20); }

    // Each mesh pair is (withNormals, parts). Every part covers the mesh's whole vertex range and
    // gets its own new material, so two parts naming the same material still give the build two
    // material records to fold.
    const SurfaceBlockEntry* entry(SquareKey key, int32_t level, const std::vector<std::pair<bool, std::vector<PartSpec>>>& meshes)
    {
        auto* e = new (arena_) SurfaceBlockEntry();
        e->key = key;
        e->level = level;
        e->meshes.create(static_cast<int32_t>(meshes.size()), arena_);
        for (size_t m = 0; m < meshes.size(); ++m)
        {
            const auto& [withNormals, parts] = meshes[m];
            lBlockGeometry& mesh = e->meshes[static_cast<int32_t>(m)];
            int quads = 0;
            // Quads are the rounded-up half of the furthest triangle end: parts {0,4} and {4,4}
            // end at 8, so (8 + 1) / 2 = 4 quads; a lone {0,6} gives 3 quads, 6 triangles.
            for (const PartSpec& p : parts) quads = std::max(quads, (p.first + p.count + 1) / 2);
            std::vector<Vector3> v;
            std::vector<IndexTriangle> t;
            // Vertex 2i lies at (10i, 0, 0) and 2i+1 at (10i, 0, 10), so the strip runs along x
            // from 0 to 10 times quads and along z from 0 to 10.
            for (int i = 0; i <= quads; ++i)
            {
                v.emplace_back(10.0f * i, 0.0f, 0.0f);
                v.emplace_back(10.0f * i, 0.0f, 10.0f);
            }
            // Quad i is split along its diagonal into triangles 2i and 2i+1; indices are 16-bit,
            // so a strip stays under 32768 vertices.
            for (int i = 0; i < quads; ++i)
            {
                t.emplace_back(int16_t(2 * i), int16_t(2 * i + 1), int16_t(2 * i + 2));
                t.emplace_back(int16_t(2 * i + 2), int16_t(2 * i + 1), int16_t(2 * i + 3));
            }
            mesh.geometry.setVertices(v.data(), static_cast<int>(v.size()), &arena_);
            mesh.geometry.setTriangles(t.data(), static_cast<int>(t.size()), &arena_);
            // Normals change the mesh's vertex format, which the build uses to put meshes in
            // separate groups.
            if (withNormals)
            {
                std::vector<Vector3> n(v.size(), Vector3(0, 1, 0));
                mesh.geometry.setNormals(n.data(), static_cast<int>(n.size()), &arena_);
            }
            mesh.parts.create(static_cast<int32_t>(parts.size()), arena_);
            for (size_t k = 0; k < parts.size(); ++k)
            {
                auto* material = new (arena_) SurfaceMaterial(parts[k].material, parts[k].type);
                SquarePart& p = mesh.parts[static_cast<int32_t>(k)];
                p.geometry = &mesh.geometry;
                p.material = material;
                p.firstTriangle = parts[k].first;
                p.triangleCount = parts[k].count;
                p.firstVertex = 0;
                p.vertexCount = static_cast<int32_t>(v.size());
            }
        }
        return e;
    }

private:
    misc::ImageArena arena_{4};
};

// The build arena lives in its own block, so it is written and gone before the file is mapped
// back; a build error is reported as a test failure and rethrown, ending the calling test.
const lBlockFile* writeAndOpen(const std::string& path, const std::vector<const SurfaceBlockEntry*>& input,
                               misc::MappedFile& file)
{
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 16 << 20);
        auto* root = new (arena) lBlockFile();
        try
        {
            root->build(input, arena);
        }
        catch (const misc::error& e)
        {
            ADD_FAILURE() << e.message();
            throw;
        }
        arena.writeFile();
    }
    return openBlockFile(path.c_str(), file);
}
} // namespace

TEST(BlockFile, NamesCarryKeyAndLevel)
{
    SurfaceBlockEntry e;
    // The name is x, z and level joined by underscores, each signed.
    blockName(e, SquareKey(12, -3), 1);
    EXPECT_STREQ(e.name, "12_-3_1");
    EXPECT_EQ(e.level.get(), 1);
    // The extremes of the 16-bit key and the 32-bit level; the level is written as -2147483647 - 1
    // because the literal 2147483648 does not fit an int.
    blockName(e, SquareKey(-32768, -32768), -2147483647 - 1);
    EXPECT_STREQ(e.name, "-32768_-32768_-2147483648");
}

TEST(BlockFile, EntriesMergedFoundAndChecked)
{
    testing_support::TempDir dir;
    Inputs in;
    // Two entries share key (5,7) at level 0 and are merged; (3,9) has no meshes but still yields
    // an entry.
    const std::vector<const SurfaceBlockEntry*> input = {
        in.entry(SquareKey(5, 7), 0, {{false, {{0, 4, "asphalt", "Road"}, {4, 4, "grass", "Land"}}}}),
        in.entry(SquareKey(-2, 3), 1, {{false, {{0, 2, "grass", "Land"}}}}),
        in.entry(SquareKey(5, 7), 0, {{false, {{0, 6, "Asphalt", "Road"}}}, {true, {{0, 2, "grass", "Land"}}}}),
        in.entry(SquareKey(3, 9), 0, {}),
    };
    misc::MappedFile file;
    const lBlockFile* root = writeAndOpen(dir / "blocks.bin", input, file);
    ASSERT_NE(root, nullptr);
    // Four inputs give three entries, the two (5,7) entries becoming one.
    ASSERT_EQ(root->entries.size(), 3);
    // Level first, then x, then z.
    EXPECT_STREQ(root->entries[0].name, "3_9_0");
    EXPECT_STREQ(root->entries[1].name, "5_7_0");
    EXPECT_STREQ(root->entries[2].name, "-2_3_1");
    // Materials once each, whatever the case of their names.
    EXPECT_EQ(root->materials.size(), 2);

    const SurfaceBlockEntry* merged = root->findByKey(SquareKey(5, 7), 0);
    ASSERT_EQ(merged, &root->entries[1]);
    // The meshes without normals of both (5,7) entries share one format; the mesh with normals
    // makes the second.
    ASSERT_EQ(merged->meshes.size(), 2);   // two vertex formats
    const lBlockGeometry& plain = merged->meshes[0];
    EXPECT_EQ(plain.geometry.normals.size(), 0);
    // Asphalt gets 4 + 6 = 10 triangles and grass 4; the sum is checked below.
    ASSERT_EQ(plain.parts.size(), 2);      // asphalt and grass
    // The first entry's strip gives 8 triangles, the second's plain strip 6: 14 in the merged
    // mesh.
    EXPECT_EQ(plain.geometry.triangles.size(), 14);
    int32_t triangles = 0;
    for (const SquarePart& p : plain.parts)
    {
        triangles += p.triangleCount;
        EXPECT_EQ(p.geometry.get(), &plain.geometry);
        // Materials now point into the file's own table, not into the input arena.
        EXPECT_TRUE(p.material.get() >= root->materials.begin() && p.material.get() < root->materials.end());
    }
    EXPECT_EQ(triangles, 14);
    EXPECT_EQ(merged->meshes[1].geometry.normals.size(), merged->meshes[1].geometry.vertices.size());

    // The same key at another level is not found.
    EXPECT_EQ(root->findByKey(SquareKey(5, 7), 1), nullptr);
    EXPECT_EQ(root->findByKey(SquareKey(-2, 3), 1), &root->entries[2]);
    EXPECT_EQ(root->findByName("5_7_0"), merged);
    EXPECT_EQ(root->findByName("-2_3_1"), &root->entries[2]);
    EXPECT_EQ(root->findByName("9_9_9"), nullptr);

    // Two truncations the reader must reject with an error: 27 bytes, less than the root, and half
    // the file.
    const std::string bytes = dir.read("blocks.bin");
    struct Case
    {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"shorter than the root", bytes.substr(0, 27)},
        {"cut short", bytes.substr(0, bytes.size() / 2)},
    };
    for (const Case& c : damaged)
    {
        SCOPED_TRACE(c.name);
        dir.write("bad.bin", c.bytes);
        misc::MappedFile bad;
        EXPECT_THROW(openBlockFile((dir / "bad.bin").c_str(), bad), misc::error);
    }
    std::string other = bytes;
    // Changing the first byte of the version field makes the file foreign, which, like a missing
    // file, gives null rather than an error.
    other[0] = 3;
    dir.write("other.bin", other);
    misc::MappedFile foreign;
    EXPECT_EQ(openBlockFile((dir / "other.bin").c_str(), foreign), nullptr);
    EXPECT_EQ(openBlockFile((dir / "missing.bin").c_str(), foreign), nullptr);
}

TEST(BlockFile, NameLookupFindsEveryEntry)
{
    testing_support::TempDir dir;
    Inputs in;
    misc::MappedFile file;
    // Two entries without meshes, both kept and found by name.
    const lBlockFile* root = writeAndOpen(dir / "b.bin", {in.entry(SquareKey(1, 2), 0, {}), in.entry(SquareKey(1, 3), 0, {})}, file);
    ASSERT_NE(root, nullptr);
    // Names are digits, so the letter case that matters is in what is asked.
    EXPECT_NE(root->findByName("1_2_0"), nullptr);
    EXPECT_NE(root->findByName("1_3_0"), nullptr);
    EXPECT_EQ(root->findByName("1_4_0"), nullptr);
}

TEST(BlockFile, TypeIndexFoldsAdjacentPartsIntoSpans)
{
    testing_support::TempDir dir;
    Inputs in;
    const std::vector<const SurfaceBlockEntry*> input = {
        in.entry(SquareKey(4, 4), 0,
                 {{false, {{0, 10, "a_road", "Road"}, {10, 10, "b_road", "Road"}, {20, 4, "grass", "Land"}}},
                  {true, {{0, 2, "c_road", "Road"}}}}),
    };
    misc::MappedFile file;
    const lBlockFile* root = writeAndOpen(dir / "types.bin", input, file);
    ASSERT_NE(root, nullptr);
    const int32_t road = surfaceTypeId("Road"), land = surfaceTypeId("Land");
    const int32_t ids[] = {road};
    lBlockTypeIndex index;
    // Only the road type is asked for, so no land spans are built.
    EXPECT_EQ(index.build(SquareKey(4, 4), {root}, ids, 1), 0);
    const std::vector<lBlockTypeIndex::Span>* spans = index.spans(road);
    ASSERT_NE(spans, nullptr);
    // a_road (0..9) and b_road (10..19) are adjacent in the plain mesh and fold into one span of
    // 20; c_road lies in the mesh with normals, so it stays a separate span.
    ASSERT_EQ(spans->size(), 2u);
    EXPECT_EQ((*spans)[0].firstTriangle, 0);
    EXPECT_EQ((*spans)[0].triangleCount, 20);
    EXPECT_EQ((*spans)[1].triangleCount, 2);
    EXPECT_NE((*spans)[0].mesh, (*spans)[1].mesh);
    EXPECT_EQ(index.spans(land), nullptr);

    // Road triangles 0..19 cover x 0 to 100, z 0 to 10: x 100 is the edge shared with grass, x 115
    // lies in grass quad 11, and z 25 lies off the strip.
    EXPECT_TRUE(index.contains(road, Vector3(15, 0, 5)));
    EXPECT_TRUE(index.contains(road, Vector3(100, 0, 10)));   // on the border
    EXPECT_FALSE(index.contains(road, Vector3(115, 0, 5)));   // grass
    EXPECT_FALSE(index.contains(land, Vector3(115, 0, 5)));   // not indexed
    EXPECT_FALSE(index.contains(road, Vector3(15, 0, 25)));
}

TEST(BlockFile, TriangleAndLineMeshesOfOneKeyAreNotMixed)
{
    // A mesh with triangles and a line list shares its mesh key with a mesh of lines alone; the
    // merge must not read one's ranges as the other's kind of element, whichever comes last.
    misc::ImageArena arena(4);
    arena.open("", 1 << 20);
    const Vector3 v[4] = {Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(10, 0, 10), Vector3(0, 0, 10)};
    const IndexTriangle t[2] = {IndexTriangle(0, 1, 2), IndexTriangle(0, 2, 3)};
    const IndexEdge e[1] = {IndexEdge(0, 1)};
    auto* material = new (arena) SurfaceMaterial("grass", "Land");
    // Both entries share key (1,1) and the default level, so the build merges them; the lines-only
    // part counts 1, the number of its segments.
    auto entry = [&](bool triangles) {
        auto* out = new (arena) SurfaceBlockEntry();
        out->key = SquareKey(1, 1);
        out->meshes.create(1, arena);
        lBlockGeometry& mesh = out->meshes[0];
        mesh.geometry.setVertices(v, 4, &arena);
        if (triangles) mesh.geometry.setTriangles(t, 2, &arena);
        mesh.geometry.setSegments(e, 1, &arena);
        mesh.parts.create(1, arena);
        SquarePart& p = mesh.parts[0];
        p.geometry = &mesh.geometry;
        p.material = material;
        p.triangleCount = triangles ? 2 : 1;
        p.vertexCount = 4;
        return static_cast<const SurfaceBlockEntry*>(out);
    };
    const SurfaceBlockEntry* both = entry(true);
    const SurfaceBlockEntry* lines = entry(false);
    // Both orders are run, since the error must arise whichever entry is merged last.
    for (const auto& input : {std::vector<const SurfaceBlockEntry*>{both, lines}, std::vector<const SurfaceBlockEntry*>{lines, both}})
    {
        SCOPED_TRACE(input[0] == both ? "triangles first" : "lines first");
        misc::ImageArena out(4);
        out.open("", 1 << 20);
        auto* root = new (out) lBlockFile();
        EXPECT_THROW(root->build(input, out), misc::error);
    }
}

// Many entries naming one large mesh array: their visits grow with the square of the file's size,
// so the reader refuses the file rather than walk them.
TEST(BlockFile, ManyEntriesNamingOneMeshArrayAreDamaged)
{
    // Entries are 52-byte records from offset 32; the mesh array follows them with its count in
    // the 4 bytes before it, 80 bytes per mesh; every byte not put stays zero.
    constexpr int32_t entries = 400, meshes = 512, entriesAt = 32, meshesAt = entriesAt + 52 * entries + 4;
    std::string bytes(static_cast<size_t>(meshesAt + 80 * meshes), '\0');
    auto put = [&bytes](int32_t offset, int32_t v) { std::memcpy(&bytes[static_cast<size_t>(offset)], &v, 4); };
    put(0, lBlockFile::kVersion);
    put(4, entries);
    // Relative offsets are written as target minus the field's own offset, so this one leads to
    // entriesAt.
    put(8, entriesAt - 8);
    put(entriesAt - 4, entries);
    put(meshesAt - 4, meshes);
    for (int32_t i = 0; i < entries; ++i)
    {
        const int32_t r = entriesAt + 52 * i;
        // Every entry names the same 512-mesh array, so the 400 entries ask for 204800 mesh visits
        // in a file of 61796 bytes.
        put(r + 44, meshes);
        put(r + 48, meshesAt - (r + 48));
    }
    testing_support::TempDir dir;
    dir.write("shared.blk", bytes);
    misc::MappedFile file;
    // A try block rather than EXPECT_THROW, so the message can be checked; reaching the next line
    // means the file was accepted.
    try
    {
        openBlockFile((dir / "shared.blk").c_str(), file);
        ADD_FAILURE() << "accepted";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::string(e.message()).find("bad shared records"), std::string::npos) << e.message();
    }
}
