// Road segments: points, directions, distances, intersections, turns and fillets of lines and arcs.
#include "roads/include/RoadPoint.h"
#include "roads/include/RoadSegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr float kPi = 3.14159265f;

// Builds an arc through setArc, with the centre at the origin unless one is given. The tests pass
// a reversed arc's first heading first, and setArc is seen to store it in ascending order.
RoadSegment arc(float sa, float ea, float r, bool reversed = false, Vector3 c = Vector3())
{
    RoadSegment s;
    s.setArc(sa, ea, c, r, reversed);
    return s;
}

// Gets the heading of p seen from c in the XZ plane only, with the height dropped and the double
// point narrowed to float.
double headingFrom(const Vector3& c, const Vector3d& p)
{
    return Vector3(static_cast<float>(p.x - c.x), 0.0f, static_cast<float>(p.z - c.z)).heading();
}

// Compares all three axes, height included, against one shared tolerance.
void expectNear(const Vector3& a, const Vector3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}
} // namespace

// Reads a default segment's first 88 bytes as its stored form. The first 4 bytes hold kind as -1,
// the last 4 hold flags as 0xFAC, and every byte between must be zero.
TEST(RoadSegment, StoredFormAndDefaults)
{
    RoadSegment s;
    unsigned char bytes[88];
    // Copying the bytes out with memcpy reads the object's representation without casting its
    // pointer to another type.
    std::memcpy(bytes, &s, sizeof bytes);
    int32_t kind;
    uint32_t flags;
    std::memcpy(&kind, bytes, 4);
    std::memcpy(&flags, bytes + 84, 4);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(flags, 0xFACu);
    // Zero here for each index means the default constructor leaves nothing between kind and flags
    // unset, padding included.
    for (int i = 4; i < 84; ++i) EXPECT_EQ(bytes[i], 0) << i;

    // The two-point constructor makes a Line and gives it the same default flags.
    RoadSegment line(Vector3(1, 2, 3), Vector3(4, 5, 6));
    EXPECT_EQ(line.kind, RoadSegment::Line);
    EXPECT_EQ(line.flags, 0xFACu);
}

TEST(RoadSegment, ArcAcrossHeadingZero)
{
    // Start 5.5 is above end 0.5 without reversal, so the sweep wraps: 0.5 + 2pi - 5.5 ≈ 1.283
    // rad, and the length is about 128.3.
    const RoadSegment s = arc(5.5f, 0.5f, 100.0f);
    EXPECT_NEAR(s.angleSpan(), 0.5f + 6.2831855f - 5.5f, 1e-5f);
    EXPECT_NEAR(s.length(), 100.0f * s.angleSpan(), 1e-3f);
    // The midpoint heading 5.5 + 0.642 ≈ 6.142 stays under 2pi, so it is compared unwrapped.
    EXPECT_NEAR(headingFrom(Vector3(), s.pointAt(0.5f)), 5.5 + s.angleSpan() / 2, 1e-4);
    // Start and end lie on the circle at their angles.
    expectNear(s.start, Vector3(100 * std::sin(5.5f), 0, 100 * std::cos(5.5f)), 1e-3f);
    // Headings run from +z toward +x, so x = r·sin and z = r·cos. The end at 0.5 is about (47.94,
    // 0, 87.76).
    expectNear(s.end, Vector3(100 * std::sin(0.5f), 0, 100 * std::cos(0.5f)), 1e-3f);
}

TEST(RoadSegment, ReversedArcRunsBackwards)
{
    // A forward arc from heading 1 to 2 at radius 50, so its length is 50.
    const RoadSegment forward = arc(1.0f, 2.0f, 50.0f);
    // Given its first heading first, a reversed arc is stored in ascending order and runs down.
    const RoadSegment backward = arc(2.0f, 1.0f, 50.0f, true);
    EXPECT_TRUE(backward.isReversed());
    EXPECT_FLOAT_EQ(backward.startAngle, 1.0f);
    EXPECT_FLOAT_EQ(backward.endAngle, 2.0f);
    // A reversed arc's parameter runs from endAngle down to startAngle.
    EXPECT_FLOAT_EQ(backward.angleAt(0.0f), 2.0f);
    EXPECT_FLOAT_EQ(backward.angleAt(1.0f), 1.0f);
    EXPECT_NEAR(backward.length(), forward.length(), 1e-4f);
    // A reversed arc reports its radius negated. A line reports 0, as tested below.
    EXPECT_FLOAT_EQ(backward.signedRadius(), -50.0f);
    // Direction of a reversed arc is the negated tangent.
    expectNear(backward.directionAt(0.3f), -forward.directionAt(0.7f), 1e-5f);
    // Turning an arc round keeps its points.
    RoadSegment turned = forward;
    // reverse() flips the direction of travel, so the point at t on the turned arc matches the
    // original at 1 - t.
    turned.reverse();
    for (float t : {0.0f, 0.25f, 1.0f})
    {
        const Vector3d a = turned.pointAt(t), b = forward.pointAt(1.0f - t);
        EXPECT_NEAR(a.x, b.x, 1e-3);
        EXPECT_NEAR(a.z, b.z, 1e-3);
    }
}

