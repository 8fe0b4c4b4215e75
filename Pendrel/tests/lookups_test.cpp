// Computed lookup textures on the headless device: the specular and per-pixel fog cubes, the fog
// ramps, the renderer's gloss lookups, and loads that fail.
#include "AssertCapture.h"
#include "ResourceTestSupport.h"
#include "TextureTestSupport.h"

#include "Pendrel/Include/Lookups/FogMeltTexture.h"
#include "Pendrel/Include/Lookups/PhongLookup.h"
#include "Pendrel/Include/Lookups/PixFogLookupCube.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "Pendrel/Include/Textures/TextureKinds.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace d3d = platform::d3d8;
using namespace Graphics;
using restest::PrintCapture;
using textest::parseConfig;
using textest::texels;

namespace
{
// Side length in texels of every cube face and gloss lookup the tests read. The index arithmetic
// row * edge + column assumes each face was built at this size, and the 64 in faceDirection is
// half of it.
constexpr int edge = 128;

// The direction a texel of a cube face looks along, by the documented cube-map convention: with
// u = (column - 64) / 64 and v = (row - 64) / 64, +X looks along (1, -v, -u), -X (-1, -v, u),
// +Y (u, 1, v), -Y (u, -1, -v), +Z (u, -v, 1) and -Z (-u, -v, -1).
void faceDirection(int face, int row, int column, double& x, double& y, double& z)
{
    // These are texel corners, not centres: column 0 gives u = -1, column 64 gives exactly 0 and
    // column 127 gives 63/64. So row 64, column 64 lies on the face's axis, and the cases below
    // pick 64 to hit whole directions.
    const double u = (column - 64) / 64.0;
    const double v = (row - 64) / 64.0;
    // Rows follow the D3DCUBEMAP_FACE order +X, -X, +Y, -Y, +Z, -Z, so the face constants the
    // tests pass index this table directly.
    const double table[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
    // One component is always ±1, so the length is at least 1 and the divisions below are defined.
    const double length = std::sqrt(table[face][0] * table[face][0] + table[face][1] * table[face][1] +
                                    table[face][2] * table[face][2]);
    x = table[face][0] / length;
    y = table[face][1] / length;
    z = table[face][2] / length;
}

// Expected specular texel: alpha is 256 × (-ny)^exponent, truncated and clamped at 255; red is
// full, green and blue are zero. A level or upward direction (ny >= 0, which includes -0.0) gets
// alpha 0. For ny = -0.6 and exponent 2, 0.36 × 256 = 92.16 gives 0x5CFF0000.
DWORD phongTexel(double ny, double exponent)
{
    const double value = ny >= 0 ? 0 : std::min(255.0, std::pow(-ny, exponent) * 256.0);
    return static_cast<DWORD>(value) << 24 | 0x00FF0000u;
}

// The exact texel of a direction whose y component is ny, worked out in doubles; false where the
// float arithmetic of the lookup may land on either side of a whole step.
bool decisivePhongTexel(double ny, double exponent, DWORD& texel)
{
    // The value is kept unclamped here so the test below can see how close it lies to a whole
    // step.
    const double value = ny >= 0 ? 0 : std::pow(-ny, exponent) * 256.0;
    texel = static_cast<DWORD>(std::min(255.0, value)) << 24 | 0x00FF0000u;
    const double margin = 1e-4 * value;
    const double step = value - std::floor(value);
    // A texel is decisive when the clamp is certain, when its fraction lies more than a relative
    // 1e-4 from both whole neighbours, or when it is exactly zero. 92.16 has fraction 0.16 against
    // a margin of about 0.009, so it counts. 255.01 has a margin of about 0.0255: it is not past
    // 255.0255 and its fraction 0.01 is inside the margin, so it is skipped.
    return value > 255 + margin || (step > margin && step < 1 - margin) || value == 0;
}

// Expected fog texel: alpha and blue full, red zero, green 255 × max(0.1, |ny|) truncated. A level
// direction gives 0.1 × 255 = 25.5, so green is 0x19; straight up or down gives 0xFF00FFFF.
DWORD pixFogTexel(double ny)
{
    const double v = std::max(0.1, std::fabs(ny));
    return 0xFF0000FFu | static_cast<DWORD>(v * 255.0) << 8;
}

// Alpha, red, green and blue may each be one off where float and double truncate differently.
bool nearTexel(DWORD a, DWORD b)
{
    // The four bytes are compared separately, so a one-step difference in one channel cannot carry
    // into the next.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1) return false;
    return true;
}

std::vector<DWORD> faceTexels(DXCubeTexture& cube, int face)
{
    // Reads level 0 of the face and hands the surface back through ReleaseSurface once its texels
    // are copied. An empty vector makes the callers' size checks fail instead of reading past the
    // end.
    IDirect3DSurface8* surface = cube.GetFaceSurface(face, 0);
    EXPECT_NE(surface, nullptr) << face;
    if (!surface) return {};
    std::vector<DWORD> out = texels(surface);
    cube.ReleaseSurface(surface);
    return out;
}

// Every texel of every face against `expected` (face, row, column); the first misses are shown.
void expectCube(DXCubeTexture& cube, const std::function<DWORD(int, int, int)>& expected)
{
    // Misses are counted over all six faces but only the first five are reported, so one wrong
    // formula does not flood the output.
    int misses = 0;
    for (int face = 0; face < 6; ++face)
    {
        const std::vector<DWORD> got = faceTexels(cube, face);
        // Inside a helper, ASSERT returns from expectCube only; the calling test goes on with its
        // own checks.
        ASSERT_EQ(got.size(), static_cast<size_t>(edge * edge));
        for (int i = 0; i < edge; ++i)
            for (int j = 0; j < edge; ++j)
            {
                const DWORD want = expected(face, i, j);
                if (nearTexel(got[i * edge + j], want)) continue;
                if (++misses <= 5)
                    ADD_FAILURE() << "face " << face << " row " << i << " column " << j << std::hex << ": 0x"
                                  << got[i * edge + j] << " instead of 0x" << want;
            }
    }
    EXPECT_EQ(misses, 0);
}

// Reads the whole face to get one texel. The 0 returned for an unreadable face matches none of the
// texels the tests expect, since every expected specular texel has full red and every fog texel
// full alpha.
DWORD texelAt(DXCubeTexture& cube, int face, int row, int column)
{
    const std::vector<DWORD> got = faceTexels(cube, face);
    return got.empty() ? 0 : got[row * edge + column];
}

std::vector<DWORD> rampTexels(FogMeltTexture& ramp)
{
    // The ramp is a 2D texture, so its D3D texture is viewed as IDirect3DTexture8 and read from
    // level 0.
    auto* texture = static_cast<IDirect3DTexture8*>(ramp.GetD3DTexture());
    if (!texture) return {};
    IDirect3DSurface8* surface = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &surface))) return {};
    std::vector<DWORD> out = texels(surface);
    // Balances the reference GetSurfaceLevel added to the surface.
    surface->Release();
    return out;
}

