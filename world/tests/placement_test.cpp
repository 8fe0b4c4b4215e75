// Ground placement: levelling to the heading, height, tilt onto the normal, shear onto the slope.
#include "world/Source/GroundPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Compares each component against an absolute tolerance. The default 1e-5 fits unit vectors;
// callers pass a wider one where an input is itself rounded, such as 0.7071.
void expectNear(const Vector3& a, const Vector3& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Rotates about X and then Y, so Z gets a non-zero y part and a heading for the modes to keep. The
// origin (3, 4, 5) lets each test see which coordinates a mode changes.
Position tiltedAboutX()
{
    Position p;
    p.rotateX(0.4);
    p.rotateY(1.0);
    p.origin = Vector3(3, 4, 5);
    return p;
}

// One box shared by the mode tests. Only the fitToSlope test varies the box, to show that its
// shape picks the axis of the tilt.
const Box3 anyBox(Vector3(-1, 0, -1), Vector3(1, 1, 1));
} // namespace

TEST(GroundPlacementTest, ByNormalOnFlatGroundLevelsAtHeight)
{
    Position p = tiltedAboutX();
    const Vector3 z = p.Z;
    // On flat ground (normal straight up) with height 9, Y turns straight up. Z keeps its
    // horizontal part and is renormalised. The origin keeps x = 3 and z = 5, and y becomes 9.
    applyPositioning(positioningByNormal, p, Vector3(0, 1, 0), 9.0f, anyBox);
    expectNear(p.Y, Vector3(0, 1, 0));
    expectNear(p.Z, Vector3(z.x, 0, z.z).normalized());
    expectNear(p.origin, Vector3(3, 9, 5));
}

TEST(GroundPlacementTest, ByNormalTiltsOntoTheSlope)
{
    Position p;
    const Vector3 n = Vector3(-0.5f, 1.0f, 0.2f).normalized();
    applyPositioning(positioningByNormal, p, n, 2.0f, anyBox);
    expectNear(p.Y, n);
    // The new X has to stay perpendicular to the new Y, and Z has to stay unit length, so the
    // frame remains orthonormal after the tilt.
    EXPECT_NEAR(p.X.dot(p.Y), 0.0f, 1e-6f);
    EXPECT_NEAR(p.Z.length(), 1.0f, 1e-6f);
}

TEST(GroundPlacementTest, OnlyHeightKeepsTheHeading)
{
    Position p = tiltedAboutX();
    const double heading = p.Z.heading();
    // The normal here leans toward +x, yet this mode still stands Y straight up. Only the height
    // is taken from the ground, and the heading of the old Z survives.
    applyPositioning(positioningOnlyHeight, p, Vector3(0.3f, 0.9f, 0), 6.0f, anyBox);
    expectNear(p.Y, Vector3(0, 1, 0));
    EXPECT_NEAR(p.Z.y, 0.0f, 1e-7f);
    EXPECT_NEAR(p.Z.heading(), heading, 1e-6);
    EXPECT_EQ(p.origin.y, 6.0f);
}

TEST(GroundPlacementTest, AddHeightRaisesWithoutTurning)
{
    Position p = tiltedAboutX();
    const Position before = p;
    applyPositioning(positioningAddHeight, p, Vector3(0, 1, 0), 2.0f, anyBox);
    // A byte comparison, so even rounding in the axes fails the test. The 36 bytes from X on are
    // nine 4-byte floats.
    EXPECT_EQ(std::memcmp(&p.X, &before.X, 36), 0);
    EXPECT_EQ(p.origin.y, before.origin.y + 2.0f);
}

TEST(GroundPlacementTest, NoAndUnknownModesLeaveThePlacementBitForBit)
{
    // For each listed value the whole Position, origin included, must stay byte for byte the same,
    // despite a tilted normal and a height of 100.
    for (int mode : {4, 0, 9, -1})
    {
        SCOPED_TRACE(mode);
        Position p = tiltedAboutX();
        const Position before = p;
        applyPositioning(mode, p, Vector3(0.5f, 0.5f, 0), 100.0f, anyBox);
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    }
}

TEST(GroundPlacementTest, AStraightDownZAxisHasHeadingZero)
{
    // Z points straight down and has no horizontal part to give a heading. The expected result is
    // heading zero: Z becomes (0, 0, 1) and X becomes (1, 0, 0).
    Position p(Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(0, -1, 0), Vector3(0, 0, 0));
    applyPositioning(positioningOnlyHeight, p, Vector3(0, 1, 0), 1.0f, anyBox);
    expectNear(p.Z, Vector3(0, 0, 1));
    expectNear(p.X, Vector3(1, 0, 0));
}

TEST(GroundPlacementTest, ByXZShearsOntoA45DegreeSlope)
{
    Position p;
    // A 45-degree normal in the XY plane. X is sheared rather than rotated, to (1, 1, 0), rising
    // 0.7071 / 0.7071 = 1 per unit of x, and it is not renormalised. The 1e-4 tolerance covers the
    // rounded 0.7071.
    applyPositioning(positioningByXZ, p, Vector3(-0.7071f, 0.7071f, 0), 3.0f, anyBox);
    expectNear(p.X, Vector3(1, 1, 0), 1e-4f);
    expectNear(p.Y, Vector3(0, 1, 0));
    expectNear(p.Z, Vector3(0, 0, 1));
    EXPECT_EQ(p.origin.y, 3.0f);
}

TEST(GroundPlacementTest, ProjectAlongDegenerateCases)
{
    // Expected zero for a point on the normal moved straight down, and on the next line for the
    // zero point.
    expectNear(projectAlong(Vector3(0, 1, 0), Vector3(0, 1, 0), Vector3(0, -1, 0)), Vector3(0, 0, 0));
    expectNear(projectAlong(Vector3(0, 0, 0), Vector3(0, 1, 0), Vector3(0, -1, 0)), Vector3(0, 0, 0));
    // The direction lies in the plane.
    expectNear(projectAlong(Vector3(1, 2, 3), Vector3(0, 1, 0), Vector3(1, 0, 0)), Vector3(0, 0, 0));
}

TEST(GroundPlacementTest, RotateAboutAxisAndFitToSlope)
{
    // A quarter turn about +Y takes +X to -Z. The axis has length 2, so the axis does not need to
    // be unit length.
    expectNear(rotateAboutAxis(Vector3(1, 0, 0), Vector3(0, 2, 0), 1.5707964f), Vector3(0, 0, -1));
    const Vector3 n = Vector3(0, 1, 1).normalized();
    Position wide;
    // The normal (0, 1, 1)/sqrt(2) leans along Z, but this box is 10 wide in X and only 2 deep in
    // Z.
    fitToSlope(wide, n, 4.0f, Box3(Vector3(-5, 0, -1), Vector3(5, 1, 1)));
    // Turned about its Z axis only: Z stays, Y follows the normal as far as that allows.
    expectNear(wide.Z, Vector3(0, 0, 1));
    expectNear(wide.Y, Vector3(0, 1, 0));
    Position deep;
    // This box is long in Z, so the tilt is about X instead. Y takes the normal exactly, X stays,
    // and Z becomes X cross n.
    fitToSlope(deep, n, 4.0f, Box3(Vector3(-1, 0, -5), Vector3(1, 1, 5)));
    expectNear(deep.X, Vector3(1, 0, 0));
    expectNear(deep.Y, n);
    expectNear(deep.Z, Vector3(1, 0, 0).cross(n));
    // The height argument sets origin y, as in applyPositioning.
    EXPECT_EQ(deep.origin.y, 4.0f);
}