TEST(RoadSegment, LineGeometryIgnoresHeightForLengthAndDirection)
{
    // The XZ run is (30, 40), giving a length of 50 and a direction of (0.6, 0, 0.8). The rise of
    // 40 counts for neither.
    const RoadSegment s(Vector3(0, 0, 0), Vector3(30, 40, 40));
    EXPECT_FLOAT_EQ(s.length(), 50.0f);
    expectNear(s.directionAt(0.5f), Vector3(0.6f, 0, 0.8f), 1e-6f);
    const Vector3d mid = s.pointAt(0.5f);
    // Height is still interpolated along the line: half of 40 is 20.
    EXPECT_DOUBLE_EQ(mid.y, 20.0);
    EXPECT_FALSE(s.isShort());
    // The XZ length is only about 0.71 even though the height rises by 9, so this counts as short
    // while the 50-long line does not.
    EXPECT_TRUE(RoadSegment(Vector3(), Vector3(0.5f, 9, 0.5f)).isShort());
    EXPECT_FLOAT_EQ(s.signedRadius(), 0.0f);
}

TEST(RoadSegment, DistanceAndNearestPoint)
{
    // The line rises 10 in height over 100 along x, so nearest points carry an interpolated
    // height.
    const RoadSegment line(Vector3(0, 0, 0), Vector3(100, 10, 0));
    const RoadSegment quarter = arc(0.0f, kPi / 2, 100.0f);
    const RoadSegment longLine(Vector3(0, 0, 0), Vector3(25000, 0, 0));
    struct Case
    {
        const char* name;
        // Held by reference, each case refers to the segments above, which outlive the loop.
        const RoadSegment& s;
        Vector3 p;
        float distance;
        float parameter;
        Vector3 nearest;
    } cases[] = {
        {"before a line's start", line, {-3, 0, 4}, 5.0f, 0.0f, {0, 0, 0}},
        {"beyond a line's end", line, {103, 0, 4}, 5.0f, 1.0f, {100, 10, 0}},
        {"beside a line", line, {25, 0, 7}, 7.0f, 0.25f, {25, 2.5f, 0}},
        {"beside a long line", longLine, {24000, 0, 10}, 10.0f, 0.96f, {24000, 0, 0}},
        {"at an arc's centre, a tie of its ends", quarter, {0, 0, 0}, 100.0f, 1.0f, {100, 0, 0}},
        {"outside an arc within its headings", quarter, {106.066017f, 0, 106.066017f}, 50.0f, 0.5f,
         {70.710678f, 0, 70.710678f}},
        {"inside an arc at its middle", quarter, {50 * 0.70710678f, 0, 50 * 0.70710678f}, 50.0f, 0.5f,
         {100 * 0.70710678f, 0, 100 * 0.70710678f}},
        {"beyond an arc's headings", quarter, {-10, 0, 100}, 10.0f, 0.0f, {0, 0, 100}},
        {"past an arc's end", quarter, {100, 0, -20}, 20.0f, 1.0f, {100, 0, 0}},
    };
    // The distances are in XZ. Beside the line, (25, 0, 7) is 7 from a nearest point of height
    // 2.5, where a 3D distance would be about 7.43. Points before or past an end clamp the
    // parameter to 0 or 1 and give a 3-4-5 distance.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The long-line case needs 24000/25000 = 0.96 to within 1e-5. For the quarter arc, heading
        // 0 is (0, 0, 100) and heading pi/2 is (100, 0, 0). A probe at the centre is equally far
        // from every point, and the tie goes to parameter 1.
        EXPECT_NEAR(c.s.distanceTo(c.p), c.distance, 1e-3f);
        RoadPoint out;
        c.s.nearestPoint(c.p, out);
        EXPECT_NEAR(out.parameter, c.parameter, 1e-5f);
        expectNear(out.point.toVector3(), c.nearest, 1e-3f);
    }
    // The within test is three-dimensional for the nearest point.
    EXPECT_TRUE(line.isWithin(Vector3(50, 5, 3), 3.0f));
    // The XZ distance is still 3, but with the height gap of 4 the 3D distance is 5, so the point
    // is rejected.
    EXPECT_FALSE(line.isWithin(Vector3(50, 9, 3), 3.0f));
    // The probe is 4 past the arc's start at (0, 0, 100), so it is within 5. The next probe is 6
    // away and is not.
    EXPECT_TRUE(quarter.isWithin(Vector3(0, 0, 104), 5.0f));
    EXPECT_FALSE(quarter.isWithin(Vector3(0, 0, 106), 5.0f));
}

