// Grid constants and square functions; atmosphere, direction angles and Akima interpolation.
#include "ReferenceTables.h"
#include "TestHelpers.h"

#include "math/MathConstants.h"
#include "math/Physics.h"
#include "math/SquareGrid.h"
#include "platform/win32/debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// Every constant here is pinned to its exact bits; e.g. twoPiD is the float 2π widened to double
// (6.2831854820…), not the true 6.2831853071….
TEST(MathConstants, DeriveFromTheFloatPi)
{
    EXPECT_EQ(degToRad, 0.017453292f);
    EXPECT_EQ(radToDeg, 57.295776f);
    EXPECT_EQ(twoPiD, 6.2831854820251465);
    EXPECT_EQ(halfPiD, 1.5707963705062866);
    EXPECT_EQ(degToRadD, 0.017453293005625408);
    EXPECT_EQ(radToDegD, 57.29577791868205);
    EXPECT_EQ(piOver16, 0.19634955f);
    EXPECT_EQ(gridOriginX, -100000.0f);
    EXPECT_EQ(gridOriginZ, -160000.0f);
    EXPECT_EQ(gridInvBlock, 0.00005);
    // The single-precision reciprocal, widened: not the double 0.0001.
    EXPECT_EQ(gridInvSquare, 9.99999974737875163555145263671875e-05);
    EXPECT_NE(gridInvSquare, 0.0001);
}

TEST(SquareKey, HalvesAndClear)
{
    // Worked: x = −1 is stored as the 16-bit 0xFFFF and z = 300 as 0x012C, which packs into
    // 0x012CFFFF.
    SquareKey k(-1, 300);
    uint32_t raw;
    std::memcpy(&raw, &k, sizeof raw);
    EXPECT_EQ(raw, 0x012CFFFFu); // x in the low half, z in the high half
    // Clearing must leave the same value as a default-built key.
    k.clear();
    EXPECT_EQ(k, SquareKey());
}

TEST(SquareGrid, SizeCentreAndBox)
{
    // The size doubles per level: 10000·2^level, so level 3 gives 80000 and level 30 gives
    // 2^30·10000.
    EXPECT_EQ(squareSize(0), 10000.0f);
    EXPECT_EQ(squareSize(3), 80000.0f);
    EXPECT_EQ(squareSize(30), 1073741824.0f * 10000.0f);
    struct Case
    {
        SquareKey key;
        uint32_t level;
        float x, z;
    } cases[] = {
        {SquareKey(0, 0), 0, -95000.0f, -155000.0f},
        {SquareKey(0, 0), 1, -90000.0f, -150000.0f},
        {SquareKey(-1, -1), 0, -105000.0f, -165000.0f},
        {SquareKey(12, -7), 2, (12 * 10000.0f + 5000.0f) * 4 - 100000.0f, (-7 * 10000.0f + 5000.0f) * 4 - 160000.0f},
        {SquareKey(32767, -32768), 0, 327675000.0f - 100000.0f, -327675000.0f - 160000.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.key.x << "," << c.key.z << " level " << c.level);
        Vector3 out(9, 9, 9);
        // The call returns its out argument, and y is always set to 0.
        EXPECT_EQ(&squareCenter(c.key, out, c.level), &out);
        EXPECT_EQ(out.x, c.x);
        EXPECT_EQ(out.y, 0.0f);
        EXPECT_EQ(out.z, c.z);
    }
    Box3 b;
    // The box covers the square in x and z and ±5000, half the level-0 size, in y.
    squareBox(SquareKey(0, 0), b, 0);
    expectNear(b.min, -100000, -5000, -160000, 0.0);
    expectNear(b.max, -90000, 5000, -150000, 0.0);
}

TEST(SquareGrid, LevelBeyondThirtyIsReportedAndClamped)
{
    static int reports = 0;
    auto old = platform::setAssertReportHook([](const char*, int, const char*) { ++reports; });
    reports = 0;
    // Level 31 is clamped to 30 and raises exactly one report.
    EXPECT_EQ(squareSize(31), squareSize(30));
    EXPECT_EQ(reports, 1);
    platform::setAssertReportHook(old);
}

TEST(IndexTriangle, OffsetWrapsAtSixteenBits)
{
    static_assert(sizeof(IndexTriangle) == 6);
    const IndexTriangle t = IndexTriangle(1, 2, 3).offset(10);
    EXPECT_EQ(t.a, 11);
    EXPECT_EQ(t.b, 12);
    EXPECT_EQ(t.c, 13);
    // Offsets wrap in 16 bits: 32767 + 1 becomes −32768, and −1 + 1 becomes 0.
    const IndexTriangle w = IndexTriangle(32767, 0, -1).offset(1);
    EXPECT_EQ(w.a, -32768);
    EXPECT_EQ(w.b, 1);
    EXPECT_EQ(w.c, 0);
    // Only the low 16 bits of the offset count: 0x7fffffff contributes 0xFFFF, i.e. −1, so 5
    // becomes 4.
    EXPECT_EQ(IndexTriangle(5, 5, 5).offset(0x7fffffff).a, 4); // no overflow trap
}

// Sound speed falls 0.004 per metre up to 11300 (340.4 − 45.2 = 295.2) and stays flat above.
// Density is 1.23·exp(−h/10000). Negative altitudes get the sea-level values.
TEST(Physics, SpeedOfSoundAndDensity)
{
    struct Case
    {
        float altitude, speed, density;
    } cases[] = {
        {-500.0f, 340.4f, 1.23f},
        {0.0f, 340.4f, 1.23f},
        {5000.0f, 340.4f - 20.0f, static_cast<float>(1.23 * std::exp(-0.5))},
        {11300.0f, 295.2f, static_cast<float>(1.23 * std::exp(-1.13))},
        {20000.0f, 295.2f, static_cast<float>(1.23 * std::exp(-2.0))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.altitude);
        EXPECT_NEAR(speedOfSound(c.altitude), c.speed, 1e-4);
        EXPECT_NEAR(airDensity(c.altitude), c.density, 1e-6);
    }
}

