// Landscape surface: heights, normals and types at known points, caches, segment hits, searches.
#include "TerrainFixture.h"

#include "common/include/dprintf.h"
#include "landscape/include/lPointOnSurface.h"
#include "landscape/include/lSurface.h"
#include "landscape/include/lTerraDispatch.h"
#include "math/MathConstants.h"
#include "platform/win32/paths.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace terrain_test;
using landscape::lSurface;

// Keys 10..12 by 16..18 cover world x and z from 0 to 30000.
float slope(float x, float z)
{
    return 0.01f * x + 0.02f * z + 5.0f;
}

float stepped(float x, float z)
{
    return 100.0f * std::floor(x / 10000.0f) + 1000.0f * std::floor(z / 10000.0f);
}

// A surface over a terrain written for the test, published through a dispatcher so that the
// point on surface and the searches see it.
class SurfaceTest : public testing::Test
{
protected:
    void open(const TerrainSpec& spec, const Square* default0 = nullptr)
    {
        const std::string path = dir_ / "terrain.bin";
        writeTerrain(path, spec, default0);
        openFile(path);
    }
    void openFile(const std::string& path)
    {
        dispatch_.reset(static_cast<lTerraDispatchImpl*>(createTerraDispatch()));
        setTerraDispatch(dispatch_.get());
        surface_ = dispatch_->createSurface();
        surface_->open(nullptr, path.c_str());
    }
    void TearDown() override { setTerraDispatch(nullptr); }

    testing_support::TempDir dir_;
    std::unique_ptr<lTerraDispatchImpl> dispatch_;
    lSurface* surface_ = nullptr;
};

