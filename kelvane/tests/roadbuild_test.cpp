// Road-network files placed directly: scene items, railway switches and poles; the road image and
// the surface pieces built from a file; the ETL loader and the road-file check.
#include "KelvaneTestSupport.h"

#include "kelvane/Source/EtlLoader.h"
#include "kelvane/Source/RoadMeshes.h"
#include "kelvane/Source/RoadnetworkFile.h"
#include "landscape/include/lGrid.h"
#include "roads/include/RoadNetImage.h"
#include "tools/demo/Encoders.h"
#include "tools/testing/HeldRead.h"
#include "tools/testing/TempDir.h"
#include "world/Source/Storages/ObjectLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <string>

using kelvane::RoadnetworkFile;
using testing_support::TempDir;

namespace
{
// Records what is created, where.
class RecordingManager : public kelvanetest::FakeObjectManager
{
public:
    // Passes the call to the fake and records the name and placement only when an object comes
    // back, so names the fake refuses never appear in created.
    lLandObject* createObject(const char* name, const Position& placement, int32_t type, int32_t extra) override
    {
        lLandObject* o = FakeObjectManager::createObject(name, placement, type, extra);
        if (o) created.push_back({name, placement});
        return o;
    }
    struct Created
    {
        std::string name;
        Position placement;
    };
    std::vector<Created> created;
};

// Reads four bytes at offset at as an int32 in host byte order; the tests use it to follow offsets
// stored in the encoded file.
int32_t word(const std::string& b, int64_t at)
{
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Overwrites sizeof v bytes in place; the string's size does not change, so the range must already
// lie within it.
template <class T> void put(std::string& b, int64_t at, T v)
{
    std::memcpy(&b[static_cast<size_t>(at)], &v, sizeof v);
}

// The encoder's one road and one crossroad, found through the sections.
int64_t roadAt(const std::string& b) { return word(b, word(b, 8) + 4); }
// Like roadAt, reads the int32 at byte 12 as a section's offset and returns the int32 four bytes
// past it, the crossroad's position in the file.
int64_t crossroadAt(const std::string& b) { return word(b, word(b, 12) + 4); }

// The encoder's network of the given kind, named "net".
std::string networkOfKind(int32_t kind)
{
    // Every other field keeps the encoder's default, such as the road width of 8 that the image
    // test reads back.
    demo::RoadNetwork n;
    n.kind = kind;
    n.name = "net";
    return demo::encodeRoadNetworkFile(n);
}

// The road image built from file bytes in a 16 MB arena; null where the file is refused.
struct BuiltRoadImage
{
    // The folder is a member so the file stays on disk as long as the built image does.
    TempDir dir;
    RoadnetworkFile file;
    misc::ImageArena arena{4};
    const RoadNetImageHeader* image = nullptr;

    explicit BuiltRoadImage(const std::string& bytes)
    {
        dir.write("r.rnf", bytes);
        // A file that will not open leaves image null and the arena unopened.
        if (!file.open((dir / "r.rnf").c_str())) return;
        // 16 << 20 is 16,777,216 bytes.
        arena.open("", 16 << 20);
        image = file.buildRoadImage(arena);
    }
};

// A scratch arena of 1 MB, as the builders get one.
struct ScratchArena : misc::ImageArena
{
    // 1 << 20 is 1,048,576 bytes.
    ScratchArena() : misc::ImageArena(4) { open("", 1 << 20); }
};

// A network of kind 1 with one bridge at x 50 and one segment whose end x is the given length; the
// three patches below turn on what a railway gets.
std::string railway(float length)
{
    demo::RoadNetwork n;
    n.kind = 1;
    n.name = "Rail-1.bin";
    n.end[0] = length;
    n.items = {{"bridge", demo::placeAt(50, 0, 0)}};
    std::string b = demo::encodeRoadNetworkFile(n);
    put<float>(b, roadAt(b) + 64 + 4, length);   // the segment's length at its end
    put<int32_t>(b, roadAt(b) + 52, 1);          // poles along the road
    put<int32_t>(b, crossroadAt(b), 2);          // two roads meet: a switch
    return b;
}
// A road file's objects placed directly through a recording manager, the printed lines kept.
struct DirectPlacement
{
    // The registry is held for as long as the placement runs; links and errors collect what
    // placeObjects writes.
    kelvanetest::ScopedRegistry registry;
    RecordingManager manager;
    std::vector<ObjectLink> links;
    std::string errors;
    std::string out;

    // placeObjects' count, -1 when the file does not open; its misc::error passes through.
    int32_t run(const std::string& bytes)
    {
        // The temporary folder and file live only for this call.
        TempDir dir;
        dir.write("r.rnf", bytes);
        RoadnetworkFile file;
        if (!file.open((dir / "r.rnf").c_str()))
        {
            // On a file that does not open the test fails here and run returns -1 instead of a
            // count.
            ADD_FAILURE() << "the road file does not open";
            return -1;
        }
        testing::internal::CaptureStdout();
        int32_t count = 0;
        try
        {
            count = file.placeObjects(&manager, links, errors);
        }
        catch (...)
        {
            // The capture is ended before rethrowing, so the printed lines are kept and a later
            // CaptureStdout does not start while this one is still open; EXPECT_THROW then sees
            // the misc::error.
            out = testing::internal::GetCapturedStdout();
            throw;
        }
        out = testing::internal::GetCapturedStdout();
        return count;
    }
};
} // namespace

// Of three items only the bridge is created, as the fake refuses the other two names; the count of
// 1 and the single link both follow from that.
TEST(RoadnetworkPlacement, SceneItemsAreCreatedAndLinked)
{
    demo::RoadNetwork n;
    n.name = "Road-12.bin";
    // The last name is "знак" in code page 1251.
    n.items = {{"bridge", demo::placeAt(50, 0, 0)}, {"sign", demo::placeAt(0, 0, 10)},
               {"\xE7\xED\xE0\xEA", demo::placeAt(0, 0, 20)}};
    DirectPlacement placed;
    placed.manager.missing = {"sign", "\xE7\xED\xE0\xEA"};
    EXPECT_EQ(placed.run(demo::encodeRoadNetworkFile(n)), 1);
    const std::string& errors = placed.errors;
    const std::string& out = placed.out;
    const std::vector<ObjectLink>& links = placed.links;
    const RecordingManager& manager = placed.manager;
    // The fake finds nothing standing at the bridge's place.
    EXPECT_EQ(errors, "error: Cant find bridge\nerror: sign\nerror: \xE7\xED\xE0\xEA\n");
    // The console is UTF-8; the error text keeps the file's bytes (its printer converts them).
    EXPECT_EQ(out, "error: Cant find bridge\nerror: sign\nerror: \xD0\xB7\xD0\xBD\xD0\xB0\xD0\xBA\n");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].first.kind, 0);
    EXPECT_GT(links[0].first.id, 0);
    EXPECT_EQ(links[0].second.kind, 1);
    EXPECT_EQ(links[0].second.name, "Road-12.bin");
    EXPECT_EQ(links[0].second.id, -1);
    // A road network has no switches or poles.
    ASSERT_EQ(manager.created.size(), 1u);
}