// The fog ramp worked out in doubles: below = the ramp used under the fog level.
BYTE rampByte(bool below, int i, int j, int width, int height, double end, double q, double p1, double p2)
{
    // Column j stands for distance 10000 × j / width and row i for height fraction i / height.
    // With 32 columns the last column is d = 9687.5.
    const double d = 10000.0 * j / width;
    const double t = static_cast<double>(i) / height;
    // Distance fog is 1.01 minus (1 - e^(-d × p1 / end)) × p2. At d = 0 the term is 0, so f is
    // 1.01.
    double f = 1.01 - (1 - std::exp(-d / end * p1)) * p2;
    if (q != 0)
    {
        // Above the fog level, k = (1 - 1/(4t + 1)) × d is zero on row 0 and grows with t. Below
        // it, k = d / (4t + 1) is the full distance on row 0 and shrinks with t.
        const double k = below ? d / (4 * t + 1) : (1 - 1 / (4 * t + 1)) * d;
        f -= (1 - std::exp(-k / q)) * 1.01;
    }
    f = std::max(f, 0.0);
    // Fade over the far fifth: g is 1 until d = 8000, then falls linearly to 0 at 10000. With 256
    // columns, column 255 is d ≈ 9960.9, so g ≈ 0.0195 and the byte is 4.
    const double g = d < 8000 ? 1 : 1 - (d - 8000) / 2000;
    // Taking the minimum with g also caps the 1.01 of the near columns at 1, so column 0 is 255.
    return static_cast<BYTE>(std::min(f, g) * 255);
}

// Fixture over textest::ModuleTest, whose resourcer, renderer and start() the tests use. fetch
// looks a texture up by name and yields null, with a failed expectation, when it is missing or of
// another class.
class LookupTest : public textest::ModuleTest
{
protected:
    template <class T>
    T* fetch(const std::string& name)
    {
        auto* t = dynamic_cast<T*>(resourcer->getResource(resourceTexture, name));
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    // Count of live default-pool resources on the renderer's device. The tests compare it before
    // and after a load to show nothing was left behind.
    UINT liveDefaultPool() const { return d3d::deviceStats(renderer->GetDevice()).liveDefaultPoolResources; }

    std::unique_ptr<ConfigParser> config;
};
} // namespace

