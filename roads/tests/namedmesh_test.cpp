// Road map images: named collections of mesh parts merged by material, written, read back and
// checked; junction meshes of copied turn tables stored the same way.
#include "roads/include/CrossTurnImage.h"
#include "roads/include/NamedMeshImage.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// A strip of n quads in a memory arena, split into two parts of two materials, or one.
struct Meshes
{
    // Arena opened below with an empty path and 1 MiB, holding the geometries, materials and parts
    // that the tests link to.
    misc::ImageArena arena{4};
    std::vector<const SquarePart*> twoMaterials, oneMaterial;

    Meshes()
    {
        arena.open("", 1 << 20);
        for (int copy = 0; copy < 2; ++copy)
        {
            auto* g = new (arena) SquareGeometry();
            std::vector<Vector3> v;
            std::vector<IndexTriangle> t;
            // Five vertex pairs along x at z 0 and 10, shifted by 1 in the second copy: 10
            // vertices per geometry.
            for (int i = 0; i <= 4; ++i)
            {
                v.emplace_back(10.0f * i + copy, 0.0f, 0.0f);
                v.emplace_back(10.0f * i + copy, 0.0f, 10.0f);
            }
            // Two triangles per quad: quad i uses vertices 2i to 2i+3, so quad 3 gives (6,7,8) and
            // (8,7,9), 8 triangles in all.
            for (int16_t i = 0; i < 4; ++i)
            {
                t.emplace_back(int16_t(2 * i), int16_t(2 * i + 1), int16_t(2 * i + 2));
                t.emplace_back(int16_t(2 * i + 2), int16_t(2 * i + 1), int16_t(2 * i + 3));
            }
            g->setVertices(v.data(), static_cast<int>(v.size()), &arena);
            g->setTriangles(t.data(), static_cast<int>(t.size()), &arena);
            // New materials are made for each copy, so the two copies' "asphalt" materials are
            // separate objects that share a name.
            auto* asphalt = new (arena) SurfaceMaterial("asphalt", "Road");
            auto* kerb = new (arena) SurfaceMaterial("kerb", "Road");
            if (copy == 0)
            {
                // The third constructor argument is the triangle count that the tests read back: 4
                // + 4 here, 8 for the single part.
                twoMaterials.push_back(new (arena) SquarePart(g, 0, 0, 4, 6, asphalt));
                twoMaterials.push_back(new (arena) SquarePart(g, 4, 4, 4, 6, kerb));
            }
            else
            {
                oneMaterial.push_back(new (arena) SquarePart(g, 0, 0, 8, 10, asphalt));
            }
        }
    }
};

// Collects the parts' material names into a set, so order and repeats do not matter; every part
// passed in must have a material.
std::set<std::string> materialNames(const misc::RelArray<SquarePart>& parts)
{
    std::set<std::string> names;
    for (const SquarePart& p : parts) names.insert(p.material->name);
    return names;
}
} // namespace

TEST(NamedMeshImages, BuiltWrittenAndFound)
{
    testing_support::TempDir dir;
    Meshes meshes;
    const std::string path = dir / "map.lm";
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 22);
        // Three entries in build order: two parts of different materials, no parts, and one part.
        NamedMeshImage::build({{"Junction", meshes.twoMaterials}, {"empty", {}}, {"single", meshes.oneMaterial}}, arena);
        arena.writeFile();
    }
    misc::MappedFile file;
    const NamedMeshImage* image = openNamedMeshImage(path.c_str(), file);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->count(), 3);
    const misc::RelArray<SquarePart>* junction = image->findParts("Junction");
    ASSERT_NE(junction, nullptr);
    // Lookup is case-sensitive and needs the whole name.
    EXPECT_EQ(image->findParts("junction"), nullptr);
    EXPECT_EQ(image->findParts("Junction2"), nullptr);
    ASSERT_EQ(junction->size(), 2);
    EXPECT_EQ(materialNames(*junction), (std::set<std::string>{"asphalt", "kerb"}));
    int32_t triangles = 0;
    for (const SquarePart& p : *junction)
    {
        triangles += p.triangleCount;
        // Every link stays inside the written image.
        const auto* base = static_cast<const unsigned char*>(file.data());
        const auto* g = reinterpret_cast<const unsigned char*>(p.geometry.get());
        // The geometry link must resolve into the mapped file, not back into the Meshes arena it
        // was built from.
        EXPECT_TRUE(g >= base && g < base + file.size());
    }
    EXPECT_EQ(triangles, 8);
    // Index 1 is the "empty" entry: present, with zero parts; index 3 is past the three entries
    // and gives null.
    ASSERT_NE(image->partsAt(1), nullptr);
    EXPECT_EQ(image->partsAt(1)->size(), 0);
    EXPECT_EQ(image->findParts("single")->size(), 1);
    EXPECT_EQ(image->partsAt(3), nullptr);

    const std::string bytes = dir.read("map.lm");
    // A file cut to 4111 bytes or cut by its last 40 bytes makes the reader throw, while a changed
    // byte 4 makes it return null, so a damaged file and a foreign one are told apart.
    dir.write("short.lm", bytes.substr(0, 4111));
    misc::MappedFile shortFile;
    EXPECT_THROW(openNamedMeshImage((dir / "short.lm").c_str(), shortFile), misc::error);
    dir.write("cut.lm", bytes.substr(0, bytes.size() - 40));
    misc::MappedFile cutFile;
    EXPECT_THROW(openNamedMeshImage((dir / "cut.lm").c_str(), cutFile), misc::error);
    std::string foreign = bytes;
    foreign[4] = 1;
    dir.write("foreign.lm", foreign);
    misc::MappedFile foreignFile;
    EXPECT_EQ(openNamedMeshImage((dir / "foreign.lm").c_str(), foreignFile), nullptr);
}