TEST(RoadSegment, CoverBoxesHoldTheArcsSweepOnly)
{
    // The ends and the circle's points at the quarter angles the sweep passes; the same sweep
    // travelled backwards (its angles given the other way round) covers the same.
    struct Case
    {
        const char* name;
        float sa, ea, r;
        Vector3 c;
        float minX, maxX, minZ, maxZ;
    };
    // In "inside one quarter", neither end crosses a quarter angle, so only the ends bound the
    // box. x runs from 10·sin(pi/4) to 10·sin(0.3pi) and z from 10·cos(0.3pi) to 10·cos(pi/4). In
    // "across heading zero", the sweep from 1.5pi to 0.5pi passes heading 0 at (0, 0, 10).
    const Case cases[] = {
        {"first quarter", 0.0f, 0.5f * kPi, 10.0f, Vector3(), 0, 10, 0, 10},
        {"across heading zero", 1.5f * kPi, 0.5f * kPi, 10.0f, Vector3(), -10, 10, 0, 10},
        {"three quarters", 0.0f, 1.5f * kPi, 10.0f, Vector3(), -10, 10, -10, 10},
        {"inside one quarter", 0.25f * kPi, 0.3f * kPi, 10.0f, Vector3(), 7.0710678f, 8.0901699f, 5.8778525f, 7.0710678f},
        {"a kilometre of a vast circle", 0.1f, 0.1f + 1e-4f, 1e7f, Vector3(5000, 0, -7000), 5000 + 998334.2f,
         5000 + 999329.3f, -7000 + 9950041.0f, -7000 + 9950141.0f},
    };
    for (const Case& c : cases)
        for (bool reversed : {false, true})
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(reversed);
            // The reversed build swaps the two angles so that both builds cover the same sweep.
            const Box3 box = (reversed ? arc(c.ea, c.sa, c.r, true, c.c) : arc(c.sa, c.ea, c.r, false, c.c)).coverBox();
            // The tolerance scales with the magnitudes involved. For the vast circle it is
            // 1e-5·(1e7 + 5000 + 7000) ≈ 100.
            const float tol = 1e-5f * (c.r + std::fabs(c.c.x) + std::fabs(c.c.z));
            EXPECT_NEAR(box.min.x, c.minX, tol);
            EXPECT_NEAR(box.max.x, c.maxX, tol);
            EXPECT_NEAR(box.min.z, c.minZ, tol);
            EXPECT_NEAR(box.max.z, c.maxZ, tol);
        }
}

TEST(RoadSegment, ArcsStoredOutsideAFullTurnAreTheArcsWithinIt)
{
    // A file may store an arc's angles a turn or more away from [0, 2pi): every query answers as
    // for the arc with its angles in that range.
    const float twoPi = 6.2831855f;
    struct Case
    {
        const char* name;
        float sa, ea;       // within [0, 2pi)
        float shiftStart, shiftEnd;
        bool reversed;
    };
    const Case cases[] = {
        {"half circle from -pi", kPi, 0.0f, -twoPi, 0.0f, false},
        {"half circle from -pi, reversed", kPi, 0.0f, -twoPi, 0.0f, true},
        {"across heading 0 from below 0", 5.5f, 0.5f, -twoPi, 0.0f, false},
        {"a turn up", 0.5f, 2.0f, twoPi, twoPi, false},
        {"two turns down", 4.0f, 5.9f, -2.0f * twoPi, -2.0f * twoPi, true},
        {"end a turn up", 1.0f, 2.5f, 0.0f, twoPi, false},
    };
    const Vector3 centre(4000, 2, -7000);
    const float r = 300.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The reference arc is built inside [0, 2pi), with a reversed arc's angles swapped so that
        // setArc gets its first heading first.
        const RoadSegment in = arc(c.reversed ? c.ea : c.sa, c.reversed ? c.sa : c.ea, r, c.reversed, centre);
        RoadSegment out = in;
        // The stored angle fields are written directly, bypassing setArc's wrapping, just as a
        // loaded file would set them.
        out.startAngle = in.startAngle + c.shiftStart;
        out.endAngle = in.endAngle + c.shiftEnd;

        EXPECT_NEAR(out.length(), in.length(), 1e-3f);
        for (float t : {0.0f, 0.3f, 1.0f})
        {
            const Vector3d a = out.pointAt(t), b = in.pointAt(t);
            EXPECT_NEAR(a.x, b.x, 1e-3);
            EXPECT_NEAR(a.z, b.z, 1e-3);
        }
        const Box3 ob = out.coverBox(), ib = in.coverBox();
        expectNear(ob.min, ib.min, 1e-3f);
        expectNear(ob.max, ib.max, 1e-3f);
        // Probes all round the circle, inside, on and outside it.
        for (int k = 0; k < 24; ++k)
            for (float d : {0.5f * r, r, 1.5f * r})
            {
                // 24 steps of 0.2617994 make a full turn, starting at heading 0.1.
                const float h = 0.1f + 0.2617994f * static_cast<float>(k);
                const Vector3 p = centre + Vector3(d * std::sin(h), 0, d * std::cos(h));
                SCOPED_TRACE(testing::Message() << "probe at heading " << h << ", distance " << d);
                EXPECT_NEAR(out.distanceTo(p), in.distanceTo(p), 1e-3f);
                RoadPoint np, ip;
                out.nearestPoint(p, np);
                in.nearestPoint(p, ip);
                EXPECT_NEAR(np.parameter, ip.parameter, 1e-5f);
                EXPECT_EQ(out.isWithin(p, 0.25f * r), in.isWithin(p, 0.25f * r));
                float oc[2], ic[2];
                // The assert stops the probe when the counts differ. When they match, both slots
                // are compared, including unused ones, so both arcs must fill them alike.
                ASSERT_EQ(out.intersectCircle(p, 0.7f * r, oc), in.intersectCircle(p, 0.7f * r, ic));
                EXPECT_NEAR(oc[0], ic[0], 1e-5f);
                EXPECT_NEAR(oc[1], ic[1], 1e-5f);
                RoadPoint oh[2], ih[2];
                // The line runs from the centre out through the probe to twice its distance. Only
                // the hit counts are compared.
                ASSERT_EQ(out.intersectLine(centre, p + (p - centre), oh), in.intersectLine(centre, p + (p - centre), ih));
            }
    }
}