TEST_F(LookupTest, TheBuiltInLookupsAreRegisteredUnderTheirNames)
{
    auto* phong = fetch<PhongLookup>("PhongSpecular16");
    auto* pixFog = fetch<PixFogLookupCube>("PixFogRenorm");
    ASSERT_TRUE(phong && pixFog);
    EXPECT_EQ(phong, globalPhongLookup);
    EXPECT_EQ(pixFog, globalPixFogLookup);
    // The registered specular cube uses exponent 16; a default-constructed one uses 128.
    EXPECT_EQ(phong->GetExponent(), 16.0f);
    EXPECT_EQ(PhongLookup().GetExponent(), 128.0f);
    EXPECT_NE(fetch<FogMeltTexture>("FogMap"), nullptr);
    auto* below = fetch<FogMeltTexture>("FogMap2");
    ASSERT_NE(below, nullptr);
    // FogMap2 is fetched as a FogMeltTexture yet reports FogMeltTexture2, so the below-level ramp
    // is reachable through the base type.
    EXPECT_EQ(below->GetClassName(), "FogMeltTexture2");

    struct Case
    {
        DXTexture* texture;
        const char* className;
        bool alpha;
        float priority;
    } cases[] = {{phong, "PhongLookup", true, 3.0f},
                 {pixFog, "PixFogLookupCube", false, 3.0f},
                 {fetch<FogMeltTexture>("FogMap"), "FogMeltTexture", true, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.className);
        EXPECT_EQ(c.texture->GetClassName(), c.className);
        // These textures are computed, so any file load is refused.
        EXPECT_FALSE(c.texture->Init("anything.dds")) << "never read from a file";
        EXPECT_EQ(c.texture->HasAlpha(), c.alpha);
        EXPECT_EQ(c.texture->GetLoadPriority(), c.priority);
        // Each is built in a single step.
        EXPECT_EQ(c.texture->GetMaxStep(), 1);
    }
}

TEST_F(LookupTest, TheSpecularCubeHoldsThePowerOfTheDownwardComponent)
{
    ASSERT_TRUE(start());
    PhongLookup& phong = *globalPhongLookup;
    phong.LoadTo(1);
    ASSERT_EQ(phong.GetStep(), 1);
    ASSERT_NE(phong.GetD3DTexture(), nullptr);
    // Exact wherever the step is clear of float rounding: 256 x the power, truncated.
    int decisive = 0;
    int misses = 0;
    for (int face = 0; face < 6; ++face)
    {
        const std::vector<DWORD> got = faceTexels(phong, face);
        ASSERT_EQ(got.size(), static_cast<size_t>(edge * edge));
        for (int i = 0; i < edge; ++i)
            for (int j = 0; j < edge; ++j)
            {
                double x, y, z;
                faceDirection(face, i, j, x, y, z);
                DWORD want = 0;
                // Texels where float and double may truncate to different steps are left out
                // rather than given a tolerance.
                if (!decisivePhongTexel(y, 16, want)) continue;
                ++decisive;
                if (got[i * edge + j] != want && ++misses <= 5)
                    ADD_FAILURE() << "face " << face << " row " << i << " column " << j << std::hex << ": 0x"
                                  << got[i * edge + j] << " instead of 0x" << want;
            }
    }
    EXPECT_EQ(misses, 0);
    // Guards the skip: at least 95% of the 98304 texels (93388) must actually be checked.
    EXPECT_GT(decisive, 6 * edge * edge * 95 / 100);
    // The -Y centre is (0, -1, 0), so 1^16 × 256 = 256, clamped to 255.
    EXPECT_EQ(texelAt(phong, D3DCUBEMAP_FACE_NEGATIVE_Y, 64, 64), 0xFFFF0000u) << "straight down: 256 clamped";
    EXPECT_EQ(texelAt(phong, D3DCUBEMAP_FACE_POSITIVE_Y, 64, 64), 0x00FF0000u);

    // A new exponent waits for the next load.
    const DWORD before = texelAt(phong, D3DCUBEMAP_FACE_POSITIVE_Z, 112, 64);
    phong.SetExponent(2.0f);
    // This is still the exponent-16 texel; a rebuilt cube would give 92 here.
    EXPECT_EQ(texelAt(phong, D3DCUBEMAP_FACE_POSITIVE_Z, 112, 64), before);
    // Unloading to step 0 and loading again rebuilds the cube with exponent 2.
    phong.Unload(0);
    phong.LoadTo(1);
    // Texels whose directions have a y component of -0.6 or -0.8 (3-4-5 triangles).
    struct Case
    {
        const char* name;
        int face;
        int row;
        int column;
        DWORD alpha;
    } cases[] = {
        {"+Z, y -0.6: 0.36 x 256 = 92.16", D3DCUBEMAP_FACE_POSITIVE_Z, 112, 64, 92},
        {"+X, y -0.6", D3DCUBEMAP_FACE_POSITIVE_X, 112, 64, 92},
        {"-Y, y -0.8: 0.64 x 256 = 163.84", D3DCUBEMAP_FACE_NEGATIVE_Y, 16, 64, 163},
        {"-Y, straight down: 256 clamped", D3DCUBEMAP_FACE_NEGATIVE_Y, 64, 64, 255},
        {"+Z, level", D3DCUBEMAP_FACE_POSITIVE_Z, 64, 64, 0},
        {"+Y, upwards", D3DCUBEMAP_FACE_POSITIVE_Y, 10, 100, 0},
    };
    // +X row 112, column 64 is (1, -0.75, 0) / 1.25, and -Y row 16 is (0, -1, 0.75) / 1.25: the
    // same 3-4-5 triangle turned.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texelAt(phong, c.face, c.row, c.column), c.alpha << 24 | 0x00FF0000u);
    }
}