// Objects come in order: the bridge, then the switch at index 1, then the poles at indices 2 to 5,
// at x 0, 40, 80 and 120.
TEST(RoadnetworkPlacement, RailwaysGetSwitchesAndPoles)
{
    DirectPlacement placed;
    // The bridge, one switch, and poles every 40 units along 120: four.
    EXPECT_EQ(placed.run(railway(120.0f)), 6);
    const RecordingManager& manager = placed.manager;
    ASSERT_EQ(manager.created.size(), 6u);
    EXPECT_EQ(manager.created[1].name, "RailwaySwitch_m");
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const auto& pole = manager.created[static_cast<size_t>(2 + k)];
        EXPECT_EQ(pole.name, "stolb");
        // Each pole's Z axis points along +x, the road's direction, and its X axis along -z.
        EXPECT_NEAR(pole.placement.origin.x, 40.0f * k, 1e-3f);
        EXPECT_NEAR(pole.placement.Z.x, 1.0f, 1e-5f);
        EXPECT_NEAR(pole.placement.X.z, -1.0f, 1e-5f);
    }
}

// Each case rebuilds the railway with 120 and then overwrites the segment length; placement must
// throw misc::error, and no pole may be created before the throw. At 1e12 and one pole every 40
// units the count would come to 2.5e10.
TEST(RoadnetworkPlacement, PolesOnRoadsOfUnusableLengthAreRefused)
{
    // The chainage comes from the file: poles are counted from it only when it is a length.
    struct Case
    {
        const char* name;
        float length;
    } cases[] = {
        {"not a number", std::numeric_limits<float>::quiet_NaN()},
        {"infinite", std::numeric_limits<float>::infinity()},
        {"negative", -30.0f},
        {"more poles than a scene holds", 1e12f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string b = railway(120.0f);
        put<float>(b, roadAt(b) + 64 + 4, c.length);
        DirectPlacement placed;
        EXPECT_THROW(placed.run(b), misc::error);
        for (const auto& made : placed.manager.created) EXPECT_NE(made.name, "stolb");
    }
}

TEST(RoadnetworkPlacement, PolesWhereTheRoadHasNoHeadingStillStandUpright)
{
    // A road of no length, and one that only climbs: no horizontal direction to face along.
    struct Case
    {
        const char* name;
        Vector3 end;
    } cases[] = {{"no length", Vector3(0, 0, 0)}, {"straight up", Vector3(0, 30, 0)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string b = railway(0.0f);
        // roadAt + 64 + 20 is the segment's end point, the field the arc test below fills with its
        // end; the length written next matches it, 0 in the first case and 30 in the second.
        put<Vector3>(b, roadAt(b) + 64 + 20, c.end);
        put<float>(b, roadAt(b) + 64 + 4, c.end.y);
        DirectPlacement placed;
        // The count is not checked here, only the poles: two in each case, X and Z of unit length
        // and Y straight up.
        placed.run(b);
        int poles = 0;
        for (const auto& made : placed.manager.created)
        {
            if (made.name != "stolb") continue;
            ++poles;
            EXPECT_NEAR(made.placement.X.length(), 1.0f, 1e-5f);
            EXPECT_NEAR(made.placement.Z.length(), 1.0f, 1e-5f);
            EXPECT_NEAR(made.placement.Y.y, 1.0f, 1e-5f);
        }
        EXPECT_EQ(poles, 2);
    }
}

// Two pairs: the item at x NaN with the switch at z infinity, then the item at x 1e20 with the
// switch at z -1000000.06, which as a float is -1000000.0625, just past the world box.
TEST(RoadnetworkPlacement, PlacementsThatAreNotFiniteOrOutsideTheWorldCreateNothing)
{
    // A scene item and a switch at places that are no places, or beyond the world box of
    // -1e6 to 1e6: the item is reported as not created, the switch left out; neither is handed to
    // the object manager.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& [itemX, switchZ] : {std::pair{nan, inf}, std::pair{1e20f, -1000000.06f}})
    {
        SCOPED_TRACE(itemX);
        demo::RoadNetwork n;
        n.kind = 1;
        n.name = "Rail-1.bin";
        n.end[0] = 120.0f;
        n.items = {{"sign", demo::placeAt(itemX, 0, 0)}, {"bridge", demo::placeAt(50, 0, 0)}};
        std::string b = demo::encodeRoadNetworkFile(n);
        put<float>(b, roadAt(b) + 64 + 4, 120.0f);
        put<int32_t>(b, roadAt(b) + 52, 1);
        put<int32_t>(b, crossroadAt(b), 2);
        put<float>(b, crossroadAt(b) + 12 + 36 + 8, switchZ);   // origin z
        DirectPlacement placed;
        const int32_t count = placed.run(b);
        const std::string& errors = placed.errors;
        const std::vector<ObjectLink>& links = placed.links;
        const RecordingManager& manager = placed.manager;
        EXPECT_NE(errors.find("error: sign\n"), std::string::npos);
        // Nothing named as the sign or the switch may reach the manager, and every axis and origin
        // that does reach it must lie within plus or minus 1e6.
        for (const auto& made : manager.created)
        {
            SCOPED_TRACE(made.name);
            EXPECT_NE(made.name, "sign");
            EXPECT_NE(made.name, "RailwaySwitch_m");
            for (const Vector3* v : {&made.placement.X, &made.placement.Y, &made.placement.Z, &made.placement.origin})
            {
                EXPECT_TRUE(std::fabs(v->x) <= 1e6f && std::fabs(v->y) <= 1e6f && std::fabs(v->z) <= 1e6f);
            }
        }
        // The count placeObjects returns equals the objects the manager actually received, so
        // refused placements are not counted.
        EXPECT_EQ(count, static_cast<int32_t>(manager.created.size()));
        // Exactly one link is expected, as in the first test, where only the created item is
        // linked.
        EXPECT_EQ(links.size(), 1u);
    }
}

// The railway from the placement tests read back as an image: the road's start link points at the
// one crossroad, which holds the two links patched in, and the square holding x 60, midway along
// the road, lists it.
TEST(RoadnetworkBuild, RoadImageFromTheFile)
{
    BuiltRoadImage built(railway(120.0f));
    const RoadNetImageHeader* image = built.image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind.get(), 1);
    EXPECT_STREQ(image->name, "Rail-1.bin");
    ASSERT_EQ(image->roads.size(), 1);
    const Road& r = image->roads[0];
    EXPECT_STREQ(r.name, "road0");
    EXPECT_FLOAT_EQ(r.width, 8.0f);
    EXPECT_EQ(r.attributes.get(), 1);
    ASSERT_EQ(r.count(), 1);
    EXPECT_FLOAT_EQ(r.length(), 120.0f);
    EXPECT_FLOAT_EQ(Vector3(r.segments[0].end).x, 120.0f);
    ASSERT_EQ(image->crossroads.size(), 1);
    const CrossroadNode& c = image->crossroads[0];
    EXPECT_EQ(c.links.size(), 2);
    EXPECT_EQ(r.startLink.crossroad.get(), &c);
    EXPECT_EQ(c.type.get(), 1);
    ASSERT_EQ(image->items.size(), 1);
    EXPECT_STREQ(image->items[0].name, "bridge");
    EXPECT_NE(image->cell(worldToSquare(60.0f, 0.0f)), nullptr);
}

TEST(RoadnetworkBuild, ArcAnglesComeWithinOneTurn)
{
    // A half circle of radius 3000 about (1000, 5000) from (1000, 2000) round by the west to
    // (1000, 8000), its angles written in degrees several ways: the image keeps them within a
    // turn, and the square its bulge reaches lists the road.
    const float k = static_cast<float>(M_PI / 180.0);
    // k converts degrees to radians. The expected values use the same float expressions because
    // EXPECT_EQ compares exactly; all three come to a start of about π and an end of 0: -180°
    // gains one turn of 2π, 540° loses one and 720° loses two.
    struct Case
    {
        const char* name;
        float startDegrees, endDegrees;
        float startAngle, endAngle;
    } cases[] = {
        {"from 180 across 0", 180.0f, 0.0f, 180.0f * k, 0.0f},
        {"from -180 to 0", -180.0f, 0.0f, static_cast<float>(-180.0f * k + 6.2831853072), 0.0f},
        {"from 540 to 720", 540.0f, 720.0f, static_cast<float>(540.0f * k - 6.2831853072),
         static_cast<float>(720.0f * k - 2 * 6.2831853072)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bytes = networkOfKind(0);
        // s is the road's segment, 64 bytes into the road; the writes below fill its start point
        // at 8, end at 20, centre at 32, radius at 44 and the two angles in degrees at 48 and 52.
        const int64_t s = roadAt(bytes) + 64;
        put<int32_t>(bytes, s, 1);
        for (const auto& [at, v] : {std::pair{8, Vector3(1000, 0, 2000)}, std::pair{20, Vector3(1000, 0, 8000)},
                                    std::pair{32, Vector3(1000, 0, 5000)}})
            put<Vector3>(bytes, s + at, v);
        put<float>(bytes, s + 44, 3000.0f);
        put<float>(bytes, s + 48, c.startDegrees);
        put<float>(bytes, s + 52, c.endDegrees);
        put<uint32_t>(bytes, s + 56, 0u);
        BuiltRoadImage built(bytes);
        const RoadNetImageHeader* image = built.image;
        ASSERT_NE(image, nullptr);
        const RoadSegment& arc = image->roads[0].segments[0];
        EXPECT_EQ(arc.startAngle.get(), c.startAngle);
        EXPECT_EQ(arc.endAngle.get(), c.endAngle);
        // A half circle of radius 3000 is 3000π, about 9424.78, long.
        EXPECT_NEAR(arc.length(), 3000.0f * 3.1415927f, 0.01f);
        // Going round by the west the arc reaches x 1000 - 3000 = -2000, so the square at (-1500,
        // 5000), off the chord from start to end, must list the road.
        EXPECT_NE(image->cell(worldToSquare(-1500.0f, 5000.0f)), nullptr);
    }
}

// Roads give three pieces and railways two, in the order of materials; kind 2 builds nothing and
// leaves parts empty. A crossroad type of 99 still gives a quad, with an empty texture name.
TEST(RoadnetworkBuild, SurfacePiecesByKind)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        uint32_t crossroadType;
        bool built;
        std::vector<std::string> materials;   // strip, crossroad quad, centre line
        std::vector<std::string> textures;
    } cases[] = {
        {"road", 0, 1, true, {"Road_small", "Road_small", "Road_small_map"}, {"R_0.tga", "R00.tga", ""}},
        {"road, mirrored crossroad", 0, 11, true, {"Road_small", "Road_small", "Road_small_map"}, {"R_0.tga", "R10p.tga", ""}},
        {"road, crossroad type past the table", 0, 99, true, {"Road_small", "Road_small", "Road_small_map"}, {"R_0.tga", "", ""}},
        {"railway", 1, 1, true, {"Rail", "Rail_map"}, {"railroad2.tga", ""}},
        {"kind 2", 2, 1, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string bytes = networkOfKind(c.kind);
        // crossroadAt + 4 holds the crossroad type, written here in every case.
        put<uint32_t>(bytes, crossroadAt(bytes) + 4, c.crossroadType);
        dir.write("r.rnf", bytes);
        RoadnetworkFile file;
        ASSERT_TRUE(file.open((dir / "r.rnf").c_str()));
        ScratchArena arena;
        std::vector<lSurfaceItem> parts;
        EXPECT_EQ(file.buildRoadParts(parts, arena), c.built);
        ASSERT_EQ(parts.size(), c.materials.size());
        for (size_t i = 0; i < parts.size(); ++i)
        {
            EXPECT_EQ(std::string(parts[i].part->material->name), c.materials[i]);
            EXPECT_EQ(std::string(parts[i].part->material->textures[0].name), c.textures[i]);
        }
        // For the mirrored crossroad the quad's first corner has (u, v) = (0.15, 0.85) and its
        // second (0.15, 0.15), the values of corners 3 and 2 of an unmirrored quad.
        if (c.crossroadType == 11)
        {
            const SquareGeometry& quad = *parts[1].part->geometry;
            EXPECT_FLOAT_EQ(quad.uv[0][0].u, 0.15f);
            EXPECT_FLOAT_EQ(quad.uv[0][0].v, 0.85f);
            EXPECT_FLOAT_EQ(quad.uv[0][1].u, 0.15f);
            EXPECT_FLOAT_EQ(quad.uv[0][1].v, 0.15f);
        }
    }
}

TEST(RoadnetworkBuild, StripIndicesPastTheVerticesAreRefused)
{
    TempDir dir;
    demo::RoadNetwork n;
    n.name = "net";
    std::string bytes = demo::encodeRoadNetworkFile(n);
    // The strip's triangles follow its texture coordinates: the first index points past the
    // four vertices.
    const int64_t square = word(bytes, word(bytes, 16) + 4);
    // The square's offset lies four bytes past the section found at byte 16, and the strip's
    // offset lies 18 bytes into the square.
    const int64_t strip = word(bytes, square + 14 + 4);
    // The triangles' offset is stored 68 bytes into the strip, the same field stripArray reads for
    // them; 9 lies past the last valid index, 3.
    put<uint16_t>(bytes, strip + word(bytes, strip + 68), 9);
    dir.write("r.rnf", bytes);
    RoadnetworkFile file;
    ASSERT_TRUE(file.open((dir / "r.rnf").c_str()));
    ScratchArena arena;
    std::vector<lSurfaceItem> parts;
    EXPECT_THROW(file.buildRoadParts(parts, arena), misc::error);
}

namespace
{
// The encoder's one strip, found through its square.
int64_t stripAt(const std::string& b) { return word(b, word(b, word(b, 16) + 4) + 14 + 4); }

// Copies n values of T from the array whose offset, counted from the strip, is stored at strip +
// field; the render test reads vertices at 56, coordinates at 60 and triangles at 68.
template <class T> std::vector<T> stripArray(const std::string& b, int64_t field, int32_t n)
{
    const int64_t strip = stripAt(b);
    std::vector<T> out(static_cast<size_t>(n));
    std::memcpy(out.data(), b.data() + strip + word(b, strip + field), out.size() * sizeof(T));
    return out;
}

const kelvane::RoadMeshes* meshesAt(const misc::ImageArena& arena, int32_t offset)
{
    // The render meshes are written into the arena at an offset, which this turns back into a
    // pointer.
    return static_cast<const kelvane::RoadMeshes*>(arena.pointerAt(offset));
}
} // namespace

// A road of width 20 takes the big strip material while its crossroad quad keeps the small one; a
// railway gives only the strip; kind 2 builds nothing and allocates nothing.
TEST(RoadnetworkBuild, RenderMeshesByKind)
{
    struct Mesh
    {
        const char* name;
        const char* name2;
        const char* texture;
    };
    struct Case
    {
        const char* name;
        int32_t kind;
        float width;
        uint32_t crossroadType;
        bool built;
        std::vector<Mesh> meshes;   // strip, then crossroad quad
    } cases[] = {
        {"road", 0, 8, 1, true, {{"Road_small", "Road", "R_0.tga"}, {"Road_small", "Road", "R00.tga"}}},
        {"big road, mirrored crossroad", 0, 20, 11, true, {{"Road_big", "Road", "R_0.tga"}, {"Road_small", "Road", "R10p.tga"}}},
        {"railway", 1, 8, 1, true, {{"Rail", "Rail", "railroad2.tga"}}},
        {"kind 2", 2, 8, 1, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string bytes = networkOfKind(c.kind);
        put<float>(bytes, roadAt(bytes) + 44, c.width);
        put<uint32_t>(bytes, crossroadAt(bytes) + 4, c.crossroadType);
        // The crossroad turned a quarter about y, standing at (30, 2, 40).
        const float turned[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 30, 2, 40};
        std::memcpy(&bytes[static_cast<size_t>(crossroadAt(bytes) + 12)], turned, sizeof turned);
        dir.write("r.rnf", bytes);
        RoadnetworkFile file;
        ASSERT_TRUE(file.open((dir / "r.rnf").c_str()));
        ScratchArena arena;
        int32_t earlier = 0;
        // Twelve bytes are taken first so the meshes cannot start at offset 0; their offset is
        // read from used() just before the build.
        arena.allocOffset(12, earlier);
        const int32_t start = arena.used();
        EXPECT_EQ(file.buildRoadMeshes(arena), c.built);
        if (!c.built)
        {
            // A refused build must leave the arena as it was.
            EXPECT_EQ(arena.used(), start);
            continue;
        }
        const kelvane::RoadMeshes& set = *meshesAt(arena, start);
        ASSERT_EQ(set.meshes.size(), static_cast<int32_t>(c.meshes.size()));

        // The surface pieces over the same strip and quad share every vertex, coordinate and index.
        ScratchArena partsArena;
        std::vector<lSurfaceItem> parts;
        // The surface pieces are built in an arena of their own, so the meshes stay where start
        // says.
        ASSERT_TRUE(file.buildRoadParts(parts, partsArena));
        for (int32_t i = 0; i < set.meshes.size(); ++i)
        {
            SCOPED_TRACE(i);
            const kelvane::RoadMesh& mesh = set.meshes[i];
            EXPECT_EQ(SquareKey(mesh.key), SquareKey(0, 0));
            const Mesh& want = c.meshes[static_cast<size_t>(i)];
            EXPECT_STREQ(mesh.material->name, want.name);
            EXPECT_STREQ(mesh.material->name2, want.name2);
            ASSERT_EQ(mesh.material->textures.size(), 1);
            EXPECT_EQ(mesh.material->textures[0].used, 1);
            EXPECT_STREQ(mesh.material->textures[0].name, want.texture);
            // Mesh i and surface piece i are the same strip or quad, so their geometry must
            // compare equal.
            EXPECT_TRUE(*mesh.geometry == *parts[static_cast<size_t>(i)].part->geometry);
        }

        const SquareGeometry& strip = *set.meshes[0].geometry;
        ASSERT_EQ(strip.vertices.size(), 4);
        ASSERT_EQ(strip.triangles.size(), 2);
        // The strip's raw arrays in the file, which the mesh must copy unchanged: exact equality,
        // no tolerance.
        const auto v = stripArray<Vector3>(bytes, 56, 4);
        const auto uv = stripArray<TexCoord>(bytes, 60, 4);
        const auto t = stripArray<IndexTriangle>(bytes, 68, 2);
        for (int32_t k = 0; k < 4; ++k)
        {
            const Vector3 got = strip.vertices[k], want = v[static_cast<size_t>(k)];
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.z, want.z);
            EXPECT_EQ(strip.uv[0][k].u, uv[static_cast<size_t>(k)].u);
            EXPECT_EQ(strip.uv[0][k].v, uv[static_cast<size_t>(k)].v);
        }
        for (int32_t k = 0; k < 2; ++k)
        {
            const IndexTriangle got = strip.triangles[k], want = t[static_cast<size_t>(k)];
            EXPECT_EQ(got.a, want.a);
            EXPECT_EQ(got.b, want.b);
            EXPECT_EQ(got.c, want.c);
        }
        if (set.meshes.size() < 2) continue;

        // The quad's corners turned with the crossroad, around its origin, from the square's centre.
        const SquareGeometry& quad = *set.meshes[1].geometry;
        ASSERT_EQ(quad.vertices.size(), 4);
        Vector3 centre;
        // The quad is given relative to the centre of square (0, 0), the key every mesh here
        // carries.
        squareCenter(SquareKey(0, 0), centre, 0);
        const Vector3 at = Vector3(30, 2, 40) - centre;
        // A square 35 on a side about the crossroad, given as it stands after the quarter turn.
        const Vector3 corners[4] = {Vector3(17.5f, 0, 17.5f), Vector3(17.5f, 0, -17.5f), Vector3(-17.5f, 0, -17.5f),
                                    Vector3(-17.5f, 0, 17.5f)};
        const bool mirrored = c.crossroadType == 11;
        const float u[4] = {0.85f, 0.85f, 0.15f, 0.15f}, w[4] = {0.85f, 0.15f, 0.15f, 0.85f};
        for (int32_t k = 0; k < 4; ++k)
        {
            SCOPED_TRACE(k);
            const Vector3 got = quad.vertices[k], want = corners[k] + at;
            EXPECT_NEAR(got.x, want.x, 1e-3f);
            EXPECT_NEAR(got.y, want.y, 1e-3f);
            EXPECT_NEAR(got.z, want.z, 1e-3f);
            // Mirrored: corners 0 and 3, 1 and 2 trade coordinates.
            const int32_t from = mirrored ? 3 - k : k;
            EXPECT_FLOAT_EQ(quad.uv[0][k].u, u[from]);
            EXPECT_FLOAT_EQ(quad.uv[0][k].v, w[from]);
        }
        const IndexTriangle first = quad.triangles[0], second = quad.triangles[1];
        // Two triangles, (1, 3, 0) and (1, 2, 3), cover the quad.
        EXPECT_EQ((std::vector<int>{first.a, first.b, first.c, second.a, second.b, second.c}),
                  (std::vector<int>{1, 3, 0, 1, 2, 3}));
    }
}

// Far out a square's centre is no float: a crossroad's quad lies in the frame of its square's exact
// centre, in the render meshes and the surface pieces alike.
TEST(RoadnetworkBuild, FarCrossroadQuadsLieInTheirSquaresExactFrame)
{
    std::string bytes = networkOfKind(0);
    // The square (20010, 17), centred at x 200,005,000 and z 15,000; the crossroad 1000 short of
    // its centre along x, 40 along z, turned a quarter about y.
    const int64_t square = word(bytes, word(bytes, 16) + 4);
    // The square's two keys are int16 values in its first four bytes.
    put<int16_t>(bytes, square, 20010);
    put<int16_t>(bytes, square + 2, 17);
    // Near 2e8 floats lie 16 apart, so the centre 200,005,000 falls between 200,004,992 and
    // 200,005,008; the crossroad at 200,004,000 is exactly a float, and its offset of -1000 must
    // come out within 1e-3.
    const float turned[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 200004000.0f, 2, 15040};
    std::memcpy(&bytes[static_cast<size_t>(crossroadAt(bytes) + 12)], turned, sizeof turned);
    TempDir dir;
    dir.write("r.rnf", bytes);
    RoadnetworkFile file;
    ASSERT_TRUE(file.open((dir / "r.rnf").c_str()));
    ScratchArena arena, partsArena;
    const int32_t start = arena.used();
    ASSERT_TRUE(file.buildRoadMeshes(arena));
    std::vector<lSurfaceItem> parts;
    ASSERT_TRUE(file.buildRoadParts(parts, partsArena));
    const kelvane::RoadMeshes& set = *meshesAt(arena, start);
    ASSERT_EQ(set.meshes.size(), 2);
    const Vector3 corners[4] = {Vector3(17.5f, 0, 17.5f), Vector3(17.5f, 0, -17.5f), Vector3(-17.5f, 0, -17.5f),
                                Vector3(-17.5f, 0, 17.5f)};
    // The same corners are checked in the render mesh and in the surface piece, both offset by
    // (-1000, 2, 40) from the square's centre.
    for (const SquareGeometry* quad : {set.meshes[1].geometry.get(), parts[1].part->geometry.get()})
    {
        ASSERT_EQ(quad->vertices.size(), 4);
        for (int32_t k = 0; k < 4; ++k)
        {
            SCOPED_TRACE(k);
            const Vector3 got = quad->vertices[k], want = corners[k] + Vector3(-1000, 2, 40);
            EXPECT_NEAR(got.x, want.x, 1e-3f);
            EXPECT_NEAR(got.y, want.y, 1e-3f);
            EXPECT_NEAR(got.z, want.z, 1e-3f);
        }
    }
}

// Two damaged strips: each builder must throw misc::error with the same message, and the meshes
// builder must leave no allocation behind.
TEST(RoadnetworkBuild, DamagedStripsFailBothBuildersAlike)
{
    struct Case
    {
        const char* name;
        void (*damage)(std::string& bytes);
        const char* message;
    } cases[] = {
        {"index past the vertices",
         [](std::string& b) { put<uint16_t>(b, stripAt(b) + word(b, stripAt(b) + 68), 9); },
         "vertex index past the strip on reading Strip"},
        {"more vertices than 16-bit indices reach",
         [](std::string& b) {
             // Room for them at the end of the file, so that only the count is wrong.
             const int64_t strip = stripAt(b), room = static_cast<int64_t>(b.size()) - strip;
             // 70000 is more than the 65536 vertices a 16-bit index can reach. The appended zeros
             // start at the file's old end, room bytes past the strip, and both the vertex and
             // coordinate offsets point there.
             b.append(70000 * sizeof(Vector3), '\0');
             put<int32_t>(b, strip + 8, 70000);
             put<int32_t>(b, strip + 56, static_cast<int32_t>(room));
             put<int32_t>(b, strip + 60, static_cast<int32_t>(room));
         },
         "strip of 70000 vertices on reading Strip"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string bytes = networkOfKind(0);
        c.damage(bytes);
        dir.write("r.rnf", bytes);
        RoadnetworkFile file;
        ASSERT_TRUE(file.open((dir / "r.rnf").c_str()));
        ScratchArena arena;
        std::string partsError, meshesError;
        try
        {
            std::vector<lSurfaceItem> parts;
            file.buildRoadParts(parts, arena);
        }
        catch (const misc::error& e)
        {
            partsError = e.message();
        }
        // before is taken after the parts build, so only what the meshes build leaves behind is
        // checked.
        const int32_t before = arena.used();
        try
        {
            file.buildRoadMeshes(arena);
        }
        catch (const misc::error& e)
        {
            meshesError = e.message();
        }
        EXPECT_NE(partsError.find(c.message), std::string::npos) << partsError;
        EXPECT_EQ(meshesError, partsError);
        // Nothing of the failed build is left behind.
        EXPECT_EQ(arena.used(), before);
    }
}

namespace
{
// An ETL line: an int32 point count followed by that many raw Vector3 values; no points gives just
// the count.
std::string etlLine(const std::vector<Vector3>& points)
{
    std::string b(4, '\0');
    put<int32_t>(b, 0, static_cast<int32_t>(points.size()));
    for (const Vector3& p : points) b.append(reinterpret_cast<const char*>(&p), sizeof p);
    return b;
}
} // namespace

// Three lines of two points, three points and none: each line end gets a lap-house and the point
// between the ends a vyshka; the empty line creates nothing, and one printed line is expected.
TEST(EtlLoader, LinesGetEndBuildingsAndTowers)
{
    TempDir dir;
    dir.write("Vudur/Terrain/Scenes/etl.fsc",
              etlLine({Vector3(0, 0, 0), Vector3(100, 0, 0)}) +
                  etlLine({Vector3(0, 0, 500), Vector3(500, 0, 500), Vector3(2000, 0, 500)}) + etlLine({}));
    testing_support::ScopedCwd cwd(dir.path());
    kelvanetest::ScopedRegistry registry;
    RecordingManager manager;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kelvane::LoadEtl());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid ETL: 1: (1-2)\n");
    struct Expected
    {
        const char* name;
        float x, z;
    } expected[] = {
        // A line of two points: both ends get their building.
        {"lap-house", 0, 0},
        {"lap-house", 100, 0},
        {"lap-house", 0, 500},
        {"vyshka", 500, 500},
        {"lap-house", 2000, 500},
    };
    ASSERT_EQ(manager.created.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(manager.created[i].name, expected[i].name);
        EXPECT_FLOAT_EQ(manager.created[i].placement.origin.x, expected[i].x);
        EXPECT_FLOAT_EQ(manager.created[i].placement.origin.z, expected[i].z);
    }
    // The closing building faces the other way from the opening one.
    EXPECT_NEAR(manager.created[0].placement.Z.dot(manager.created[1].placement.Z), -1.0f, 1e-5f);
}

TEST(EtlLoader, MissingFilesAndBadCounts)
{
    TempDir dir;
    testing_support::ScopedCwd cwd(dir.path());
    kelvanetest::ScopedRegistry registry;
    RecordingManager manager;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kelvane::LoadEtl());
    // With no file LoadEtl fails and names the file by this lowercase path with backslashes.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Incorrect or missing in file vudur\\terrain\\scenes\\etl.fsc \n");

    for (int32_t bad : {1000, -1})
    {
        SCOPED_TRACE(bad);
        std::string b = etlLine({Vector3(0, 0, 0), Vector3(10, 0, 0)}) + etlLine({});
        // The last four bytes are the empty line's count, replaced by 1000 or -1, with 64 bytes of
        // 0x7f after it; the first line's two houses are still created although the load returns
        // false.
        put<int32_t>(b, static_cast<int64_t>(b.size()) - 4, bad);
        dir.write("vudur/terrain/scenes/etl.fsc", b + std::string(64, '\x7f'));
        manager.created.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(kelvane::LoadEtl());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(manager.created.size(), 2u);
    }
}