TEST_F(SurfaceTest, HeightsAtKnownPoints)
{
    struct Case
    {
        const char* name;
        HeightFn height;
        int quads;
        bool stepped;
    };
    const Case cases[] = {{"flat", flat, 2, false}, {"sloped", slope, 3, false}, {"stepped", stepped, 1, true}};
    const float points[][2] = {{5000, 5000},   {1234, 8765},   {9999.5f, 15000}, {10000.5f, 15000},
                               {20000, 20000}, {29999, 29999}, {15000, 10000.25f}, {0.5f, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerrainSpec spec;
        spec.height = c.height;
        spec.quads = c.quads;
        spec.stepped = c.stepped;
        open(spec);
        for (const auto& p : points)
        {
            SCOPED_TRACE(testing::Message() << p[0] << ", " << p[1]);
            EXPECT_NEAR(surface_->getHeight(p[0], p[1]), c.height(p[0], p[1]), 0.01f);
            Vector3 a, b, t, n;
            surface_->getTriangleAt(p[0], p[1], a, b, t, n);
            EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
            lPointOnSurface point;
            point.SetXZ(p[0], p[1]);
            EXPECT_NEAR(point.GetHeight(), c.height(p[0], p[1]), 0.01f);
        }
        EXPECT_EQ(surface_->getHeight(-50000, 5000), 0.0f);
    }
}

// A point a float step either side of a border lies in the square that holds it: its height is the
// ground under it, and the point on surface, which takes the same square, keeps it bit for bit.
TEST_F(SurfaceTest, HeightsBesideSquareBordersAreTheGroundUnderThePoint)
{
    struct Case
    {
        const char* name;
        int x0, z0; // first key of 4 by 3 squares
        HeightFn height;
        std::vector<std::pair<float, float>> rows; // points checked besides the sampled ones
        bool stepped = false;                      // every square level at its centre's height
    };
    const Case cases[] = {
        {"one raised vertex on a border", 11, 17,
         [](float x, float z) { return x == 30000.0f && z == 25000.0f ? 1000.0f : 0.0f; },
         {{29999.9961f, 22500.0039f}, {30000.0039f, 22500.0039f}, {25000.0f, 25000.0f}}},
        {"waves far out", 60, 60,
         [](float x, float z) { return 400.0f * std::sin(x / 700.0f) * std::cos(z / 900.0f); }, {}},
        {"a step at every border", 11, 17, stepped, {{19999.998f, 15000.0f}, {15000.0f, 19999.998f}}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerrainSpec spec;
        spec.x0 = c.x0, spec.x1 = c.x0 + 3, spec.z0 = c.z0, spec.z1 = c.z0 + 2;
        spec.quads = 8;
        spec.height = c.height;
        spec.stepped = c.stepped;
        open(spec);
        const Vector3 low = squareCenter(SquareKey(static_cast<int16_t>(c.x0), static_cast<int16_t>(c.z0)));
        const float x0 = low.x - 5000.0f, z0 = low.z - 5000.0f;
        // Points a few steps either side of every inner border, along it, and inside.
        std::vector<std::pair<float, float>> points = c.rows;
        uint32_t seed = 7;
        auto along = [&seed](float from, float span) {
            seed = seed * 1664525u + 1013904223u;
            return from + span * static_cast<float>(seed >> 8) / 16777216.0f;
        };
        for (int i = 1; i < 4; ++i)
            for (int k = 0; k < 40; ++k)
            {
                const float x = along(x0, 40000.0f), z = along(z0, 30000.0f);
                points.emplace_back(x, z);
                float left = x0 + 10000.0f * static_cast<float>(i), right = left;
                float front = z0 + 10000.0f * static_cast<float>(i), back = front;
                for (int step = 0; step < 4; ++step)
                {
                    left = std::nextafter(left, 0.0f), right = std::nextafter(right, 1e9f);
                    front = std::nextafter(front, 0.0f), back = std::nextafter(back, 1e9f);
                    points.insert(points.end(), {{left, z}, {right, z}});
                    if (i < 3) points.insert(points.end(), {{x, front}, {x, back}});
                }
            }
        // Once walking, once with the cell tables that walks through the cache make.
        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE(pass ? "with cell tables" : "walking");
            int off = 0, changed = 0;
            for (const auto& [x, z] : points)
            {
                lPointOnSurface ground;
                ground.SetXZ(x, z);
                const float h = surface_->getHeight(x, z);
                if (!(std::fabs(h - ground.GetHeight()) < 0.5f) && off++ < 3)
                    ADD_FAILURE() << "height at " << x << ", " << z << ": " << h << ", ground " << ground.GetHeight();
                if (h != ground.GetHeight() && changed++ < 3)
                    ADD_FAILURE() << "height at " << x << ", " << z << ": " << h << ", walk " << ground.GetHeight();
                Vector3 a, b, t, n;
                surface_->getTriangleAt(x, z, a, b, t, n);
                const Vector3 normal = ground.GetNormal();
                EXPECT_TRUE(n.x == normal.x && n.y == normal.y && n.z == normal.z);
                EXPECT_EQ(surface_->getSurfaceType(x, z), ground.GetType());
                int face;
                SquareKey key;
                surface_->findFace(x, z, face, key);
            }
        }
    }
}

// Beyond the reach of the 16-bit keys a point lies on no square of the file: not on the one its
// key would be cut to, nor held onto a square's border from afar. Open sea around the terrain is
// still under it, at the point's place in the square holding it.
TEST_F(SurfaceTest, PointsBeyondEveryKeyLieOnNoSquare)
{
    TerrainSpec spec;
    spec.x0 = -1, spec.x1 = 1, spec.z0 = -1, spec.z1 = 1;
    spec.quads = 1;
    spec.stepped = true;
    // Square (-1, 0) at 93, (0, 0) at 100.
    spec.height = [](float x, float z) {
        return 100.0f + 7.0f * std::floor((x + 100000.0f) / 10000.0f) + 20.0f * std::floor((z + 160000.0f) / 10000.0f);
    };
    struct Point
    {
        float x, z;
    };
    const Point far[] = {{6.55255e8f, -155000}, {-6.55465e8f, -155000}, {1e15f, -155000}, {-1e15f, -155000},
                         {3e38f, -155000},      {NAN, -155000},         {INFINITY, -155000}, {-105000, NAN},
                         {-105000, -INFINITY}};
    SquareMaker maker;
    const Square* sea = maker.grid(SquareKey(0, 0), 1, flat, "Sea");
    for (const Square* around : {static_cast<const Square*>(nullptr), sea})
    {
        SCOPED_TRACE(around ? "open sea around" : "nothing around");
        open(spec, around);
        ASSERT_EQ(surface_->getHeight(-105000, -155000), 93.0f);
        ASSERT_EQ(surface_->getHeight(-95000, -155000), 100.0f);
        lPointOnSurface moved; // goes back and forth between the terrain and far out
        for (const Point& p : far)
        {
            SCOPED_TRACE(testing::Message() << p.x << ", " << p.z);
            const bool onSea = around && std::isfinite(p.x) && std::isfinite(p.z);
            const float ground = onSea ? 10.0f : 0.0f;
            EXPECT_EQ(surface_->getHeight(p.x, p.z), ground);
            EXPECT_EQ(surface_->getMaxHeightAround(p.x, p.z, 1.0f), ground);
            EXPECT_EQ(surface_->getSurfaceType(p.x, p.z), onSea ? 1 : 0);
            int face = 0;
            SquareKey key;
            EXPECT_EQ(surface_->findFace(p.x, p.z, face, key), -1);
            Vector3 a, b, c, n;
            surface_->getTriangleAt(p.x, p.z, a, b, c, n);
            EXPECT_TRUE(n.x == 0.0f && n.y == 1.0f && n.z == 0.0f);
            EXPECT_EQ(a.y, ground);
            if (onSea)
            {
                EXPECT_TRUE(std::min({a.x, b.x, c.x}) <= p.x && p.x <= std::max({a.x, b.x, c.x}));
                EXPECT_TRUE(std::min({a.z, b.z, c.z}) <= p.z && p.z <= std::max({a.z, b.z, c.z}));
            }
            else
                EXPECT_TRUE(a.x == 0.0f && b.x == 0.0f && c.x == 0.0f && a.z == 0.0f && c.z == 0.0f);
            for (int pass = 0; pass < 2; ++pass)
            {
                moved.SetXZ(p.x, p.z);
                EXPECT_EQ(moved.GetHeight(), ground);
                EXPECT_EQ(moved.GetType(), onSea ? 1 : 0);
                EXPECT_EQ(moved.GetNormal().y, 1.0f);
                moved.SetXZ(-105000, -155000);
                EXPECT_EQ(moved.GetHeight(), 93.0f);
            }
        }
    }
}

// Far out a square's centre is no float. Every lookup takes the square that holds the point and
// the point's exact place in it: the height, the point on surface, the triangle, the type and the
// three walks. Two stepped squares at 100 and 200 meet at x 268,650,000.
TEST_F(SurfaceTest, FarLookupsTakeTheSquareHoldingThePoint)
{
    TerrainSpec spec;
    spec.x0 = 26874, spec.x1 = 26875, spec.z0 = 0, spec.z1 = 0;
    spec.quads = 1;
    spec.stepped = true;
    spec.height = [](float x, float) { return x < 268650000.0f ? 100.0f : 200.0f; };
    spec.type = [](SquareKey k) { return k.x == 26874 ? "Land" : "Field"; };
    open(spec);
    struct Row
    {
        float x, height;
        int type;
        float across;                // x where a level track ends, over the border
        float crossings[2], levels[2]; // the track's edge crossings: the border (26875's, which
                                       // it begins), then a diagonal
    };
    const float z = -155000.0f;
    const Row rows[] = {
        {268649984.0f, 100, 0, 268658016.0f, {268650000.0f, 268655000.0f}, {200, 200}}, // 16 inside 26874
        {268650016.0f, 200, 22, 268641984.0f, {268650000.0f, 268645000.0f}, {200, 100}}, // 16 inside 26875
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << std::setprecision(10) << r.x);
        EXPECT_EQ(surface_->getHeight(r.x, z), r.height);
        EXPECT_EQ(surface_->getSurfaceType(r.x, z), r.type);
        lPointOnSurface point;
        point.SetXZ(r.x, z);
        EXPECT_EQ(point.GetHeight(), r.height);
        EXPECT_EQ(point.GetType(), r.type);
        Vector3 a, b, c, n;
        surface_->getTriangleAt(r.x, z, a, b, c, n);
        EXPECT_EQ(a.y, r.height);
        EXPECT_TRUE(std::min({a.x, b.x, c.x}) <= r.x && r.x <= std::max({a.x, b.x, c.x}));
        const Vector3 normal = point.GetNormal();
        EXPECT_TRUE(n.x == normal.x && n.y == normal.y && n.z == normal.z);

        const Vector3 top(r.x, 500, z), bottom(r.x, -500, z);
        Vector3 hit;
        ASSERT_TRUE(surface_->intersect(top, bottom, &hit));
        EXPECT_EQ(hit.x, r.x);
        EXPECT_EQ(hit.y, r.height);
        lPointOnSurface walker;
        ASSERT_TRUE(walker.Intersect(top, bottom, &hit));
        EXPECT_EQ(hit.x, r.x);
        EXPECT_EQ(hit.y, r.height);

        Vector3 points[4];
        ASSERT_EQ(surface_->intersectAll(Vector3(r.x, 0, z), Vector3(r.across, 0, z), points, 4), 2);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_NEAR(points[i].x, r.crossings[i], 32.0f);
            EXPECT_EQ(points[i].y, r.levels[i]);
        }
    }
}