TEST_F(LookupTest, TheFogCubeHoldsTheVerticalComponentNeverBelowATenth)
{
    ASSERT_TRUE(start());
    PixFogLookupCube& pixFog = *globalPixFogLookup;
    pixFog.LoadTo(1);
    ASSERT_EQ(pixFog.GetStep(), 1);
    // Every texel must be within one per channel of the double formula.
    expectCube(pixFog, [](int face, int i, int j) {
        double x, y, z;
        faceDirection(face, i, j, x, y, z);
        return pixFogTexel(y);
    });
    struct Case
    {
        int face;
        int row;
        int column;
        DWORD texel;
    } exact[] = {
        {D3DCUBEMAP_FACE_POSITIVE_Y, 64, 64, 0xFF00FFFFu},
        {D3DCUBEMAP_FACE_NEGATIVE_Y, 64, 64, 0xFF00FFFFu},
        {D3DCUBEMAP_FACE_POSITIVE_X, 64, 10, 0xFF0019FFu}, // horizontal: 0.1 * 255 = 25
        {D3DCUBEMAP_FACE_NEGATIVE_Z, 64, 127, 0xFF0019FFu},
    };
    // +X column 10 has u = -0.84375 and v = 0, so y = 0 and green is the floor of 25.5. -Z column
    // 127 likewise lies on row 64 with y = 0.
    for (const Case& c : exact)
    {
        SCOPED_TRACE(c.face);
        EXPECT_EQ(texelAt(pixFog, c.face, c.row, c.column), c.texel);
    }
}

TEST_F(LookupTest, ACubeThatCannotBeBuiltFailsItsLoadAndKeepsNothing)
{
    ASSERT_TRUE(start());
    // Each case makes one device call fail during a load. Only the failed creation prints a
    // message; the others are expected to raise exactly one assertion, caught by AssertCapture.
    struct Case
    {
        const char* call;
        const char* printed;
    } cases[] = {
        {"CreateCubeTexture", "PhongLookup: failed to create Cube Texture"},
        {"CreateTexture", nullptr},
        {"LockRect", nullptr},
        {"UnlockRect", nullptr},
        {"GetSurfaceLevel", nullptr},
        {"GetCubeMapSurface", nullptr},
        {"CopyRects", nullptr},
    };
    PhongLookup& phong = *globalPhongLookup;
    // Measured once; every case must end with the count back at this value.
    const UINT liveBefore = liveDefaultPool();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        PrintCapture::text().clear();
        restest::AssertCapture asserts;
        d3d::failNextCall(c.call);
        phong.LoadTo(1);
        // A failed load leaves step 0, no texture and a maximum step of 0.
        EXPECT_EQ(phong.GetStep(), 0);
        EXPECT_EQ(phong.GetMaxStep(), 0) << "the manager stops asking";
        EXPECT_EQ(phong.GetD3DTexture(), nullptr);
        EXPECT_EQ(liveDefaultPool(), liveBefore) << "the cube is released";
        if (c.printed)
            EXPECT_NE(PrintCapture::text().find(c.printed), std::string::npos) << PrintCapture::text();
        else
            EXPECT_EQ(asserts.reports().size(), 1u);
        phong.LoadToStep(1);
        EXPECT_EQ(phong.GetStep(), 0) << "not tried again before an unload";

        // Unloading to step 0 restores the maximum step. The failure was used up by the first
        // load, so the next load succeeds.
        phong.Unload(0);
        EXPECT_EQ(phong.GetMaxStep(), 1);
        phong.LoadTo(1);
        EXPECT_EQ(phong.GetStep(), 1);
        EXPECT_NE(phong.GetD3DTexture(), nullptr);
        // Unloaded again so every case starts from no texture.
        phong.Unload(0);
    }

    // Without a device nothing is built either.
    PixFogLookupCube unstarted;
    // The cube is loaded after the renderer is released, so there is no device to build on.
    renderer->Release();
    unstarted.LoadTo(1);
    EXPECT_EQ(unstarted.GetStep(), 0);
    EXPECT_EQ(unstarted.GetD3DTexture(), nullptr);
}