TEST(Physics, StandardAtmosphereAgainstReference)
{
    for (const auto& c : reference::atmosphereCases)
    {
        SCOPED_TRACE(c.altitude);
        float speed = 0, density = 0, temperature = 0;
        // The temperature output is optional; the call below omits it.
        standardAtmosphere(c.altitude, speed, density, &temperature);
        // The model runs in float: a few units in the fifth digit at altitude.
        EXPECT_NEAR(speed, c.speed, 1e-4 * c.speed);
        EXPECT_NEAR(density, c.density, 1e-4 * c.density + 1e-7);
        EXPECT_NEAR(temperature, c.temperature, 1e-4 * c.temperature);
    }
    float speed = 0, density = 0;
    standardAtmosphere(0.0f, speed, density);
    EXPECT_NEAR(speed, 340.3, 0.1);
    EXPECT_NEAR(density, 1.22, 0.01);
}

// Azimuth starts at +x and grows towards −z, so −z is π/2 and +z is 3π/2. Elevation is given in
// [0, 2π), so 45° below the horizon comes back as 7π/4.
TEST(Physics, AzimuthAndElevation)
{
    const Vector3 a(10, 5, -3);
    struct Case
    {
        const char* name;
        Vector3 offset;
        double azimuth, elevation;
    } cases[] = {
        {"east", Vector3(1, 0, 0), 0.0, 0.0},
        {"minus z", Vector3(0, 0, -1), M_PI / 2, 0.0},
        {"plus z", Vector3(0, 0, 1), 3 * M_PI / 2, 0.0},
        {"west and up", Vector3(-2, 2, 0), M_PI, M_PI / 4},
        {"below the horizon", Vector3(1, -1, 0), 0.0, 2 * M_PI - M_PI / 4},
        {"straight up", Vector3(0, 3, 0), 0.0, M_PI / 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(azimuth(a, a + c.offset), c.azimuth, 1e-6);
        EXPECT_NEAR(elevation(a, a + c.offset), c.elevation, 1e-6);
    }
    EXPECT_EQ(elevation(a, a), 0.0f); // coincident points look along +x
}

TEST(Akima, AgainstReference)
{
    for (const auto& c : reference::akimaCases)
    {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " mode " << c.mode);
        // The tolerance is relative to the expected value, with a floor of 1e-5 near zero.
        EXPECT_NEAR(akimaInterpolate(5, reference::akimaXs, reference::akimaYs, c.x, c.mode), c.expected,
                    1e-5 * (1 + std::fabs(c.expected)));
    }
}

TEST(Akima, KnotsEdgesAndLines)
{
    const float* xs = reference::akimaXs;
    const float* ys = reference::akimaYs;
    // Mode 0 hits the knots exactly. One float step outside the first or last knot gives
    // akimaOutOfRange, so mode 0 does not extrapolate.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(akimaInterpolate(5, xs, ys, xs[k], 0), ys[k]) << k;
    EXPECT_EQ(akimaInterpolate(5, xs, ys, std::nextafter(xs[0], -1.0f), 0), akimaOutOfRange);
    EXPECT_EQ(akimaInterpolate(5, xs, ys, std::nextafter(xs[4], 10.0f), 0), akimaOutOfRange);

    const float x2[2] = {1, 3}, y2[2] = {10, 20};
    EXPECT_EQ(akimaInterpolate(2, x2, y2, 2.0f, 0), 15.0f);
    // Worked: the slope is (20 − 10)/(3 − 1) = 5, so x = 5 gives 10 + 4·5 = 30.
    EXPECT_EQ(akimaInterpolate(2, x2, y2, 5.0f, 1), 30.0f); // two points: a line in every mode
    EXPECT_EQ(akimaInterpolate(2, x2, y2, 5.0f, 0), akimaOutOfRange);

    // Points on a line give the line inside and, in the extrapolating modes, outside.
    const float lx[6] = {-3, -1, 0, 2, 5, 6};
    float ly[6];
    for (int i = 0; i < 6; ++i) ly[i] = 2.0f * lx[i] - 1.0f;
    for (float x : {-2.5f, -0.3f, 1.0f, 4.9f})
        EXPECT_NEAR(akimaInterpolate(6, lx, ly, x, 0), 2.0 * x - 1.0, 1e-5) << x;
    for (int mode : {2, 3, 7})
        for (float x : {-6.0f, 9.0f})
            EXPECT_NEAR(akimaInterpolate(6, lx, ly, x, mode), 2.0 * x - 1.0, 1e-4) << mode << " " << x;
    // With six points, mode 1 holds the end values outside the table instead of extending the
    // line, unlike the two-point case above.
    EXPECT_EQ(akimaInterpolate(6, lx, ly, 9.0f, 1), ly[5]);
    EXPECT_EQ(akimaInterpolate(6, lx, ly, -9.0f, 1), ly[0]);
}

TEST(Akima, BadTablesAreReported)
{
    static int reports = 0;
    auto old = platform::setAssertReportHook([](const char*, int, const char*) { ++reports; });
    reports = 0;
    const float one = 4.0f;
    // One point returns its own y, and zero points return the out-of-range marker; each raises one
    // report.
    EXPECT_EQ(akimaInterpolate(1, &one, &one, 0.0f, 0), 4.0f);
    EXPECT_EQ(akimaInterpolate(0, nullptr, nullptr, 0.0f, 0), akimaOutOfRange);
    EXPECT_EQ(reports, 2);
    platform::setAssertReportHook(old);
}