// The file is read in one read, as one state of it: one that grows while it is read places nothing
// and is named as a file that cannot be read.
TEST(EtlLoader, AFileChangedWhileItIsReadPlacesNothing)
{
    TempDir dir;
    dir.write("vudur/terrain/scenes/etl.fsc", etlLine({Vector3(0, 0, 0), Vector3(100, 0, 0)}));
    testing_support::ScopedCwd cwd(dir.path());
    kelvanetest::ScopedRegistry registry;
    RecordingManager manager;
    bool loaded = true;
    testing::internal::CaptureStdout();
    // The helper appends one more line to the file while LoadEtl runs, and must return true.
    EXPECT_TRUE(testing_support::readWhileChanged(
        dir / "vudur/terrain/scenes/etl.fsc",
        [](const std::string& path) {
            std::ofstream(path, std::ios::app | std::ios::binary) << etlLine({Vector3(0, 0, 9), Vector3(9, 0, 9)});
        },
        [&] { loaded = kelvane::LoadEtl(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Incorrect or missing in file vudur\\terrain\\scenes\\etl.fsc \n");
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(manager.created.empty());
}

TEST(EtlLoader, DegeneratePointsNeverGiveUnplaceableObjects)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // For every set of points each object created must have finite axes and origin, and in a load
    // that succeeds each Z axis is of unit length. In the far-ends case the difference 3e38 -
    // (-3e38) = 6e38 is past the float maximum of about 3.4e38.
    struct Case
    {
        const char* name;
        std::vector<Vector3> points;
        bool loaded;
        size_t created;
    } cases[] = {
        // A repeated point, or one straight above the last, has no heading of its own: it keeps
        // the heading of the line so far.
        {"repeated point", {Vector3(0, 0, 0), Vector3(100, 0, 0), Vector3(100, 0, 0)}, true, 3},
        {"point above the last", {Vector3(0, 0, 0), Vector3(0, 50, 0)}, true, 2},
        {"points at the far ends of the range", {Vector3(-3e38f, 0, 0), Vector3(3e38f, 0, 3e38f)}, true, 2},
        {"all points at one place", {Vector3(5, 0, 5), Vector3(5, 0, 5), Vector3(5, 0, 5)}, true, 3},
        {"point not a number", {Vector3(0, 0, 0), Vector3(nan, 0, 0), Vector3(10, 0, 0)}, false, 0},
        {"point at infinity", {Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 0, inf)}, false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("vudur/terrain/scenes/etl.fsc", etlLine(c.points));
        testing_support::ScopedCwd cwd(dir.path());
        kelvanetest::ScopedRegistry registry;
        RecordingManager manager;
        testing::internal::CaptureStdout();
        EXPECT_EQ(kelvane::LoadEtl(), c.loaded);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(manager.created.size(), c.created);
        for (const auto& made : manager.created)
            for (const Vector3* v : {&made.placement.X, &made.placement.Y, &made.placement.Z, &made.placement.origin})
            {
                EXPECT_TRUE(std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z)) << made.name;
            }
        // Loads that fail are only checked for finite values.
        if (!c.loaded) continue;
        for (const auto& made : manager.created)
        {
            EXPECT_NEAR(made.placement.Z.length(), 1.0f, 1e-5f) << made.name;
        }
    }
}

// The bridge has an object standing at (50, 0) in the fake manager and the sign has none, so the
// check lists only the sign; the second call names a file that does not exist.
TEST(RoadFileCheck, ItemsWithoutObjectsAreListed)
{
    TempDir dir;
    demo::RoadNetwork n;
    n.name = "net";
    n.items = {{"bridge", demo::placeAt(50, 0, 0)}, {"sign", demo::placeAt(0, 0, 10)}};
    dir.write("r.rnf", demo::encodeRoadNetworkFile(n));
    kelvanetest::ScopedRegistry registry;
    RecordingManager manager;
    lLandObject standing;
    // The standing object is a local that lives until the test ends, past both checks.
    standing.init(nullptr, Position(), 1, 0);
    manager.standing.push_back({{50.0f, 0.0f}, &standing});
    testing::internal::CaptureStdout();
    kelvane::CheckRoadFile((dir / "r.rnf").c_str());
    kelvane::CheckRoadFile((dir / "none.rnf").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cant found 1 sign\nCant open file " + dir / "none.rnf" + "\n\n");
}