TEST_F(LookupTest, GlossLookupsAreMadeOncePerIndexWithTheirExponent)
{
    struct Case
    {
        int index;
        const char* name;
        float exponent;
    } cases[] = {{0, "Gloss00", 5.0f}, {5, "Gloss05", 480.0f}, {42, "Gloss42", 3995.0f}, {200, "Gloss200", 19005.0f},
                 {255, "Gloss255", 24230.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exponents follow 5 + 95 × index: 42 gives 3995 and 255 gives 24230. Names pad to two
        // digits, so 5 is Gloss05 while 200 is Gloss200.
        PhongLookup* lookup = renderer->GetGlossLookup(c.index);
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(lookup->GetName(), c.name);
        EXPECT_FLOAT_EQ(lookup->GetExponent(), c.exponent);
        EXPECT_EQ(lookup->GetEdgeLength(), 128u);
        EXPECT_EQ(lookup->GetFormat(), D3DFMT_A8R8G8B8);
        EXPECT_EQ(resourcer->getResource(resourceTexture, c.name), lookup) << "registered";
        EXPECT_EQ(renderer->GetGlossLookup(c.index), lookup) << "kept";
    }
    // Valid indices run from 0 to 255.
    EXPECT_EQ(renderer->GetGlossLookup(256), nullptr);
    EXPECT_EQ(renderer->GetGlossLookup(-1), nullptr);

    PhongLookup* kept = renderer->GetGlossLookup(5);
    // After clearing, the same index builds a new lookup rather than returning the old one.
    renderer->ClearGlossLookups();
    PhongLookup* fresh = renderer->GetGlossLookup(5);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, kept) << "forgotten; the manager still owns the first";
}

TEST_F(LookupTest, FogRampsFollowTheFogAndTheConfiguration)
{
    struct Case
    {
        const char* name;
        const char* settings;
        bool below;
        bool withFog;
        float end;
        float q;
        double p1, p2;
    } cases[] = {
        {"plain", "", false, true, 80000, 0, 1, 1},
        {"configured", "FogParam1 = 3.5;\nFogParam2 = 0.75;", false, true, 30000, 0, 3.5, 0.75},
        {"height term above", "FogParam1 = 2;", false, true, 60000, 4000, 2, 1},
        {"height term below", "FogParam2 = 0.5;", true, true, 60000, 4000, 1, 0.5},
        {"no fog", "", true, false, 80000, 0, 1, 1},
    };
    // The expected ramp takes p1 and p2 from the configuration, each 1 when unset. With no fog
    // attached, it uses end 80000 and no height term.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // start reads the case's settings. The renderer is released at the end of each case so it
        // can be started again with the next settings.
        ASSERT_TRUE(start(c.settings));
        // The second argument is the end that rampByte receives. The third argument of SetParams
        // is its height value q, where 0 means no height term.
        DXFog fog(0, c.end, 0);
        fog.SetParams(1, 2, c.q);
        renderer->SetFog(c.withFog ? &fog : nullptr);
        std::unique_ptr<FogMeltTexture> ramp(c.below ? new FogMeltTexture2 : new FogMeltTexture);
        // SetSize builds at once: the step is 1 without any LoadTo.
        ramp->SetSize(32, 8);
        ASSERT_EQ(ramp->GetStep(), 1);
        int width = 0, height = 0;
        ramp->GetSize(width, height);
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 8);
        const std::vector<DWORD> got = rampTexels(*ramp);
        ASSERT_EQ(got.size(), 32u * 8u);
        int misses = 0;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j)
            {
                const BYTE b = rampByte(c.below, i, j, 32, 8, c.end, c.q, c.p1, c.p2);
                // The ramp is grey: the byte is repeated in all four channels.
                const DWORD want = 0x01010101u * b;
                if (!nearTexel(got[i * 32 + j], want) && ++misses <= 3)
                    ADD_FAILURE() << "row " << i << " column " << j << std::hex << ": 0x" << got[i * 32 + j];
            }
        EXPECT_EQ(misses, 0);
        EXPECT_EQ(got[0] & 0xFF, 255u) << "no distance, no fog";
        // The ramp is destroyed and the fog detached before the release, so nothing from this case
        // reaches the next start.
        ramp.reset();
        renderer->SetFog(nullptr);
        renderer->Release();
    }
}