TEST(RoadSegment, ArcOfNoSpanOrAtItsCentreStaysFinite)
{
    // An arc of zero span probed at its own centre must still give a finite parameter and point.
    RoadSegment s = arc(1.0f, 1.0f, 10.0f);
    RoadPoint out;
    s.nearestPoint(s.centre, out);
    EXPECT_TRUE(std::isfinite(out.parameter));
    EXPECT_TRUE(std::isfinite(out.point.x) && std::isfinite(out.point.z));
    // A zero-length line still gives a finite direction, and its distance is to the single point:
    // 3-4-5 from (5, 0, 5) to (8, 0, 9).
    RoadSegment point(Vector3(5, 0, 5), Vector3(5, 0, 5));
    EXPECT_TRUE(std::isfinite(point.directionAt(0).x));
    EXPECT_FLOAT_EQ(point.distanceTo(Vector3(8, 0, 9)), 5.0f);
}

TEST(RoadSegment, PieceCountsWithTheirFallbacks)
{
    const RoadSegment quarter = arc(0.0f, kPi / 2, 100.0f);
    // The step angle here is acos(1 - sag/radius) = acos(1 - 0.5/100) ≈ 0.1 rad. For the quarter,
    // 1.5708/0.1 ≈ 15.7, which truncates to 15, plus 1 gives 16.
    EXPECT_EQ(quarter.pieceCount(0.5f, 0.0f), static_cast<int>((kPi / 2) / std::acos(0.995f)) + 1);
    EXPECT_EQ(quarter.pieceCount(0.5f, 0.0f), 16);
    // A line is one piece whatever the sag.
    EXPECT_EQ(RoadSegment(Vector3(), Vector3(1, 0, 1)).pieceCount(0.5f, 0.0f), 1);
    // No sag, no radius, a sag past the diameter: defined counts, never an overflowing conversion.
    EXPECT_EQ(quarter.pieceCount(0.0f, 0.0f), RoadSegment::maxPieces);
    EXPECT_EQ(quarter.pieceCount(-1.0f, 0.0f), RoadSegment::maxPieces);
    EXPECT_EQ(arc(0.0f, kPi / 2, 0.0f).pieceCount(0.5f, 0.0f), 1);
    EXPECT_EQ(quarter.pieceCount(0.5f, -100.0f), 1);
    EXPECT_EQ(quarter.pieceCount(500.0f, 0.0f), 1);
    EXPECT_EQ(quarter.pieceCount(std::nanf(""), 0.0f), RoadSegment::maxPieces);

    std::vector<Vector3> points;
    // 16 pieces give 16 points ending at the arc's end, so the start point is not appended.
    quarter.appendPoints(0.5f, points, 0.0f);
    ASSERT_EQ(points.size(), 16u);
    expectNear(points.back(), quarter.end, 1e-3f);
    // An arc of 0.01 rad at radius 100 bends very little and is turned into a line. The quarter is
    // left an arc.
    RoadSegment flat = arc(0.0f, 0.01f, 100.0f);
    EXPECT_TRUE(flat.straightenIfFlat());
    EXPECT_FALSE(flat.isArc());
    RoadSegment bent = quarter;
    EXPECT_FALSE(bent.straightenIfFlat());
}