namespace sweep
{
std::string messages;
void keep(const char* text)
{
    messages += text;
}

// The sloped default ground at a world point: its place in the square holding it, in double
// precision (the grid origin lies on a square border).
double tilt(double x, double z)
{
    auto local = [](double v) { return v - 10000.0 * std::floor(v / 10000.0) - 5000.0; };
    return 0.01 * local(x) + 0.02 * local(z) + 300.0;
}
} // namespace sweep

// Beside the block middles far out, where the old centre rounding showed most, every lookup of a
// sloped default square agrees with the ground under the point, and a vertical segment meets it.
TEST_F(SurfaceTest, FarLookupsAgreeWithTheGroundAroundBlockMiddles)
{
    SquareMaker maker;
    const Vector3 c0 = squareCenter(SquareKey(0, 0));
    const Square* ground = maker.grid(SquareKey(0, 0), 2, [&c0](float x, float z) {
        return static_cast<float>(0.01 * (x - c0.x) + 0.02 * (z - c0.z) + 300.0);
    });
    open(TerrainSpec(), ground);
    std::vector<std::pair<float, float>> points = {{267910000.0f, -153765.5f}}; // on a border
    for (int sign : {1, -1})
        for (int k = 0; k < 24; ++k)
        {
            // Block middles from 2.68e8 to 3.277e8 out, past the last key on the positive side.
            const double middle = sign * ((13405 + k * 2984 / 23) * 20000.0 - 90000.0);
            const float z = k % 2 ? static_cast<float>((13405 + 37 * k) * 20000.0 - 150000.0 + (k % 4 == 1 ? 16 : -16))
                                  : -153765.5f;
            for (int off : {-48, -32, -16, 0, 16, 32, 48}) points.emplace_back(static_cast<float>(middle + off), z);
        }
    const DPrintOutputProc saved = pDPrintOutputProc;
    sweep::messages.clear();
    pDPrintOutputProc = sweep::keep;
    lPointOnSurface moved; // walks from point to point, as a moving user does
    int wrong = 0;
    for (const auto& [x, z] : points)
    {
        const double expected = sweep::tilt(static_cast<double>(x) + 100000.0, static_cast<double>(z) + 160000.0);
        const float h = surface_->getHeight(x, z);
        moved.SetXZ(x, z);
        Vector3 a, b, c, n, hit, walked;
        surface_->getTriangleAt(x, z, a, b, c, n);
        const bool met = surface_->intersect(Vector3(x, 1000, z), Vector3(x, -1000, z), &hit);
        lPointOnSurface walker;
        const bool metWalking = walker.Intersect(Vector3(x, 1000, z), Vector3(x, -1000, z), &walked);
        const Vector3 normal = moved.GetNormal();
        const bool agree = std::fabs(h - expected) < 0.01 && std::fabs(moved.GetHeight() - expected) < 0.01 &&
                           std::min({a.x, b.x, c.x}) <= x && x <= std::max({a.x, b.x, c.x}) &&
                           std::min({a.z, b.z, c.z}) <= z && z <= std::max({a.z, b.z, c.z}) &&
                           std::fabs(n.x - normal.x) < 1e-6f && std::fabs(n.z - normal.z) < 1e-6f && met && hit.x == x && hit.z == z && std::fabs(hit.y - expected) < 0.01 &&
                           metWalking && walked.x == x && std::fabs(walked.y - expected) < 0.01;
        if (!agree && wrong++ < 5)
            ADD_FAILURE() << std::setprecision(10) << "at " << x << ", " << z << ": ground " << expected << ", height "
                          << h << ", point " << moved.GetHeight() << ", triangle x " << std::min({a.x, b.x, c.x})
                          << " to " << std::max({a.x, b.x, c.x}) << ", walk " << (met ? hit.y : NAN)
                          << ", point's walk " << (metWalking ? walked.y : NAN);
    }
    pDPrintOutputProc = saved;
    EXPECT_EQ(wrong, 0) << "of " << points.size();
    EXPECT_EQ(sweep::messages, "");
}