TEST_F(LookupTest, TheHeightTermSparesTheNearRowAboveAndFadesItBelow)
{
    ASSERT_TRUE(start());
    DXFog fog(0, 80000, 0);
    renderer->SetFog(&fog);
    // Unloads and reloads so the ramp is rebuilt from the fog as it is now, then keeps the first
    // 256 texels as row 0.
    auto rowZero = [](FogMeltTexture& ramp) {
        ramp.Unload(0);
        ramp.LoadTo(1);
        std::vector<DWORD> all = rampTexels(ramp);
        return std::vector<DWORD>(all.begin(), all.begin() + 256);
    };
    FogMeltTexture above;
    FogMeltTexture2 below;
    const std::vector<DWORD> plainAbove = rowZero(above);
    const std::vector<DWORD> plainBelow = rowZero(below);
    // With no height value, both ramps agree on row 0.
    EXPECT_EQ(plainAbove, plainBelow);
    EXPECT_GT(plainAbove[204] & 0xFF, 0u) << "d = 7968 is before the fade";
    EXPECT_LT(plainAbove[255] & 0xFF, 5u) << "the last column is nearly gone";
    // Height value 2000. Above the fog level, row 0 has k = 0, so only the ramp below should
    // change.
    fog.SetParams(0, 0, 2000);
    EXPECT_EQ(rowZero(above), plainAbove);
    const std::vector<DWORD> heightBelow = rowZero(below);
    // With 256 columns, column 100 is d ≈ 3906 and the plain byte is 0.962 × 255 = 245. Below, k =
    // d gives f ≈ 0.962 - 0.867 = 0.096, so the byte is 24.
    EXPECT_LT(heightBelow[100] & 0xFF, plainBelow[100] & 0xFF);
    renderer->SetFog(nullptr);
}

TEST_F(LookupTest, AFogRampThatCannotBeBuiltFailsItsLoad)
{
    ASSERT_TRUE(start());
    FogMeltTexture ramp;
    ramp.LoadTo(1);
    ASSERT_EQ(ramp.GetStep(), 1);
    // Unloading to step 1 keeps the built texture.
    ramp.Unload(1);
    EXPECT_EQ(ramp.GetStep(), 1) << "only step 0 unloads";
    ramp.Unload(0);
    EXPECT_EQ(ramp.GetD3DTexture(), nullptr);

    const UINT liveBefore = liveDefaultPool();
    // Each call fails once during a load. The load must end at step 0, with no texture, nothing
    // left in the default pool, and a maximum step of 0 until Unload(0) resets it.
    for (const char* call : {"CreateTexture", "LockRect", "AddDirtyRect", "UpdateTexture"})
    {
        SCOPED_TRACE(call);
        d3d::failNextCall(call);
        ramp.LoadTo(1);
        EXPECT_EQ(ramp.GetStep(), 0);
        EXPECT_EQ(ramp.GetMaxStep(), 0);
        EXPECT_EQ(ramp.GetD3DTexture(), nullptr);
        EXPECT_EQ(liveDefaultPool(), liveBefore);
        ramp.Unload(0);
        ramp.LoadTo(1);
        EXPECT_EQ(ramp.GetStep(), 1);
        ramp.Unload(0);
    }
}

// Settings at the edge of the float range, and products of zero with an overflowed factor, give
// the ramp of their mathematical limit: no distance or a zero factor adds no fog.
TEST_F(LookupTest, HostileFogSettingsGiveTheRampOfTheirLimits)
{
    const double nan = std::nan("");
    struct Case
    {
        const char* name;
        const char* settings;
        float end;
        float q;
        double p1, p2; // what the ramp must equal, worked out in doubles
        double refQ;
        double refEnd; // 0: the fog's own end
    } cases[] = {
        {"overflowing distance term times zero", "FogParam1 = -1000;\nFogParam2 = 0;", 80000, 0, -1000, 0, 0, 0},
        {"FogParam1 past the float range", "FogParam1 = 1e39;", 80000, 0, 1e39, 1, 0, 0},
        {"FogParam1 below the float range", "FogParam1 = -1e39;", 80000, 0, -1e39, 1, 0, 0},
        {"FogParam2 past the float range", "FogParam2 = 1e39;", 80000, 0, 1, 1e39, 0, 0},
        {"fog ending at once and FogParam1 zero", "FogParam1 = 0;", 1e-37f, 0, 0, 1, 0, 0},
        {"fog without a usable height value", "", 80000, static_cast<float>(nan), 1, 1, 0, 0},
        // A fog without a usable end counts as a new fog: end 80000, no height term.
        {"fog ending at zero", "", 0, 4000, 1, 1, 0, 80000},
        {"fog ending before it starts", "", -500, 4000, 1, 1, 0, 80000},
        {"fog end not a number", "", static_cast<float>(nan), 4000, 1, 1, 0, 80000},
        {"settings that are not numbers", "FogParam1 = \"far\";\nFogParam2 = \"near\";", 80000, 0, 1, 1, 0, 0},
    };
    // Each case is checked on both ramps against rampByte with the limit values. In the first
    // case, d / end × 1000 reaches about 121 with 32 columns, and e^121 is past the float range;
    // in doubles, (1 - e^121) × 0 is 0, so only the fade remains.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start(c.settings));
        DXFog fog(0, c.end, 0);
        fog.SetParams(1, 2, c.q);
        renderer->SetFog(&fog);
        for (bool below : {false, true})
        {
            SCOPED_TRACE(below ? "FogMap2" : "FogMap");
            std::unique_ptr<FogMeltTexture> ramp(below ? new FogMeltTexture2 : new FogMeltTexture);
            ramp->SetSize(32, 8);
            ASSERT_EQ(ramp->GetStep(), 1);
            const std::vector<DWORD> got = rampTexels(*ramp);
            ASSERT_EQ(got.size(), 32u * 8u);
            int misses = 0;
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 32; ++j)
                {
                    // refEnd replaces the fog's end only when set, while refQ replaces the fog's
                    // height value in every case.
                    const BYTE b = rampByte(below, i, j, 32, 8, c.refEnd != 0 ? c.refEnd : c.end, c.refQ, c.p1, c.p2);
                    if (!nearTexel(got[i * 32 + j], 0x01010101u * b) && ++misses <= 3)
                        ADD_FAILURE() << "row " << i << " column " << j << std::hex << ": 0x" << got[i * 32 + j]
                                      << " instead of 0x" << 0x01010101u * b;
                }
            EXPECT_EQ(misses, 0);
        }
        renderer->SetFog(nullptr);
        renderer->Release();
    }
}