TEST(RoadSegment, TextureNames)
{
    struct Case
    {
        uint32_t flags;
        int kind, size;
        const char* name;
    } cases[] = {
        {0, 0, 1, "RB_0.tga"},        {0, 0, 2, "R_0.tga"},         {0x4, 0, 1, "town_RB_0.tga"},
        {0x4, 0, 0, "town_R_0.tga"},  {0, 1, 1, "railroad2.tga"},   {0x8, 1, 1, nullptr},
        {0x2, 0, 1, nullptr},         {0, 2, 1, nullptr},
    };
    // Each case sets only flags on a 10-long line and asks for the name for a kind and size. A
    // null expectation means no texture. In these cases, flag 0x4 adds the "town_" prefix, and for
    // kind 0, size 1 picks the "RB" name while sizes 0 and 2 pick the "R" name.
    for (const Case& c : cases)
    {
        RoadSegment s(Vector3(), Vector3(10, 0, 0));
        s.flags = c.flags;
        const char* name = s.textureName(c.kind, c.size);
        // A null name cannot be streamed into the trace, so a placeholder stands in.
        SCOPED_TRACE(c.name ? c.name : "none");
        if (c.name)
        {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        }
        else
        {
            EXPECT_EQ(name, nullptr);
        }
    }
}

TEST(RoadSegment, LineIntersections)
{
    const RoadSegment s(Vector3(0, 0, 0), Vector3(100, 10, 0));
    RoadPoint hits[2];
    // The cross line x = 25 meets the segment at parameter 0.25, where the height is 2.5.
    ASSERT_EQ(s.intersectLine(Vector3(25, 0, -10), Vector3(25, 0, 10), hits), 1);
    EXPECT_FLOAT_EQ(hits[0].parameter, 0.25f);
    expectNear(hits[0].point.toVector3(), Vector3(25, 2.5f, 0), 1e-4f);
    EXPECT_EQ(s.intersectLine(Vector3(25, 0, 1), Vector3(25, 0, 10), hits), 0);   // short of the line
    EXPECT_EQ(s.intersectLine(Vector3(0, 0, 5), Vector3(100, 0, 5), hits), 0);    // parallel
    EXPECT_EQ(s.intersectLine(Vector3(7, 0, 7), Vector3(7, 0, 7), hits), 0);      // a point
    // Both segments are bounded: x = 150 is past the line's end, so there is no hit.
    EXPECT_EQ(s.intersectLine(Vector3(150, 0, -10), Vector3(150, 0, 10), hits), 0);

    float t[2];
    // A circle of 25 about (50, 0, 0) crosses at x = 25 and x = 75, and the parameters come back
    // in ascending order.
    ASSERT_EQ(s.intersectCircle(Vector3(50, 0, 0), 25.0f, t), 2);
    EXPECT_NEAR(t[0], 0.25f, 1e-5f);
    EXPECT_NEAR(t[1], 0.75f, 1e-5f);
    // About the line's end, only x = 75 lies on the segment, since x = 125 is past it. The unused
    // slot is set to -1.
    ASSERT_EQ(s.intersectCircle(Vector3(100, 0, 0), 25.0f, t), 1);
    EXPECT_NEAR(t[0], 0.75f, 1e-5f);
    EXPECT_FLOAT_EQ(t[1], -1.0f);
    EXPECT_EQ(s.intersectCircle(Vector3(50, 0, 40), 25.0f, t), 0);
}