// A terrain with a default square answers everywhere: past the 16-bit keys the walks meet the
// default ground that the height reports, crossing the last key either way; hostile segments end.
TEST_F(SurfaceTest, WalksMeetTheDefaultGroundBeyondEveryKey)
{
    SquareMaker maker;
    open(TerrainSpec(), maker.grid(SquareKey(0, 0), 1, flat, "Sea")); // open sea at 10 around
    const float z = -152500.0f;
    struct Walk
    {
        const char* name;
        Vector3 from, to;
        float hitX; // NAN: the start is its own hit
    };
    const Walk walks[] = {
        {"down past the keys", {327590016.0f, 500, z}, {327590016.0f, -500, z}, 327590016.0f},
        {"down past the keys, below", {-327800000.0f, 500, z}, {-327800000.0f, -500, z}, -327800000.0f},
        {"down far out", {1e15f, 500, 2e12f}, {1e15f, -500, 2e12f}, 1e15f},
        {"down at the float's end", {3e38f, 500, -3e38f}, {3e38f, -500, -3e38f}, 3e38f},
        {"out across the last key", {327570000.0f, 100, z}, {327610000.0f, -100, z}, 327588000.0f},
        {"in across the last key", {327600000.0f, 100, z}, {327500000.0f, -100, z}, 327555000.0f},
        {"below ground far out", {1e30f, 5, z}, {-1e30f, -500, z}, NAN},
    };
    for (const Walk& w : walks)
    {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(surface_->getHeight(w.from.x, w.from.z), 10.0f);
        Vector3 hit, walked;
        ASSERT_TRUE(surface_->intersect(w.from, w.to, &hit));
        lPointOnSurface walker;
        ASSERT_TRUE(walker.Intersect(w.from, w.to, &walked));
        for (const Vector3& h : {hit, walked})
        {
            if (std::isnan(w.hitX))
            {
                EXPECT_TRUE(h.x == w.from.x && h.y == w.from.y && h.z == w.from.z);
                continue;
            }
            EXPECT_NEAR(h.x, w.hitX, 64.0f);
            EXPECT_NEAR(h.y, 10.0f, 0.01f);
            EXPECT_EQ(h.z, w.from.z);
        }
    }
    // The ground track's edge crossings go on past the last key, in their places.
    Vector3 points[16];
    ASSERT_EQ(surface_->intersectAll(Vector3(327565000.0f, 0, z), Vector3(327605000.0f, 0, z), points, 16), 8);
    const double crossings[] = {327570000, 327572500, 327580000, 327582500, 327590000, 327592500, 327600000, 327602500};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_NEAR(points[i].x, crossings[i], 32.0f) << i;
        EXPECT_EQ(points[i].y, 10.0f) << i;
    }
    // Segments that are not finite, or reach across the whole float range, end without a hit.
    const Vector3 hostile[][2] = {{{1e30f, 500, z}, {-1e30f, -500, z}},       {{NAN, 500, z}, {0, -500, z}},
                                  {{0, 500, z}, {NAN, -500, z}},              {{5000, 500, 5000}, {INFINITY, -500, 5000}},
                                  {{-INFINITY, 500, z}, {INFINITY, -500, z}}, {{5000, NAN, 5000}, {5000, -500, 5000}}};
    for (const auto& s : hostile)
    {
        SCOPED_TRACE(testing::Message() << s[0].x << ", " << s[0].y << " to " << s[1].x);
        Vector3 hit;
        EXPECT_FALSE(surface_->intersect(s[0], s[1], &hit));
        EXPECT_EQ(surface_->intersectAll(s[0], s[1], points, 16), 0);
        lPointOnSurface walker;
        EXPECT_FALSE(walker.Intersect(s[0], s[1], &hit));
    }
}