TEST_F(LookupTest, ADirectionCubeThatCannotBeFilledAnswersFalseAndCanBeFilledLater)
{
    ASSERT_TRUE(start());
    DXCubeTexture cube;
    cube.SetDesc(8, 1, 0, D3DFMT_A8R8G8B8);
    cube.LoadTo(1);
    ASSERT_NE(cube.GetD3DTexture(), nullptr);
    // Each call fails once. The fill answers false with one assertion, and the very next fill on
    // the same cube succeeds.
    for (const char* call : {"CreateTexture", "LockRect", "UnlockRect", "GetSurfaceLevel", "GetCubeMapSurface", "CopyRects"})
    {
        SCOPED_TRACE(call);
        restest::AssertCapture asserts;
        d3d::failNextCall(call);
        EXPECT_FALSE(renderer->FillVectorCubeMap(&cube));
        EXPECT_EQ(asserts.reports().size(), 1u);
        EXPECT_TRUE(renderer->FillVectorCubeMap(&cube));
    }

    // The texel layout is fixed: a cube of another format is refused, not written.
    DXCubeTexture other;
    other.SetDesc(8, 1, 0, D3DFMT_R5G6B5);
    other.LoadTo(1);
    ASSERT_NE(other.GetD3DTexture(), nullptr);
    // Captures whatever the refused fill reports, without counting it.
    restest::AssertCapture asserts;
    EXPECT_FALSE(renderer->FillVectorCubeMap(&other));
}

TEST_F(LookupTest, ALostDeviceTakesTheComputedTexturesAndTheyComeBack)
{
    ASSERT_TRUE(start());
    PhongLookup* gloss = renderer->GetGlossLookup(3);
    ASSERT_NE(gloss, nullptr);
    auto* ramp = fetch<FogMeltTexture>("FogMap");
    ASSERT_NE(ramp, nullptr);
    std::vector<DXTexture*> all = {globalPhongLookup, globalPixFogLookup, gloss, ramp};
    for (DXTexture* t : all) t->LoadTo(1);
    for (DXTexture* t : all) ASSERT_EQ(t->GetStep(), 1) << t->GetName();
    ASSERT_GT(liveDefaultPool(), 0u);
    const std::vector<DWORD> before = faceTexels(*gloss, D3DCUBEMAP_FACE_NEGATIVE_Y);

    // Presenting on a lost device resets it once. The reset must release every computed texture,
    // leaving the default pool empty and each texture at step 0.
    d3d::loseDevices(true);
    EXPECT_TRUE(renderer->Present());
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).resets, 1u);
    EXPECT_EQ(liveDefaultPool(), 0u);
    for (DXTexture* t : all)
    {
        SCOPED_TRACE(t->GetName());
        EXPECT_EQ(t->GetStep(), 0);
        EXPECT_EQ(t->GetD3DTexture(), nullptr);
        // Reloading rebuilds from the same inputs, so the gloss face read back matches the one
        // from before the loss.
        t->LoadTo(1);
        EXPECT_EQ(t->GetStep(), 1);
        EXPECT_NE(t->GetD3DTexture(), nullptr);
    }
    EXPECT_EQ(faceTexels(*gloss, D3DCUBEMAP_FACE_NEGATIVE_Y), before);
}