TEST(RoadSegment, ArcIntersections)
{
    const RoadSegment quarter = arc(0.0f, kPi / 2, 100.0f);
    RoadPoint hits[2];
    // Crosses the circle only at headings beyond the arc.
    EXPECT_EQ(quarter.intersectLine(Vector3(-200, 0, -50), Vector3(200, 0, -50), hits), 0);
    // The line starts at the centre, so it crosses the circle once, at heading pi/4, which is the
    // quarter's parameter 0.5.
    ASSERT_EQ(quarter.intersectLine(Vector3(0, 0, 0), Vector3(200, 0, 200), hits), 1);
    EXPECT_NEAR(hits[0].parameter, 0.5f, 1e-4f);
    expectNear(hits[0].point.toVector3(), Vector3(70.710678f, 0, 70.710678f), 1e-3f);
    // Circle against the arc's circle; only the crossing inside the headings counts.
    float t[2];
    // The circles cross at (50, 0, ±86.6). Heading atan2(50, 86.6) = pi/6 gives a parameter of
    // (pi/6)/(pi/2) = 1/3. The other crossing, at heading 5pi/6, lies outside the arc.
    ASSERT_EQ(quarter.intersectCircle(Vector3(100, 0, 0), 100.0f, t), 1);
    EXPECT_NEAR(t[0], 1.0f / 3.0f, 1e-4f);
    EXPECT_FLOAT_EQ(t[1], -1.0f);
    // An identical circle is treated as no crossing.
    ASSERT_EQ(quarter.intersectCircle(Vector3(0, 0, 0), 100.0f, t), 0);
    const RoadSegment half = arc(5.0f, 2.0f, 100.0f);  // across heading zero
    // The span is 2 + 2pi - 5 ≈ 3.283. The crossings at (±86.6, 0, 50) have headings 2pi - pi/3
    // and pi/3. The second is taken a turn up, so the parameters are (5.236 - 5)/3.283 ≈ 0.072 and
    // (7.330 - 5)/3.283 ≈ 0.710.
    ASSERT_EQ(half.intersectCircle(Vector3(0, 0, 100), 100.0f, t), 2);
    EXPECT_NEAR(t[0], (6.2831853f - kPi / 3 - 5.0f) / half.angleSpan(), 1e-4f);
    EXPECT_NEAR(t[1], (6.2831853f + kPi / 3 - 5.0f) / half.angleSpan(), 1e-4f);
    EXPECT_EQ(quarter.intersectCircle(Vector3(0, 0, 0), 50.0f, t), 0);  // concentric
    EXPECT_EQ(quarter.intersectCircle(Vector3(500, 0, 0), 50.0f, t), 0);
    // A reversed arc reports its own parameters.
    const RoadSegment back = arc(kPi / 2, 0.0f, 100.0f, true);
    // The hit lies on the ray from the centre to (200, 0, 60), so the nearest point of that probe
    // has the same parameter, and the reversal is accounted for in both.
    ASSERT_EQ(back.intersectLine(Vector3(0, 0, 0), Vector3(200, 0, 60), hits), 1);
    RoadPoint check;
    back.nearestPoint(Vector3(200, 0, 60), check);
    EXPECT_NEAR(hits[0].parameter, check.parameter, 1e-4f);

    // Two arcs are not intersected; a line against an arc gets the line's parameters.
    EXPECT_EQ(quarter.intersect(arc(1.0f, 2.0f, 100.0f, false, Vector3(50, 0, 0)), hits), 0);
    const RoadSegment chord(Vector3(0, 0, 0), Vector3(200, 0, 200));
    // Along the 200·√2 ≈ 282.8 chord, the hit lies 100 from the start, giving ≈ 0.354.
    ASSERT_EQ(chord.intersect(quarter, hits), 1);
    EXPECT_NEAR(hits[0].parameter, 100.0f / (200.0f * 1.41421356f), 1e-4f);
    // Called from the arc's side, the arc's own parameter 0.5 comes back, so each call reports
    // parameters on the segment it is called on.
    ASSERT_EQ(quarter.intersect(chord, hits), 1);
    EXPECT_NEAR(hits[0].parameter, 0.5f, 1e-4f);
}

TEST(RoadSegment, QuadHitsAreSorted)
{
    const RoadSegment s(Vector3(-50, 0, 5), Vector3(50, 0, 5));
    const Vector3 corners[4] = {{-10, 0, 0}, {10, 0, 0}, {10, 0, 10}, {-10, 0, 10}};
    // The vector starts with one entry. The hits are appended after it, and the count returned
    // covers only the new ones.
    std::vector<RoadPoint> hits(1);
    EXPECT_EQ(s.intersectQuad(corners, hits), 2);
    ASSERT_EQ(hits.size(), 3u);
    // The line at z = 5 crosses the sides x = -10 and x = 10, at (−10 + 50)/100 = 0.4 and 0.6. The
    // top and bottom edges run parallel to it.
    EXPECT_NEAR(hits[1].parameter, 0.4f, 1e-5f);
    EXPECT_NEAR(hits[2].parameter, 0.6f, 1e-5f);
}