// A walk entering a square whose border is cut otherwise than the one it leaves (keyed squares of
// 2 by 2 quads beside an open sea of 3 by 3) goes on from the edge its track crosses: it meets the
// sea beyond the keyed squares, inside the keys and past them, and the keyed ground from the sea.
TEST_F(SurfaceTest, WalksEnterSquaresCutOtherwiseWhereTheirTrackCrosses)
{
    struct Row
    {
        const char* name;
        int x0, x1;
        Vector3 from, to;
        float hitX, hitZ;  // where the segment meets the ground at 10
        float past, pastZ; // the border the track crosses into a square cut otherwise: x (or NaN) and z
    };
    const float far = 327560000.0f; // key 32766 begins here; 32767 lies outside the layer, 32768 past the keys
    const Row rows[] = {
        {"onto the sea along x", 10, 12, {25000, 110, 18000}, {41000, -90, 18000}, 33000, 18000, 30000, NAN},
        {"onto the sea along z", 10, 12, {18000, 110, 25000}, {18000, -90, 41000}, 18000, 33000, NAN, 30000},
        {"from the sea", 10, 12, {35000, 110, 18000}, {19000, -90, 18000}, 27000, 18000, 30000, NAN},
        {"onto the sea past the keys", 32765, 32766, {far + 5000, 110, 18000}, {far + 37000, -90, 18000}, far + 21000,
         18000, far + 10000, NAN},
    };
    SquareMaker maker;
    const Square* sea = maker.grid(SquareKey(0, 0), 3, flat, "Sea");
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        TerrainSpec spec;
        spec.x0 = r.x0, spec.x1 = r.x1;
        open(spec, sea);
        const float slack = std::max(1.0f, std::fabs(r.hitX) * 2e-7f);
        Vector3 hit, walked;
        EXPECT_TRUE(surface_->intersect(r.from, r.to, &hit));
        lPointOnSurface walker;
        EXPECT_TRUE(walker.Intersect(r.from, r.to, &walked));
        for (const Vector3& h : {hit, walked})
        {
            EXPECT_NEAR(h.x, r.hitX, slack);
            EXPECT_NEAR(h.z, r.hitZ, slack);
            EXPECT_NEAR(h.y, 10.0f, 0.01f);
        }
        // The ground track's edge crossings go on into the square entered.
        Vector3 points[64];
        const Vector3 level(r.to.x, r.from.y, r.to.z);
        const int n = surface_->intersectAll(r.from, level, points, 64);
        // Along the axis of the border crossed, how far a point lies past it towards the end.
        auto pastBorder = [&r](const Vector3& p) {
            return std::isnan(r.past) ? (p.z - r.pastZ) * (r.to.z > r.pastZ ? 1.0f : -1.0f)
                                      : (p.x - r.past) * (r.to.x > r.past ? 1.0f : -1.0f);
        };
        int beyond = 0;
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ(points[i].y, 10.0f) << i;
            beyond += pastBorder(points[i]) > 1000.0f;
        }
        EXPECT_GE(beyond, 2) << "of " << n;
    }
}

TEST_F(SurfaceTest, NormalsTrianglesAndFaces)
{
    TerrainSpec spec;
    spec.height = slope;
    open(spec);
    const Vector3 expected = Vector3(-0.01f, 1.0f, -0.02f).normalizedSafe();
    Vector3 a, b, c, n;
    surface_->getTriangleAt(12345, 23456, a, b, c, n);
    EXPECT_NEAR(n.x, expected.x, 1e-5f);
    EXPECT_NEAR(n.y, expected.y, 1e-5f);
    EXPECT_NEAR(n.z, expected.z, 1e-5f);
    // World vertices lie on the terrain.
    for (const Vector3& v : {a, b, c}) EXPECT_NEAR(v.y, slope(v.x, v.z), 0.01f);

    int face = -2;
    SquareKey key;
    EXPECT_EQ(surface_->findFace(12345, 23456, face, key), face);
    EXPECT_GE(face, 0);
    EXPECT_EQ(key, SquareKey(11, 18));
    Vector3 a2, b2, c2, n2;
    surface_->getTriangle(key, face, a2, b2, c2, n2);
    EXPECT_EQ(a2.x, a.x);
    EXPECT_EQ(c2.z, c.z);
    surface_->getTriangle(key, -1, a2, b2, c2, n2);
    EXPECT_EQ(n2.y, 1.0f);
    EXPECT_EQ(a2.x, 0.0f);
    surface_->getTriangle(key, 999, a2, b2, c2, n2);
    EXPECT_EQ(n2.y, 1.0f);

    surface_->getTriangleAt(-50000, 0, a, b, c, n);
    EXPECT_EQ(n.y, 1.0f);
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(surface_->findFace(-50000, 0, face, key), -1);
}

TEST_F(SurfaceTest, SurfaceTypes)
{
    TerrainSpec spec;
    spec.type = [](SquareKey k) { return k.x == 12 ? "Sea" : (k.z == 18 ? "River" : "Land"); };
    open(spec);
    EXPECT_EQ(surface_->getSurfaceType(25000, 5000), 1);
    EXPECT_EQ(surface_->getSurfaceType(5000, 25000), 4);
    EXPECT_EQ(surface_->getSurfaceType(5000, 5000), 0);
    EXPECT_EQ(surface_->getSurfaceType(-50000, 5000), 0);
}

TEST_F(SurfaceTest, UncoveredPointHasUndefType)
{
    // A square built without checks has no links: the walk finds no face.
    const std::string path = dir_ / "nocheck.bin";
    SquareMaker maker;
    std::map<lSquareInputKey, const Square*> input;
    input[lSquareInputKey{SquareKey(10, 16), 0, 0}] = maker.grid(SquareKey(10, 16), 1, flat, "Land", true);
    std::string errors;
    std::set<SquareKey> failed;
    buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    landscape::lSurfaceImpl s;
    s.open(nullptr, path.c_str());
    EXPECT_EQ(s.getSurfaceType(5000, 5000), 33);
    EXPECT_EQ(s.getHeight(5000, 5000), 0.0f);
}