// Exponents nobody means still give a defined cube: the power is clamped at 255 and a power that is
// not a number counts as past the clamp.
TEST_F(LookupTest, ExtremeExponentsGiveDefinedSpecularCubes)
{
    ASSERT_TRUE(start());
    const double inf = std::numeric_limits<double>::infinity();
    // 1e30 is still a finite float; 24230 is the largest gloss exponent.
    for (double exponent : {0.0, -2.0, 1e30, inf, -inf, std::nan(""), 24230.0})
    {
        SCOPED_TRACE(exponent);
        PhongLookup phong;
        phong.SetExponent(static_cast<float>(exponent));
        phong.LoadTo(1);
        ASSERT_EQ(phong.GetStep(), 1);
        expectCube(phong, [exponent](int face, int i, int j) {
            double x, y, z;
            faceDirection(face, i, j, x, y, z);
            // For 0, -2, -inf and NaN, every downward texel has full alpha and every other texel
            // has 0, because 0 and the negative exponents give a power of at least 1, which is
            // clamped. For inf and 1e30, only the straight-down texel is above 0.
            if (std::isnan(exponent)) return y < 0 ? 0xFFFF0000u : 0x00FF0000u;
            return phongTexel(y, exponent);
        });
        // The -Y centre has -ny exactly 1, and 1 to any power, NaN included, is 1. So this texel
        // is 256 clamped to 255 for every exponent.
        EXPECT_EQ(texelAt(phong, D3DCUBEMAP_FACE_NEGATIVE_Y, 64, 64), 0xFFFF0000u) << "straight down";
    }
}

TEST_F(LookupTest, AFogRampOfAnUnusableSizeSaysSoAndRebuildsAtAGoodOne)
{
    ASSERT_TRUE(start());
    auto* ramp = fetch<FogMeltTexture>("FogMap");
    ASSERT_NE(ramp, nullptr);
    const UINT liveBefore = liveDefaultPool();
    struct Case
    {
        int width, height;
    } cases[] = {{0, 16}, {16, 0}, {-1, -1}, {std::numeric_limits<int>::min(), 8}, {1 << 20, 1 << 20},
                 {std::numeric_limits<int>::max(), 1}};
    // Each size is zero, negative or very large. SetSize must refuse it, drop the texture, keep
    // the default pool unchanged, and print a message naming both the class and the resource.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        PrintCapture::text().clear();
        ramp->SetSize(c.width, c.height);
        EXPECT_EQ(ramp->GetStep(), 0);
        EXPECT_EQ(ramp->GetD3DTexture(), nullptr);
        EXPECT_EQ(liveDefaultPool(), liveBefore);
        EXPECT_NE(PrintCapture::text().find("FogMeltTexture"), std::string::npos) << PrintCapture::text();
        EXPECT_NE(PrintCapture::text().find("FogMap"), std::string::npos) << PrintCapture::text();
        // A usable size afterwards rebuilds at once, so each case begins from a loaded ramp.
        ramp->SetSize(16, 8);
        EXPECT_EQ(ramp->GetStep(), 1);
        EXPECT_EQ(rampTexels(*ramp).size(), 16u * 8u);
    }
}

// Every gloss index at once outgrows the texture memory: the lookups past it fail their loads and
// say so, and everything comes back when they are unloaded.
TEST_F(LookupTest, GlossLookupsPastTheTextureMemoryFailAndRecover)
{
    ASSERT_TRUE(start());
    IDirect3DDevice8* device = renderer->GetDevice();
    const UINT memoryBefore = device->GetAvailableTextureMem();
    std::vector<PhongLookup*> failed;
    // Loads all 256 gloss cubes in turn. Each must have a texture exactly when its step is 1,
    // whether its load worked or not.
    for (int i = 0; i < 256; ++i)
    {
        PhongLookup* gloss = renderer->GetGlossLookup(i);
        ASSERT_NE(gloss, nullptr);
        gloss->LoadTo(1);
        if (gloss->GetStep() == 0) failed.push_back(gloss);
        EXPECT_EQ(gloss->GetD3DTexture() != nullptr, gloss->GetStep() == 1);
    }
    ASSERT_FALSE(failed.empty()) << "the table's memory holds fewer than 256 cubes";
    // The creation failure prints the same message as in the failing-cube test.
    EXPECT_NE(PrintCapture::text().find("PhongLookup: failed to create Cube Texture"), std::string::npos);
    // Unloading every lookup, loaded or failed, must give back all the texture memory.
    for (int i = 0; i < 256; ++i) renderer->GetGlossLookup(i)->Unload(0);
    EXPECT_EQ(liveDefaultPool(), 0u);
    EXPECT_EQ(device->GetAvailableTextureMem(), memoryBefore);
    // The last lookup that failed now loads, since the memory is free again.
    failed.back()->LoadTo(1);
    EXPECT_EQ(failed.back()->GetStep(), 1);
}