TEST(RoadSegment, Changes)
{
    RoadSegment line(Vector3(0, 0, 0), Vector3(0, 0, 100));
    // For a line heading +z, a positive offset moves both ends to x = -10.
    EXPECT_TRUE(line.offset(10.0f));
    expectNear(line.start, Vector3(-10, 0, 0), 1e-5f);
    expectNear(line.end, Vector3(-10, 0, 100), 1e-5f);

    RoadSegment a = arc(0.0f, 1.0f, 50.0f);
    const RoadSegment before = a;
    // An offset of -51 would take a radius of 50 below zero, so it is refused, and the bytes show
    // nothing was changed.
    EXPECT_FALSE(a.offset(-51.0f));
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
    EXPECT_TRUE(a.offset(-20.0f));
    EXPECT_FLOAT_EQ(a.radius, 30.0f);
    RoadSegment b = arc(0.0f, 1.0f, 50.0f, true);
    // On a reversed arc, the offset's sign acts the other way: +20 also gives a radius of 30.
    EXPECT_TRUE(b.offset(20.0f));
    EXPECT_FLOAT_EQ(b.radius, 30.0f);

    RoadSegment turned = arc(6.0f, 0.5f, 10.0f, false, Vector3(5, 0, 5));
    // Turning about the centre by 1 takes the start from 6 to 7, which wraps to 7 - 2pi ≈ 0.717,
    // and the end from 0.5 to 1.5.
    turned.rotateAbout(Vector3(5, 0, 5), 1.0f);
    EXPECT_NEAR(turned.startAngle, 6.0f + 1.0f - 6.2831853f, 1e-5f);
    EXPECT_NEAR(turned.endAngle, 1.5f, 1e-5f);

    RoadSegment moved(Vector3(0, 0, 0), Vector3(10, 0, 0));
    // Within the slack only the near end moves; past it the far end is dragged by the excess.
    Vector3 far = moved.moveEnd(true, Vector3(-5, 0, 0), 1.0f);
    // Moving the start to -5 stretches the 10-long line to 15, and the far end stays at x = 10.
    expectNear(far, Vector3(10, 0, 0), 1e-6f);
    far = moved.moveEnd(true, Vector3(-25, 0, 0), 0.5f);
    expectNear(moved.start, Vector3(-25, 0, 0), 1e-5f);
    // Moving the start from -5 to -25 with 0.5 puts the far end at -2.5, which is 22.5 from the
    // new start, or 1.5 times the previous length of 15.
    expectNear(far, Vector3(10 - 20 + 7.5f, 0, 0), 1e-4f);
    RoadSegment still(Vector3(1, 0, 1), Vector3(1, 0, 1));
    // A zero-length segment given a negative third argument still returns a finite point.
    far = still.moveEnd(false, Vector3(1, 0, 1), -1.0f);
    EXPECT_TRUE(std::isfinite(far.x));
}

TEST(RoadSegment, SubSegmentsKeepTheirPlace)
{
    for (bool reversed : {false, true})
        for (float sa : {0.5f, 5.5f})
        {
            SCOPED_TRACE(reversed ? "reversed" : "forward");
            // With sa = 5.5, the end at 7.0 lies past 2pi, so the part's angles must come back
            // wrapped below 2pi.
            const RoadSegment s = arc(sa, sa + 1.5f, 40.0f, reversed, Vector3(3, 0, 4));
            RoadSegment part;
            s.subSegment(0.2f, 0.7f, part);
            EXPECT_TRUE(part.isArc());
            EXPECT_EQ(part.isReversed(), reversed);
            EXPECT_LT(part.startAngle, 6.2831855f);
            EXPECT_LT(part.endAngle, 6.2831855f);
            expectNear(part.start, s.pointAt(0.2f).toVector3(), 1e-3f);
            expectNear(part.end, s.pointAt(0.7f).toVector3(), 1e-3f);
            // Parameters 0.2 to 0.7 are half the range, so the part is 0.5 × 40 × 1.5 = 30 long.
            EXPECT_NEAR(part.length(), s.length() * 0.5f, 1e-3f);
        }
}