TEST_F(SurfaceTest, RangesAndMaxHeights)
{
    TerrainSpec spec;
    spec.x0 = 4, spec.x1 = 10, spec.z0 = 16, spec.z1 = 16;
    spec.height = [](float x, float) { return x < -40000.0f ? 300.0f : 10.0f; };
    open(spec);
    SquareKey min, max;
    surface_->getSquareRange(min, max);
    EXPECT_EQ(min, SquareKey(4, 16));
    EXPECT_EQ(max, SquareKey(11, 17));
    surface_->getBlockRange(min, max);
    EXPECT_EQ(min, SquareKey(2, 8));
    EXPECT_EQ(max, SquareKey(5, 8));
    // x -60000..-50000 is key 4, the 300-high square.
    EXPECT_EQ(surface_->getMaxHeightAround(-51000, 5000, 2000), 300.0f);
    EXPECT_EQ(surface_->getMaxHeightAround(5000, 5000, 100), 10.0f);
    EXPECT_EQ(surface_->getMaxHeightAround(5000, -50000, 100), 0.0f);
    EXPECT_EQ(surface_->getMaxHeight(SquareKey(4, 16), 0), 300.0f);
    EXPECT_EQ(surface_->getMaxHeight(SquareKey(2, 8), 2), 300.0f);
}

// Counts the cached objects alive, to show that closing releases them.
int liveObjects = 0;
struct CountedShape : lSurface::lShape
{
    CountedShape() { ++liveObjects; }
    ~CountedShape() override { --liveObjects; }
};
struct CountedSquare : lSurface::lSquare
{
    CountedSquare() { ++liveObjects; }
    ~CountedSquare() override { --liveObjects; }
};
struct CountedRegion : lSurface::lRegion
{
    CountedRegion() { ++liveObjects; }
    ~CountedRegion() override { --liveObjects; }
};
struct CountingManager : landscape::lSurfaceDataManager
{
    lSurface::lShape* createShape() override { return new CountedShape(); }
    lSurface::lSquare* createSquare() override { return new CountedSquare(); }
    lSurface::lRegion* createRegion() override { return new CountedRegion(); }
};

TEST_F(SurfaceTest, CachesShareShapesAndReleaseOnClose)
{
    TerrainSpec spec;
    spec.height = slope;
    const std::string path = dir_ / "cache.bin";
    writeTerrain(path, spec);
    CountingManager manager;
    {
        landscape::lSurfaceImpl s;
        s.open(&manager, path.c_str());
        lSurface::lSquare* sq = s.getSquare(SquareKey(11, 17));
        ASSERT_NE(sq, nullptr);
        EXPECT_EQ(sq, s.getSquare(SquareKey(11, 17)));
        ASSERT_TRUE(sq->layer0);
        // No layer 1 in the file: both holders hold the same shape.
        EXPECT_EQ(sq->layer0.get(), sq->layer1.get());
        EXPECT_EQ(sq->layer0->square, s.findSquare(SquareKey(11, 17), 0));

        lSurface::lRegion* region = s.getRegion(SquareKey(5, 8));
        EXPECT_EQ(region->children[1 * 2 + 1].get(), sq);
        EXPECT_FALSE(region->layer2);
        EXPECT_EQ(s.cachedRegions(), 1u);
        EXPECT_EQ(s.cachedSquares(), 4u);
        // Keys beyond the file's range are cached too, each once, apart from those inside it.
        lSurface::lSquare* far = s.getSquare(SquareKey(50, -7));
        EXPECT_EQ(far, s.getSquare(SquareKey(50, -7)));
        EXPECT_NE(far, s.getSquare(SquareKey(12, 18)));
        EXPECT_EQ(far->key, SquareKey(50, -7));
        EXPECT_EQ(s.cachedSquares(), 6u);
        EXPECT_GT(liveObjects, 0);

        // A borrowed square stays alive while the caller holds a reference past close.
        misc::RefHolder<lSurface::lSquare> kept(sq);
        s.close();
        EXPECT_EQ(s.cachedSquares(), 0u);
        EXPECT_EQ(s.cachedShapes(), 0u);
        EXPECT_EQ(sq->refCount(), 1);
        EXPECT_EQ(s.getSquaresFile(), nullptr);
        EXPECT_EQ(s.getHeight(15000, 15000), 0.0f);
    }
    EXPECT_EQ(liveObjects, 0);
}

TEST_F(SurfaceTest, OpenFailuresNameTheFileAndTheCause)
{
    const std::string missing = dir_ / "missing.bin";
    const std::string older = dir_ / "older.bin";
    TerrainSpec spec;
    writeTerrain(older, spec);
    std::string bytes;
    ASSERT_TRUE(platform::readWholeFile(older, bytes));
    bytes[0] = 2;  // the version word
    ASSERT_TRUE(platform::writeFileAtomic(older, bytes.data(), bytes.size()));
    struct Case
    {
        std::string path;
        std::string cause;
    };
    // A long name in a missing folder: the cause after it is kept whole.
    const std::string longName = dir_ / ("missing/" + std::string(240, 'a') + ".bin");
    for (const Case& c : {Case{missing, "CreateFile() 2: The system cannot find the file specified."},
                          Case{older, "version 2, where this build reads version 1"},
                          Case{longName, "CreateFile() 2: The system cannot find the file specified."}})
    {
        SCOPED_TRACE(c.path);
        landscape::lSurfaceImpl s;
        try
        {
            s.open(nullptr, c.path.c_str());
            FAIL() << "no error";
        }
        catch (const misc::error& e)
        {
            EXPECT_EQ(std::string(e.message()), "can't open SURFACE file " + c.path + ", cause: " + c.cause);
        }
        EXPECT_EQ(s.getSquaresFile(), nullptr);
    }
}