TEST(NamedMeshImages, CopiedTurnTablesKeepTheirJunctionMeshes)
{
    testing_support::TempDir dir;
    Meshes meshes;
    // A table whose mesh parts live in its own arena, as a "crt " file holds them.
    misc::ImageArena source(4);
    source.open("", 1 << 22);
    // One unnamed entry built in the source arena; partsAt(0) gives the parts array that the table
    // links to.
    const NamedMeshImage* map = NamedMeshImage::build({{"", meshes.twoMaterials}}, source);
    auto* table = new (source) CrossroadTurnTable();
    std::strcpy(table->name, "cross");
    table->meshParts = const_cast<JunctionMeshParts*>(map->partsAt(0));

    const std::string path = dir / "copy.crt";
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 22);
        auto* image = new (arena) CrossTurnImage();
        auto* copy = new (arena) CrossroadTurnTable();
        // copyFrom takes the destination arena; the read-back checks below show the two mesh parts
        // and both materials reached the written file.
        copy->copyFrom(*table, arena);
        image->setTables({copy}, arena);
        arena.writeFile();
    }
    misc::MappedFile file;
    const CrossTurnImage* image = openCrossTurnImage(path.c_str(), file);
    ASSERT_NE(image, nullptr);
    const CrossroadTurnTable& copy = *image->tables[0];
    ASSERT_NE(copy.meshParts.get(), nullptr);
    EXPECT_EQ(copy.meshParts->size(), 2);
    EXPECT_EQ(materialNames(*copy.meshParts), (std::set<std::string>{"asphalt", "kerb"}));
}

// A part may have no material, as the landscape's parts may: it is merged apart from the others and
// read back with a null material.
TEST(NamedMeshImages, PartsWithoutMaterialAreKept)
{
    testing_support::TempDir dir;
    Meshes meshes;
    const SquarePart& asphalt = *meshes.twoMaterials[0];
    // Shares asphalt's geometry but has 3 triangles and no material; it lives in the Meshes arena
    // like the rest.
    const SquarePart* bare = new (meshes.arena) SquarePart(asphalt.geometry.get(), 0, 0, 3, 5, nullptr);
    const std::string path = dir / "bare.lm";
    {
        misc::ImageArena arena(4);
        arena.open(path.c_str(), 1 << 22);
        // "mixed" holds the 4-triangle kerb part and the bare 3-triangle part: 7 triangles,
        // exactly one with a material.
        NamedMeshImage::build({{"mixed", {meshes.twoMaterials[1], bare}}, {"bare", {bare}}}, arena);
        arena.writeFile();
    }
    misc::MappedFile file;
    const NamedMeshImage* image = openNamedMeshImage(path.c_str(), file);
    ASSERT_NE(image, nullptr);
    const misc::RelArray<SquarePart>* onlyBare = image->findParts("bare");
    ASSERT_NE(onlyBare, nullptr);
    ASSERT_EQ(onlyBare->size(), 1);
    EXPECT_EQ((*onlyBare)[0].material.get(), nullptr);
    EXPECT_EQ((*onlyBare)[0].triangleCount, 3);
    const misc::RelArray<SquarePart>* mixed = image->findParts("mixed");
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->size(), 2);
    int withMaterial = 0, triangles = 0;
    for (const SquarePart& p : *mixed)
    {
        triangles += p.triangleCount;
        if (p.material) withMaterial += std::strcmp(p.material->name, "kerb") == 0;
    }
    EXPECT_EQ(withMaterial, 1);
    EXPECT_EQ(triangles, 7);
}

// Many entries naming one large part block: the check's visits grow with the square of the file's
// size, so the reader refuses the file rather than walk them.
TEST(NamedMeshImages, ManyEntriesNamingOnePartBlockAreRefused)
{
    // Layout written by hand with self-relative links (value stored = target minus the link's own
    // offset): 400 entries of 132 bytes from 4112, each with its link at +128; the block at 56912
    // holds a count and a link; 512 parts of 68 bytes from 61016; one 72-byte geometry at 95832;
    // the file is 95904 bytes.
    constexpr int32_t entries = 400, parts = 512;
    constexpr int32_t entriesAt = 4112, blockAt = entriesAt + 132 * entries, partsAt = blockAt + 4104;
    constexpr int32_t geometryAt = partsAt + 68 * parts;
    std::string bytes(static_cast<size_t>(geometryAt + 72), '\0');
    auto put = [&bytes](int32_t offset, int32_t v) { std::memcpy(&bytes[static_cast<size_t>(offset)], &v, 4); };
    std::memcpy(&bytes[0], "lm  ", 4);
    put(8, entries);
    // The entry array's link sits at offset 12, so it stores 4112 - 12 = 4100.
    put(12, entriesAt - 12);
    // Every entry links to the same block, so checking each entry's parts in turn would make 400 ×
    // 512 = 204800 part visits.
    for (int32_t i = 0; i < entries; ++i) put(entriesAt + 132 * i + 128, blockAt - (entriesAt + 132 * i + 128));
    put(blockAt, parts);
    put(blockAt + 4, partsAt - (blockAt + 4));
    for (int32_t k = 0; k < parts; ++k) put(partsAt + 68 * k, geometryAt - (partsAt + 68 * k));
    testing_support::TempDir dir;
    const std::string path = dir / "shared.lm";
    dir.write("shared.lm", bytes);
    misc::MappedFile file;
    try
    {
        openNamedMeshImage(path.c_str(), file);
        // Reached only if the open did not throw.
        ADD_FAILURE() << "accepted";
    }
    catch (const misc::error& e)
    {
        EXPECT_NE(std::string(e.message()).find("bad shared records"), std::string::npos) << e.message();
    }
}