TEST(RoadSegment, TurnArcsFollowTheirDirections)
{
    struct Case
    {
        const char* name;
        Vector3 in, out;
    } cases[] = {
        {"right", {0, 0, 1}, {1, 0, 0}},
        {"left", {0, 0, 1}, {-1, 0, 0}},
        {"gentle", {1, 0, 1}, {1, 0, 0.5f}},
        {"across heading zero", {-1, 0, 1}, {1, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoadSegment s;
        // The arc starts at the given point with its tangent along in, and ends with its tangent
        // along out. The inputs are not unit vectors, so they are normalised for the comparison.
        s.setTurnArc(Vector3(10, 0, 20), c.in, c.out, 30.0f);
        expectNear(s.start, Vector3(10, 0, 20), 1e-3f);
        expectNear(s.startDirection(), c.in.normalizedSafe(), 1e-4f);
        expectNear(s.endDirection(), c.out.normalizedSafe(), 1e-4f);
        // Either side flag must still meet both directions. The test checks nothing else about the
        // side.
        for (bool side : {true, false})
        {
            RoadSegment t;
            t.setTurnArcSide(Vector3(10, 0, 20), c.in, c.out, 30.0f, side);
            expectNear(t.start, Vector3(10, 0, 20), 1e-3f);
            expectNear(t.startDirection(), c.in.normalizedSafe(), 1e-4f);
            expectNear(t.endDirection(), c.out.normalizedSafe(), 1e-4f);
        }
    }
}

TEST(RoadSegment, FilletBetweenTwoLines)
{
    RoadSegment a(Vector3(0, 0, -100), Vector3(0, 0, 0));
    RoadSegment b(Vector3(0, 0, 0), Vector3(100, 0, 0));
    RoadSegment f;
    // For lines meeting at a right angle at the origin, a radius of 20 puts the centre at (20, 0,
    // -20). a and b are trimmed to the tangent points.
    ASSERT_TRUE(f.fillet(a, b, 20.0f));
    EXPECT_TRUE(f.isArc());
    expectNear(f.centre, Vector3(20, 0, -20), 1e-3f);
    expectNear(a.end, Vector3(0, 0, -20), 1e-3f);
    expectNear(b.start, Vector3(20, 0, 0), 1e-3f);
    expectNear(f.start, a.end, 1e-3f);
    expectNear(f.end, b.start, 1e-3f);
    expectNear(f.startDirection(), Vector3(0, 0, 1), 1e-4f);
    expectNear(f.endDirection(), Vector3(1, 0, 0), 1e-4f);

    RoadSegment p(Vector3(0, 0, 0), Vector3(0, 0, 10)), q(Vector3(5, 0, 0), Vector3(5, 0, 10));
    // Parallel lines have no fillet, and the call fails.
    EXPECT_FALSE(f.fillet(p, q, 1.0f));
}

TEST(RoadPoint, WithoutRoad)
{
    RoadPoint p;
    // With no road, the direction falls back to +x and the distance to 0.
    expectNear(p.direction(), Vector3(1, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(p.distanceFromStart(), 0.0f);
    EXPECT_FALSE(p.bit1() || p.bit2() || p.bit3() || p.hasMaskA() || p.isBit4Clear() || p.bit5());
    // Without a road, moveBy changes neither the segment nor the parameter.
    p.moveBy(5.0f);
    EXPECT_EQ(p.segment, 0);
    EXPECT_FLOAT_EQ(p.parameter, 0.0f);
    RoadPoint a(nullptr, 1, 0.5f), b(nullptr, 2, 0.1f), c(nullptr, 1, 0.6f);
    // The order is by segment index first, then by parameter: (1, 0.5) comes before (2, 0.1), and
    // (2, 0.1) does not come before (1, 0.6).
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(b < c);
    EXPECT_TRUE(a == RoadPoint(nullptr, 1, 0.5f));
    EXPECT_TRUE(a != c);
}

TEST(RoadAngles, WrapAndHeading)
{
    // The result lands in [lo, hi): 7 becomes 0.717, -1 becomes 5.283, and 4 in [-pi, pi) becomes
    // -2.283.
    EXPECT_FLOAT_EQ(wrapAngle(7.0f, 6.2831855f, 0.0f), 7.0f - 6.2831855f);
    EXPECT_FLOAT_EQ(wrapAngle(-1.0f, 6.2831855f, 0.0f), -1.0f + 6.2831855f);
    EXPECT_FLOAT_EQ(wrapAngle(4.0f, 3.1415927f, -3.1415927f), 4.0f - 6.2831855f);
    // NaN and infinity come back as they are rather than looping.
    EXPECT_TRUE(std::isnan(wrapAngle(std::nanf(""), 6.2831855f, 0.0f)));
    EXPECT_TRUE(std::isinf(wrapAngle(INFINITY, 6.2831855f, 0.0f)));
    // Height is ignored: (1, 5, 0) is heading pi/2. Straight down -z gives pi, kept non-negative.
    EXPECT_NEAR(headingOf(Vector3(1, 5, 0)), kPi / 2, 1e-6);
    EXPECT_NEAR(headingOf(Vector3(-1, 0, 0)), 3 * kPi / 2, 1e-6);
    EXPECT_GE(headingOf(Vector3(0, 0, -1)), 0.0);
}

TEST(RoadAngles, FarAnglesWrapIntoRange)
{
    // Far enough out, one step of 2pi no longer changes the value: stepping alone never ends.
    struct Range
    {
        float hi, lo;
    };
    for (const Range r : {Range{6.2831855f, 0.0f}, Range{3.1415927f, -3.1415927f}})
        for (float a : {500.0f, -5000.0f, 1e9f, -1e9f, 1e30f, -3e38f})
        {
            SCOPED_TRACE(testing::Message() << a << " into [" << r.lo << ", " << r.hi << ")");
            const float w = wrapAngle(a, r.hi, r.lo);
            EXPECT_GE(w, r.lo);
            EXPECT_LT(w, r.hi);
            // Steps are the float 2pi: only near angles keep their sine.
            if (std::fabs(a) < 1e4f) { EXPECT_NEAR(std::sin(w), std::sin(double(a)), 1e-3); }
        }

    // setArc wraps even a far end angle such as 1e20 into [0, 2pi).
    RoadSegment s = arc(0.0f, 1e20f, 10.0f);
    EXPECT_GE(s.endAngle.get(), 0.0f);
    EXPECT_LT(s.endAngle.get(), 6.2831855f);
    // Angles as a file may store them, turned by a far angle.
    s.startAngle = 1e30f;
    s.rotateAbout(Vector3(), 1e25f);
    for (float a : {s.startAngle.get(), s.endAngle.get()})
    {
        EXPECT_GE(a, 0.0f);
        EXPECT_LT(a, 6.2831855f);
    }
}