TEST_F(SurfaceTest, IntersectHitsTheSlopeAcrossBorders)
{
    TerrainSpec spec;
    spec.height = slope;
    open(spec);
    Vector3 hit;
    // Straight down.
    ASSERT_TRUE(surface_->intersect(Vector3(12000, 1000, 17000), Vector3(12000, -1000, 17000), &hit));
    EXPECT_NEAR(hit.y, slope(12000, 17000), 0.01f);
    // A start below the ground is its own hit.
    ASSERT_TRUE(surface_->intersect(Vector3(12000, 0, 17000), Vector3(20000, 1000, 17000), &hit));
    EXPECT_EQ(hit.x, 12000.0f);
    EXPECT_EQ(hit.y, 0.0f);
    // A slanted segment crossing two borders before it meets the ground in square (11, 17).
    const Vector3 from(1000, 1000, 3000), to(29000, -1000, 25000);
    ASSERT_TRUE(surface_->intersect(from, to, &hit));
    const float t = 925.0f / 2720.0f;
    EXPECT_NEAR(hit.x, 1000 + 28000 * t, 0.5f);
    EXPECT_NEAR(hit.z, 3000 + 22000 * t, 0.5f);
    EXPECT_NEAR(hit.y, slope(hit.x, hit.z), 0.05f);
    // Passing above the whole terrain and leaving it: no hit.
    EXPECT_FALSE(surface_->intersect(Vector3(1000, 2000, 3000), Vector3(45000, 2000, 3000), &hit));
    // Outside the terrain.
    EXPECT_FALSE(surface_->intersect(Vector3(-50000, 100, 0), Vector3(-50000, -100, 0), &hit));
}

// A vertical segment standing on a square border or a triangle edge meets the ground there, from
// any height above it to any depth below: the hit keeps the segment's x and z.
TEST_F(SurfaceTest, VerticalSegmentsOnEdgesMeetTheGround)
{
    TerrainSpec spec;
    spec.height = slope;
    open(spec);
    uint32_t seed = 11;
    auto next = [&seed](float span) {
        seed = seed * 1664525u + 1013904223u;
        return span * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    int missed = 0, total = 0;
    for (float edge : {10000.0f, 20000.0f, 5000.0f, 15000.0f})
        for (int i = 0; i < 400; ++i)
        {
            const float along = next(30000.0f);
            // Borders and edges along x, then along z.
            const float x = i % 2 ? edge : along, z = i % 2 ? along : edge;
            const float h = surface_->getHeight(x, z);
            const Vector3 top(x, h + 1.0f + next(2000.0f), z), bottom(x, h - 1.0f - next(2000.0f), z);
            Vector3 hit, walked;
            lPointOnSurface walker;
            const bool met = surface_->intersect(top, bottom, &hit), metWalking = walker.Intersect(top, bottom, &walked);
            ++total;
            if (!(met && hit.x == x && hit.z == z && std::fabs(hit.y - h) < 0.01f && metWalking && walked.x == x &&
                  walked.z == z && std::fabs(walked.y - h) < 0.01f) &&
                missed++ < 3)
                ADD_FAILURE() << "at " << x << ", " << z << " from " << top.y << " to " << bottom.y << ": "
                              << (met ? hit.y : NAN) << ", walking " << (metWalking ? walked.y : NAN);
        }
    EXPECT_EQ(missed, 0) << "of " << total;
}

TEST_F(SurfaceTest, LongSegmentsAreCutAtOneMillion)
{
    SquareMaker maker;
    TerrainSpec spec;
    open(spec, maker.grid(SquareKey(0, 0), 1, flat, "Sea")); // open sea at 10 everywhere around
    Vector3 hit;
    // Descending to ground level 0.9e6 away: inside the cut.
    ASSERT_TRUE(surface_->intersect(Vector3(5000, 100, 5000), Vector3(5000 + 3e6f, -200, 5000), &hit));
    EXPECT_NEAR(hit.x, 5000 + 0.9e6f, 1.0f);
    // Reaching ground level 1.5e6 away: beyond the cut, so no hit.
    EXPECT_FALSE(surface_->intersect(Vector3(5000, 100, 5000), Vector3(5000 + 3e6f, -80, 5000), &hit));
    // Aimed at an end so far that the length overflows a float: reaching ground level 0.45e6 away.
    const Vector3 from(5000, 100, 5000), far(3e20f, -6e16f, 5000);
    ASSERT_TRUE(surface_->intersect(from, far, &hit));
    EXPECT_NEAR(hit.x, 5000 + 0.45e6f, 1.0f);
    lPointOnSurface point;
    ASSERT_TRUE(point.Intersect(from, far, &hit));
    EXPECT_NEAR(hit.x, 5000 + 0.45e6f, 1.0f);
}

TEST_F(SurfaceTest, IntersectAllCollectsEdgeCrossings)
{
    TerrainSpec spec;
    spec.quads = 1;
    open(spec);
    Vector3 pts[8];
    const Vector3 from(1000, 0, 2500), to(19000, 0, 2500);
    ASSERT_EQ(surface_->intersectAll(from, to, pts, 8), 3);
    EXPECT_FLOAT_EQ(pts[0].x, 7500.0f);
    EXPECT_FLOAT_EQ(pts[1].x, 10000.0f);
    EXPECT_FLOAT_EQ(pts[2].x, 17500.0f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(pts[i].y, 10.0f);
        EXPECT_FLOAT_EQ(pts[i].z, 2500.0f);
    }
    EXPECT_EQ(surface_->intersectAll(from, to, pts, 2), 2);
    EXPECT_EQ(surface_->intersectAll(from, to, pts, 0), 0);
    // Walking off the terrain keeps the crossings found so far.
    EXPECT_EQ(surface_->intersectAll(Vector3(21000, 0, 2500), Vector3(45000, 0, 2500), pts, 8), 2);
}

// A square whose start triangle is none (-1, which a file may hold): no triangle is found under a
// start there, so no walk from it meets the ground, the segment queries alike.
TEST_F(SurfaceTest, SegmentsFromASquareWithoutAStartTriangleMeetNothing)
{
    SquareMaker maker;
    TerrainSpec spec; // keys 10 to 12 by 16 to 18, flat at 10: world 0 to 30000
    std::map<lSquareInputKey, const Square*> input = makeSquares(maker, spec);
    Square* startless = maker.grid(SquareKey(11, 17), 2, flat);
    startless->startTriangle = -1;
    input[lSquareInputKey{SquareKey(11, 17), 0, 0}] = startless;
    const std::string path = dir_ / "startless.bin";
    std::string errors;
    std::set<SquareKey> failed;
    buildSquaresFile(path.c_str(), nullptr, input, nullptr, nullptr, errors, failed);
    ASSERT_EQ(errors, "");
    openFile(path);
    EXPECT_EQ(surface_->getHeight(15000, 15000), 0.0f);

    struct Row
    {
        Vector3 from, to;
        bool hits;
    };
    const Row rows[] = {
        {{15000, 50, 15000}, {15000, -50, 15000}, false}, // straight down
        {{15000, 50, 15000}, {25000, -50, 25000}, false}, // onto it, and on into (12, 18)
        {{15000, 5, 15000}, {25000, -50, 25000}, false},  // from below its ground
        {{5000, 50, 5000}, {15000, -50, 15000}, true},    // from (10, 16): meets its ground first
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.from.x << ", " << r.from.y << ", " << r.from.z);
        Vector3 hit(1, 2, 3), walked(4, 5, 6);
        const bool met = surface_->intersect(r.from, r.to, &hit);
        lPointOnSurface point;
        EXPECT_EQ(met, r.hits);
        EXPECT_EQ(point.Intersect(r.from, r.to, &walked), met);
        if (met)
        {
            EXPECT_EQ(hit.x, walked.x);
            EXPECT_EQ(hit.y, walked.y);
            EXPECT_EQ(hit.z, walked.z);
            EXPECT_NEAR(hit.y, 10.0f, 1e-3f);
        }
    }
}

TEST_F(SurfaceTest, NearestSeaOrLand)
{
    TerrainSpec spec;
    spec.type = [](SquareKey k) { return k.x == 12 ? "Sea" : "Land"; };
    open(spec);
    Vector3 found;
    const Vector3 start(17000, 0, 5000);
    ASSERT_TRUE(surface_->findNearestSeaOrLand(start, found, true, 10000));
    EXPECT_GE(found.x, 20000.0f);
    EXPECT_LT(distanceXZ(found, start), 3500.0f);
    EXPECT_EQ(found.y, 10.0f);
    // From a sea point, looking for sea, the start itself.
    ASSERT_TRUE(surface_->findNearestSeaOrLand(Vector3(25000, 0, 5000), found, true, 10000));
    EXPECT_EQ(found.x, 25000.0f);
    // Looking for land from the sea.
    ASSERT_TRUE(surface_->findNearestSeaOrLand(Vector3(21000, 0, 5000), found, false, 10000));
    EXPECT_LT(found.x, 20000.0f);
    // No room to search.
    EXPECT_FALSE(surface_->findNearestSeaOrLand(start, found, true, 10));
}

TEST_F(SurfaceTest, FlatPlaceAwayFromTheSlope)
{
    TerrainSpec spec;
    spec.height = [](float x, float) { return x < 10000.0f ? 10000.0f - x : 0.0f; };
    open(spec);
    Vector3 found;
    const float angle = 10.0f * degToRad;
    ASSERT_TRUE(surface_->findFlatPlace(Vector3(9500, 0, 15000), found, angle, 5000));
    EXPECT_GE(found.x, 10075.0f);
    EXPECT_EQ(found.y, 0.0f);
    // A flat start is taken at once.
    ASSERT_TRUE(surface_->findFlatPlace(Vector3(15000, 0, 15000), found, angle, 5000));
    EXPECT_EQ(found.x, 15000.0f);
    // All slope within reach: nothing.
    EXPECT_FALSE(surface_->findFlatPlace(Vector3(3000, 0, 15000), found, angle, 500));
}

TEST(SurfaceSpiral, StepGrowsRadiusAndStops)
{
    Vector3 offset(0, 0, 10);
    float radius = 10.0f, step = 5.0f;
    ASSERT_TRUE(landscape::lSurfaceImpl::spiralStep(offset, radius, step, 100.0f));
    const float d = 25.0f / (6.2831855f * 100.0f);
    EXPECT_FLOAT_EQ(radius, 10.0f + d * 10.0f);
    EXPECT_FLOAT_EQ(step, 5.0f + d * 5.0f * 0.67f);
    EXPECT_NEAR(offset.length(), 10.0f * (1 + d), 1e-4f);
    EXPECT_GT(offset.x, 0.0f);
    float big = 100.0f;
    EXPECT_FALSE(landscape::lSurfaceImpl::spiralStep(offset, big, step, 100.0f));
}
} // namespace
