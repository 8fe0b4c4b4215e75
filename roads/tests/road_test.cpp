// Roads: walks by distance and chainage, cutting, joining, cleaning, fillets and the packed form.
#include "roads/include/Road.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
using RoadPtr = std::unique_ptr<Road>;

// Builds a road by inserting every segment at index 0 of an empty road and then computing its
// bounds; this path folds short pieces (see ShortSegmentsAreFoldedAway), so count() can be lower
// than the list's size.
RoadPtr roadOf(std::vector<RoadSegment> list)
{
    RoadPtr r(new Road());
    // insertSegments takes a raw pointer, a count and the index to insert at; the size is narrowed
    // to int32_t to match.
    r->insertSegments(list.data(), static_cast<int32_t>(list.size()), 0);
    // Bounds are computed only here; a fresh road keeps its bounds' min x at 1e20 until this runs,
    // as RecordAndConstruction checks.
    r->computeBounds();
    return r;
}

// Lines through the given points.
RoadPtr polyline(std::vector<Vector3> points)
{
    // One line per consecutive pair of points, so n points give n - 1 lines, and fewer than two
    // points give an empty road.
    std::vector<RoadSegment> list;
    // Each line runs from points[i] to points[i + 1], so the road follows the points in order.
    for (size_t i = 0; i + 1 < points.size(); ++i) list.emplace_back(points[i], points[i + 1]);
    return roadOf(list);
}

// The helper takes the radius before the centre, while setArc takes the centre before the radius;
// callers give angles first, then radius, then centre.
RoadSegment arc(float sa, float ea, float r, Vector3 c, bool reversed = false)
{
    RoadSegment s;
    s.setArc(sa, ea, c, r, reversed);
    return s;
}

// Uniform values in [lo, hi) from a fixed-seed linear congruence.
template <class Real> struct Uniform
{
    // The only state: each call advances it, so one instance yields a fixed sequence for a given
    // starting seed.
    uint32_t seed;
    Real operator()(Real lo, Real hi)
    {
        // Unsigned 32-bit arithmetic wraps modulo 2^32, so the update never overflows into
        // undefined behaviour.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits give 0 to 16777215, which divided by 2^24 lies in [0, 1); for example,
        // 8388608 gives the midpoint of [lo, hi).
        return lo + (hi - lo) * static_cast<Real>(seed >> 8) / static_cast<Real>(16777216);
    }
};

// Compares each axis separately; a tolerance of 0 demands exact equality.
void expectNear(const Vector3& a, const Vector3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}
} // namespace

TEST(Road, RecordAndConstruction)
{
    RoadPtr r(new Road());
    // Both links refer back to the road that owns them.
    EXPECT_EQ(r->startLink.road(), r.get());
    EXPECT_EQ(r->endLink.road(), r.get());
    EXPECT_TRUE(r->startLink.isStart());
    EXPECT_TRUE(r->endLink.atEnd());
    EXPECT_EQ(r->startLink.crossroad.get(), nullptr);
    // The bounds start at 1e20 and keep that value until computeBounds runs.
    EXPECT_FLOAT_EQ(r->bounds.get().min.x, 1e20f);
    // An empty road has no segment 0 and reports a length of 0.
    EXPECT_EQ(r->segment(0), nullptr);
    EXPECT_FLOAT_EQ(r->length(), 0.0f);
    RoadPoint p;
    // A walk on an empty road fails, even at distance 0.
    EXPECT_FALSE(r->pointAtDistance(0.0f, p));
    // The name field holds at most 32 bytes, so a longer name is cut to its first 32 characters,
    // which are all that is compared.
    r->setName("a name longer than thirty-two characters");
    EXPECT_EQ(std::memcmp(r->name, "a name longer than thirty-two ch", 32), 0);
}

TEST(Road, LengthsWalksAndChainage)
{
    // Three lines of 100, 50 and 100, so the total length is 250, and the segment boundaries lie
    // at distances 100 and 150.
    RoadPtr r = polyline({{0, 0, 0}, {100, 0, 0}, {100, 0, 50}, {100, 0, 150}});
    ASSERT_EQ(r->count(), 3);
    EXPECT_FLOAT_EQ(r->length(), 250.0f);
    // Vertices by index; every index off the road gives the origin.
    const std::pair<int32_t, Vector3> vertices[] = {
        {0, {0, 0, 0}},        {1, {100, 0, 0}}, {3, {100, 0, 150}}, {4, {0, 0, 0}},
        {INT32_MAX, {0, 0, 0}}, {-1, {0, 0, 0}}, {INT32_MIN, {0, 0, 0}}};
    // Index 0 is the first start and index i is the end of segment i - 1; index 4 is already past
    // the last vertex, which is index 3.
    for (const auto& [index, at] : vertices)
    {
        SCOPED_TRACE(index);
        expectNear(r->vertex(index), at, 0.0f);
    }
    RoadPoint p;
    // A negative distance fails but still leaves p at the road's start.
    EXPECT_FALSE(r->pointAtDistance(-1.0f, p));
    EXPECT_EQ(p, r->startPoint());
    // Exactly 250 succeeds and lands at the end of the last segment, not past it.
    EXPECT_TRUE(r->pointAtDistance(250.0f, p));
    EXPECT_EQ(p.segment, 2);
    EXPECT_FLOAT_EQ(p.parameter, 1.0f);
    // Past the end fails and clamps p to endPoint().
    EXPECT_FALSE(r->pointAtDistance(251.0f, p));
    EXPECT_EQ(p, r->endPoint());
    // 125 lies 25 into the 50-long middle segment, so the parameter is 25 / 50 = 0.5.
    EXPECT_TRUE(r->pointAtDistance(125.0f, p));
    EXPECT_EQ(p.segment, 1);
    EXPECT_FLOAT_EQ(p.parameter, 0.5f);
    EXPECT_FLOAT_EQ(p.distanceFromStart(), 125.0f);

    // Walks stop at the ends.
    RoadPoint ahead(p, 1000.0f);
    // From 125, moving +1000 clamps at segment 2 with parameter 1.
    EXPECT_EQ(ahead.segment, 2);
    EXPECT_FLOAT_EQ(ahead.parameter, 1.0f);
    // Moving -1000 clamps at segment 0 with parameter 0.
    RoadPoint behind(p, -1000.0f);
    EXPECT_EQ(behind.segment, 0);
    EXPECT_FLOAT_EQ(behind.parameter, 0.0f);
    // 125 + 50 = 175, which lies past the boundary at 150, so the point moves on to segment 2.
    RoadPoint step(p, 50.0f);
    EXPECT_EQ(step.segment, 2);
    EXPECT_FLOAT_EQ(step.distanceFromStart(), 175.0f);
    // 175 - 120 = 55, which lies on segment 0 at parameter 0.55.
    RoadPoint back(step, -120.0f);
    EXPECT_EQ(back.segment, 0);
    EXPECT_FLOAT_EQ(back.distanceFromStart(), 55.0f);
    // distanceTo gives the difference along the road: 175 - 125 = 50.
    EXPECT_FLOAT_EQ(p.distanceTo(step), 50.0f);
    // The link chooses the end to measure from: the start link gives 175, and the end link gives
    // 250 - 175 = 75.
    EXPECT_FLOAT_EQ(step.distanceFromEnd(&r->startLink), 175.0f);
    EXPECT_FLOAT_EQ(step.distanceFromEnd(&r->endLink), 75.0f);

    // point is filled only by updatePoint; a walk leaves it as it was.
    step.updatePoint();
    // Segment 2 runs from (100,0,50) to (100,0,150), so parameter 0.25 gives z = 75.
    expectNear(step.point.toVector3(), Vector3(100, 0, 75), 1e-4f);
    expectNear(step.direction(), Vector3(0, 0, 1), 1e-6f);
    // A side offset of 5 while heading +z moves the point to x = 95.
    expectNear(step.sidePoint(5.0f).toVector3(), Vector3(95, 0, 75), 1e-4f);

    // Marks run linearly from 1000 to 1500 over a length of 250, so mark = 1000 + 2 * distance; p
    // at 125 gives 1250.
    r->setMarkRange(1000.0f, 1500.0f);
    EXPECT_FLOAT_EQ(r->endMark(), 1500.0f);
    EXPECT_FLOAT_EQ(p.markValue(), 1250.0f);
    // Mark 1200 is distance 100, the shared vertex, and the walk reports it as the end of segment
    // 0.
    EXPECT_TRUE(r->pointAtMark(1200.0f, p));
    EXPECT_EQ(p.segment, 0);
    EXPECT_FLOAT_EQ(p.parameter, 1.0f);
    // A mark below the start mark fails.
    EXPECT_FALSE(r->pointAtMark(999.0f, p));
    // After the offset, marks count one per unit of distance from 10, so the end mark is 10 + 250
    // = 260.
    r->setMarkOffset(10.0f);
    EXPECT_FLOAT_EQ(r->endMark(), 260.0f);
    // resetMarks makes each mark equal to its distance from the start.
    r->resetMarks();
    EXPECT_FLOAT_EQ(r->startMark, 0.0f);
    EXPECT_FLOAT_EQ(r->endMark(), 250.0f);

    Vector3 where;
    // positionAtDistance gives the position without a RoadPoint: 50 along the first line.
    EXPECT_TRUE(r->positionAtDistance(50.0f, where));
    expectNear(where, Vector3(50, 0, 0), 1e-4f);
}

TEST(Road, ZeroLengthsGiveDefinedParameters)
{
    // A single point road: every walk and chainage answer is finite.
    RoadSegment dot(Vector3(5, 0, 5), Vector3(5, 0, 5));
    RoadPtr r(new Road());
    // Inserted directly, without computeBounds; a lone zero-length segment is kept rather than
    // folded.
    r->insertSegments(&dot, 1, 0);
    ASSERT_EQ(r->count(), 1);
    RoadPoint p;
    // On a zero-length segment, distance 0 maps to parameter 1 rather than dividing 0 by 0.
    EXPECT_TRUE(r->pointAtDistance(0.0f, p));
    EXPECT_FLOAT_EQ(p.parameter, 1.0f);
    // A mark range over a length of 0 still reports the given end mark.
    r->setMarkRange(3.0f, 7.0f);
    EXPECT_FLOAT_EQ(r->endMark(), 7.0f);
    // Mapping a mark onto the zero-length segment yields a finite parameter.
    EXPECT_TRUE(r->pointAtMark(7.0f, p));
    EXPECT_TRUE(std::isfinite(p.parameter));
    // Constructs a point from a segment index and a parameter.
    RoadPoint q(r.get(), 0, 0.0f);
    // Moving past the end of the zero-length segment clamps the parameter at 1, and moving back
    // keeps it finite.
    q.moveBy(3.0f);
    EXPECT_FLOAT_EQ(q.parameter, 1.0f);
    q.moveBy(-3.0f);
    EXPECT_TRUE(std::isfinite(q.parameter));
}

TEST(Road, NearestAndWithin)
{
    RoadPtr r = polyline({{0, 0, 0}, {100, 0, 0}, {100, 0, 100}});
    r->width = 4.0f;
    RoadPoint p;
    // The point (103,0,40) is nearest the second line, x = 100 for z from 0 to 100, at z = 40, so
    // the parameter is 0.4 and the distance is 3.
    r->nearestPoint(Vector3(103, 0, 40), p);
    EXPECT_EQ(p.road, r.get());
    EXPECT_EQ(p.segment, 1);
    EXPECT_FLOAT_EQ(p.parameter, 0.4f);
    EXPECT_FLOAT_EQ(r->distanceTo(Vector3(103, 0, 40)), 3.0f);
    // With a width of 4, a distance of 3 counts as within and a distance of 5 does not.
    EXPECT_TRUE(r->isWithin(Vector3(103, 0, 40)));
    EXPECT_FALSE(r->isWithin(Vector3(105, 0, 40)));
}

TEST(Road, CuttingBetweenPoints)
{
    // Three lines of 100: along +x, then +z, then back along -x.
    RoadPtr r = polyline({{0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}});
    // Marks are made equal to distances, so the marks carried into the cut can be checked against
    // distances.
    r->resetMarks();
    RoadPtr out(new Road());
    // Parameters 0.5 and 0.505 on a 100-long line are 0.5 apart; that cut is refused and leaves
    // out empty.
    EXPECT_FALSE(r->extractBetween(RoadPoint(r.get(), 0, 0.5f), RoadPoint(r.get(), 0, 0.505f), *out));
    EXPECT_EQ(out->count(), 0);

    // a lies at distance 50 and b at 200 + 25 = 225, so the cut spans the rest of segment 0, all
    // of segment 1 and a quarter of segment 2.
    RoadPoint a(r.get(), 0, 0.5f), b(r.get(), 2, 0.25f);
    ASSERT_TRUE(r->extractBetween(a, b, *out));
    ASSERT_EQ(out->count(), 3);
    EXPECT_FLOAT_EQ(out->length(), 175.0f);
    // The cut keeps the source's marks: it starts at 50 and ends at 225, not at 0 and 175.
    EXPECT_FLOAT_EQ(out->startMark, 50.0f);
    EXPECT_FLOAT_EQ(out->endMark(), 225.0f);
    expectNear(out->vertex(0), Vector3(50, 0, 0), 1e-4f);
    // A quarter of the way along the line from (100,0,100) to (0,0,100) gives x = 75.
    expectNear(out->vertex(3), Vector3(75, 0, 100), 1e-4f);

    RoadPtr backwards(new Road());
    // Given in reverse order, the cut yields the same pieces, listed last to first with each
    // piece's ends swapped.
    ASSERT_TRUE(r->extractBetween(b, a, *backwards));
    ASSERT_EQ(backwards->count(), out->count());
    for (int32_t i = 0; i < out->count(); ++i)
    {
        SCOPED_TRACE(i);
        const RoadSegment& f = out->segments[i];
        const RoadSegment& g = backwards->segments[out->count() - 1 - i];
        expectNear(f.start, g.end, 1e-4f);
        expectNear(f.end, g.start, 1e-4f);
    }

    // A point at a segment's end starts the cut on the next segment.
    ASSERT_TRUE(r->extractBetween(RoadPoint(r.get(), 0, 1.0f), RoadPoint(r.get(), 2, 0.0f), *out));
    // Parameter 1 on segment 0 and parameter 0 on segment 2 leave segment 1 alone, starting at
    // (100,0,0).
    ASSERT_EQ(out->count(), 1);
    expectNear(out->vertex(0), Vector3(100, 0, 0), 1e-4f);
    // extractNew returns an owned road, or null when the cut is refused, as it is for a piece of
    // 0.1 here.
    std::unique_ptr<Road> none(r->extractNew(a, RoadPoint(r.get(), 0, 0.501f)));
    EXPECT_EQ(none, nullptr);
}

TEST(Road, PointsOffTheSegmentsCutAndCoverNothing)
{
    // Indices before the first segment are refused as those past the last are; the flag walks
    // look only at the road's own segments.
    RoadPtr r = polyline({{3, 0, 7}, {103, 0, 7}, {103, 0, 57}, {3, 0, 57}});
    // Segment flags are set on every segment and then cleared on segment 0, so only segments 1 and
    // 2 keep flags for the flag walks below.
    r->setSegmentFlags(0x10, 0xFFFFFFFF);
    r->segments[0].flags = 0u;
    struct Case
    {
        const char* name;
        RoadPoint a, b;
    };
    const Case cases[] = {
        {"before the first", RoadPoint(r.get(), -1, 0.5f), RoadPoint(r.get(), 1, 0.5f)},
        {"before the first at its end", RoadPoint(r.get(), -1, 1.0f), RoadPoint(r.get(), 2, 0.5f)},
        {"far before the first", RoadPoint(r.get(), -70000, 0.25f), RoadPoint(r.get(), 0, 0.75f)},
        {"past the last", RoadPoint(r.get(), 1, 0.5f), RoadPoint(r.get(), 3, 0.5f)},
        {"past the last at its start", RoadPoint(r.get(), 0, 0.5f), RoadPoint(r.get(), 3, 0.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case is tried with the points in both orders, since a cut may run backwards.
        for (bool swapped : {false, true})
        {
            const RoadPoint& a = swapped ? c.b : c.a;
            const RoadPoint& b = swapped ? c.a : c.b;
            RoadPtr out(new Road());
            // Each refusal also leaves out with no segments.
            EXPECT_FALSE(r->extractBetween(a, b, *out));
            EXPECT_EQ(out->count(), 0);
            EXPECT_EQ(std::unique_ptr<Road>(r->extractNew(a, b)), nullptr);
        }
    }
    // From index -1 to segment 0, only segment 0 is looked at, and it has no flags.
    EXPECT_TRUE(r->noBit4Between(RoadPoint(r.get(), -1, 0.5f), RoadPoint(r.get(), 0, 0.5f)));
    // Both points lie before the first segment, so no segment is covered and the answer is true.
    EXPECT_TRUE(r->noBit4Between(RoadPoint(r.get(), -3, 0.5f), RoadPoint(r.get(), -1, 0.5f)));
    // This span reaches segment 1, which still carries flags.
    EXPECT_FALSE(r->noBit4Between(RoadPoint(r.get(), -1, 0.5f), RoadPoint(r.get(), 1, 0.5f)));
    // Flags are set again with a different pair of arguments, and segment 0 is again cleared.
    r->setSegmentFlags(0x40, 0x50);
    r->segments[0].flags = 0u;
    // From segment 0 back to index -1, only segment 0 is covered, and it has no flags.
    EXPECT_TRUE(r->noMask4ABetween(RoadPoint(r.get(), 0, 0.5f), RoadPoint(r.get(), -1, 0.5f)));
    // From segment 2 back to index -1, the span covers flagged segments 1 and 2.
    EXPECT_FALSE(r->noMask4ABetween(RoadPoint(r.get(), 2, 0.5f), RoadPoint(r.get(), -1, 0.5f)));
}

TEST(Road, CuttingArcs)
{
    // Two arcs of radius 100: the first about the origin, from angle 0 to 3, and the second
    // reversed, about (0,0,-200), from 3 to 1.
    RoadPtr r = roadOf({arc(0.0f, 3.0f, 100.0f, Vector3()), arc(3.0f, 1.0f, 100.0f, Vector3(0, 0, -200), true)});
    ASSERT_EQ(r->count(), 2);
    RoadPoint a(r.get(), 0, 0.25f), b(r.get(), 1, 0.5f);
    std::unique_ptr<Road> part(r->extractNew(a, b));
    ASSERT_TRUE(part);
    // The cut's length equals the difference of the two points' distances along the road.
    EXPECT_NEAR(part->length(), b.distanceFromStart() - a.distanceFromStart(), 1e-2f);
    a.updatePoint();
    b.updatePoint();
    // The cut has two pieces, so vertex 2 is its end and must match b's position.
    expectNear(part->vertex(0), a.point.toVector3(), 1e-2f);
    expectNear(part->vertex(2), b.point.toVector3(), 1e-2f);
}

TEST(Road, JoinReplaceAndNewRoads)
{
    RoadPtr a = polyline({{0, 0, 0}, {100, 0, 0}});
    RoadPtr b = polyline({{200, 0, 0}, {100, 0, 0}});
    // The flag true reverses b, so it runs from 100 to 200 and continues a; the joined road is 200
    // long.
    std::unique_ptr<Road> joined(Road::join({a.get(), b.get()}, {false, true}));
    ASSERT_EQ(joined->count(), 2);
    expectNear(joined->vertex(2), Vector3(200, 0, 0), 1e-5f);
    EXPECT_FLOAT_EQ(joined->length(), 200.0f);

    // A line road takes the given attributes and gives its segment flags of 0.
    std::unique_ptr<Road> line(Road::newLineRoad(Vector3(0, 0, 0), Vector3(0, 0, 30), 0xFAC));
    EXPECT_EQ(line->attributes, 0xFAC);
    EXPECT_EQ(line->segments[0].flags, 0u);
    EXPECT_TRUE(line->hasNoDefaultSegments());
    // A road built from a bare RoadSegment reports false here, unlike the line road above.
    std::unique_ptr<Road> copy(Road::newSegmentRoad(RoadSegment(Vector3(), Vector3(5, 0, 0))));
    EXPECT_FALSE(copy->hasNoDefaultSegments());

    RoadPtr base = polyline({{0, 0, 0}, {300, 0, 0}});
    base->setMarkRange(0.0f, 300.0f);
    RoadPtr bypass = polyline({{100, 0, 0}, {150, 0, 50}, {200, 0, 0}});
    // Replacing distances 100 to 200 with the two-piece bypass leaves 0 to 100, the bypass, then
    // 200 to 300: four pieces in all.
    std::unique_ptr<Road> replaced(base->replacePart(RoadPoint(base.get(), 0, 1.0f / 3), RoadPoint(base.get(), 0, 2.0f / 3), *bypass));
    ASSERT_EQ(replaced->count(), 4);
    // Vertex 2 is the bypass's apex.
    expectNear(replaced->vertex(2), Vector3(150, 0, 50), 1e-3f);
    // The replacement spans the marks of the part it replaces.
    EXPECT_NEAR(replaced->segments[2].markAtEnd, 200.0f, 1e-3f);

    // Approx2d is not provided.
    EXPECT_THROW(base->Approx2d(), const char*);
}

TEST(Road, ShortSegmentsAreFoldedAway)
{
    // A lone 0.5 piece stays, since there is no neighbour to fold it into.
    RoadPtr single = polyline({{0, 0, 0}, {0.5f, 0, 0}});
    EXPECT_EQ(single->count(), 1);

    // The 0.4 piece is folded away: its neighbours meet at its midpoint, 100.2.
    RoadPtr lines = polyline({{0, 0, 0}, {100, 0, 0}, {100.4f, 0, 0}, {200, 0, 0}});
    ASSERT_EQ(lines->count(), 2);
    expectNear(lines->segments[0].end, Vector3(100.2f, 0, 0), 1e-4f);
    expectNear(lines->segments[1].start, Vector3(100.2f, 0, 0), 1e-4f);

    // Next to an arc the arc's end point is kept.
    const RoadSegment bend = arc(0.0f, 1.0f, 50.0f, Vector3());
    // The 0.3 line after the arc is dropped, and the next line is made to start at the arc's end.
    RoadPtr mixed = roadOf({bend, RoadSegment(bend.end, bend.end.get() + Vector3(0.3f, 0, 0)),
                            RoadSegment(bend.end.get() + Vector3(0.3f, 0, 0), Vector3(200, 0, 0))});
    ASSERT_EQ(mixed->count(), 2);
    expectNear(mixed->segments[1].start, bend.end, 1e-5f);

    // Short pieces in a row: each moves the next one's start, so the next one is measured from
    // there.
    RoadPtr chain = polyline({{0, 0, 0}, {0.4f, 0, 0}, {0.8f, 0, 0}, {1.2f, 0, 0}, {100, 0, 0}});
    ASSERT_EQ(chain->count(), 2);
    expectNear(chain->segments[0].start, Vector3(0, 0, 0), 0.0f);
    expectNear(chain->segments[0].end, Vector3(1.2f, 0, 0), 1e-6f);

    // A short piece between two arcs stays unless the whole road is tiny.
    RoadPtr arcs = roadOf({bend, RoadSegment(bend.end, bend.end.get() + Vector3(0.3f, 0, 0)),
                           arc(1.0f, 2.0f, 50.0f, Vector3(0.3f, 0, 0))});
    // Between two arcs, the 0.3 piece is kept and all three pieces remain.
    EXPECT_EQ(arcs->count(), 3);
}

TEST(Road, ReverseOffsetAndStretch)
{
    RoadPtr r = polyline({{0, 0, 0}, {0, 0, 100}, {100, 0, 100}});
    // Reversing swaps the road's ends and keeps its length of 100 + 100.
    r->reverseAll();
    expectNear(r->vertex(0), Vector3(100, 0, 100), 1e-6f);
    expectNear(r->vertex(2), Vector3(0, 0, 0), 1e-6f);
    EXPECT_FLOAT_EQ(r->length(), 200.0f);
    EXPECT_TRUE(r->offsetAll(1.0f));

    RoadPtr chain = polyline({{0, 0, 0}, {100, 0, 0}, {200, 0, 0}});
    // Moving the start of segment 0 from 0 to -10 makes it 110 long.
    EXPECT_TRUE(chain->stretchEnd(0, Vector3(-10, 0, 0), 0.0f, true));
    expectNear(chain->vertex(0), Vector3(-10, 0, 0), 1e-4f);
    // lengthAtEnd is cumulative from the road's start, so on segment 0 it must equal that
    // segment's new length.
    EXPECT_FLOAT_EQ(chain->segments[0].lengthAtEnd, chain->segments[0].length());

    RoadPtr flags = polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    flags->setSegmentFlags(0x10, 0xFFFFFFFF);
    flags->segments[0].flags = 0u;
    // Both points lie on the unflagged segment 0.
    EXPECT_TRUE(flags->noBit4Between(RoadPoint(flags.get(), 0, 0.1f), RoadPoint(flags.get(), 0, 0.9f)));
    // The span reaches flagged segment 1, whichever point comes first.
    EXPECT_FALSE(flags->noBit4Between(RoadPoint(flags.get(), 1, 0.1f), RoadPoint(flags.get(), 0, 0.9f)));
    // Segment 0 is not cleared this time, so a span starting on it already finds flags.
    flags->setSegmentFlags(0x40, 0x50);
    EXPECT_FALSE(flags->noMask4ABetween(RoadPoint(flags.get(), 0, 0.0f), RoadPoint(flags.get(), 1, 0.0f)));
}

TEST(Road, Intersections)
{
    RoadPtr r = polyline({{0, 0, 0}, {100, 0, 0}, {100, 0, 100}});
    std::vector<RoadPoint> hits;
    // The line crosses z = 0 at x ≈ 64.3 and x = 100 at z = 25, one hit on each leg, listed by
    // segment.
    EXPECT_EQ(r->intersectLine(Vector3(50, 0, -10), Vector3(150, 0, 60), hits), 2);
    EXPECT_EQ(hits[0].segment, 0);
    EXPECT_EQ(hits[1].segment, 1);
    EXPECT_EQ(hits[1].road, r.get());
    hits.clear();
    // A circle of radius 10 about the corner cuts each leg once.
    EXPECT_EQ(r->intersectCircle(Vector3(100, 0, 0), 10.0f, hits), 2);
    hits.clear();
    EXPECT_EQ(r->intersectCircleOffset(5.0f, Vector3(100, 0, 0), 10.0f, hits), 2);
    hits.clear();
    // The box spans x from 90 to 110 and z from -10 to 10: leg 0 enters it at x = 90, parameter
    // 0.9, and leg 1 leaves it at z = 10, parameter 0.1.
    EXPECT_EQ(r->intersectBox(Vector3(90, 0, -10), Vector3(110, 0, 10), hits), 2);
    EXPECT_EQ(hits[0].segment, 0);
    EXPECT_FLOAT_EQ(hits[0].parameter, 0.9f);
    EXPECT_EQ(hits[1].segment, 1);
    EXPECT_FLOAT_EQ(hits[1].parameter, 0.1f);
}

TEST(Road, FilletBetweenRoads)
{
    // a runs up +z in two pieces of 100 to the origin, and b leaves the origin along +x.
    RoadPtr a = polyline({{0, 0, -200}, {0, 0, -100}, {0, 0, 0}});
    RoadPtr b = polyline({{0, 0, 0}, {100, 0, 0}});
    RoadSegment fillet;
    RoadPoint pa, pb;
    // A radius of 20 places the tangent points 20 back on a (z = -20, parameter 0.8 of segment 1)
    // and 20 along b (x = 20, parameter 0.2), with the centre at (20,0,-20).
    ASSERT_TRUE(Road::filletRoads(*a, *b, 20.0f, fillet, pa, pb));
    EXPECT_EQ(pa.road, a.get());
    EXPECT_EQ(pa.segment, 1);
    EXPECT_NEAR(pa.parameter, 0.8f, 1e-4f);
    EXPECT_EQ(pb.road, b.get());
    EXPECT_NEAR(pb.parameter, 0.2f, 1e-4f);
    expectNear(fillet.centre, Vector3(20, 0, -20), 1e-3f);
    expectNear(fillet.start, Vector3(0, 0, -20), 1e-3f);
    expectNear(fillet.end, Vector3(20, 0, 0), 1e-3f);

    // Turning either way the fillet is the quarter arc that runs on from a into b, never the
    // three-quarter arc about the same centre and ends.
    struct Turn
    {
        const char* name;
        Vector3 bEnd, centre;
    };
    for (const Turn& c : {Turn{"towards +x", Vector3(100, 0, 0), Vector3(20, 0, -20)},
                          Turn{"towards -x", Vector3(-100, 0, 0), Vector3(-20, 0, -20)}})
    {
        SCOPED_TRACE(c.name);
        RoadPtr b2 = polyline({{0, 0, 0}, c.bEnd});
        // Each fillet must meet both roads at the tangent points, in position and in direction.
        ASSERT_TRUE(Road::filletRoads(*a, *b2, 20.0f, fillet, pa, pb));
        expectNear(fillet.centre, c.centre, 1e-3f);
        pa.updatePoint();
        pb.updatePoint();
        expectNear(fillet.pointAt(0.0f).toVector3(), pa.point.toVector3(), 1e-3f);
        expectNear(fillet.pointAt(1.0f).toVector3(), pb.point.toVector3(), 1e-3f);
        expectNear(fillet.startDirection(), pa.direction(), 1e-4f);
        expectNear(fillet.endDirection(), pb.direction(), 1e-4f);
        // A quarter circle of radius 20 is 20 * pi / 2 ≈ 31.42 long.
        EXPECT_NEAR(fillet.length(), 20.0f * 1.5707964f, 1e-3f);
    }

    // Two parallel roads 5 apart give no fillet.
    RoadPtr p = polyline({{0, 0, 0}, {0, 0, 10}}), q = polyline({{5, 0, 0}, {5, 0, 10}});
    EXPECT_FALSE(Road::filletRoads(*p, *q, 1.0f, fillet, pa, pb));
}

TEST(Road, PackedForm)
{
    // One line of 10 and one arc of radius 30, so the packed form holds two segments.
    RoadPtr r = roadOf({RoadSegment(Vector3(0, 0, 0), Vector3(10, 0, 0)), arc(0.0f, 1.0f, 30.0f, Vector3(10, 0, -30))});
    r->setName("main");
    r->width = 6.0f;
    r->attributes = 0x02000004;
    r->startMark = 3.0f;
    std::vector<unsigned char> buffer(static_cast<size_t>(r->packedSize()));
    // The packed size is a 76-byte header plus 88 bytes per segment: 76 + 176 = 252.
    ASSERT_EQ(buffer.size(), 76u + 2 * 88u);
    // A buffer one byte short is refused.
    EXPECT_FALSE(r->pack(buffer.data(), r->packedSize() - 1));
    ASSERT_TRUE(r->pack(buffer.data(), r->packedSize()));
    int32_t word;
    // The first word must be 2; unpack refuses 3 there (the foreign form case below).
    std::memcpy(&word, buffer.data(), 4);
    EXPECT_EQ(word, 2);
    // Offset 72 holds the segment count.
    std::memcpy(&word, buffer.data() + 72, 4);
    EXPECT_EQ(word, 2);
    // Segments follow the header as raw bytes, 88 each, copied unchanged.
    EXPECT_EQ(std::memcmp(buffer.data() + 76, &r->segments[0], 88), 0);

    RoadPtr back(new Road());
    // The round trip restores the name, width, attributes, start mark and segments.
    ASSERT_TRUE(back->unpack(buffer.data(), static_cast<int32_t>(buffer.size())));
    EXPECT_STREQ(back->name, "main");
    EXPECT_FLOAT_EQ(back->width, 6.0f);
    EXPECT_EQ(back->attributes, 0x02000004);
    EXPECT_FLOAT_EQ(back->startMark, 3.0f);
    ASSERT_EQ(back->count(), 2);
    EXPECT_FLOAT_EQ(back->length(), r->length());
}

TEST(Road, UnpackRefusesBadBuffersAndLeavesTheRoadAlone)
{
    RoadPtr source = polyline({{0, 0, 0}, {10, 0, 0}});
    // One segment, so the buffer is 76 + 88 = 164 bytes.
    std::vector<unsigned char> good(static_cast<size_t>(source->packedSize()));
    source->pack(good.data(), source->packedSize());
    // Returns a copy of the good buffer with one 4-byte word replaced.
    auto withWord = [&](size_t at, int32_t value) {
        std::vector<unsigned char> b = good;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        int32_t size;
    } cases[] = {
        {"75 bytes", good, 75},
        {"foreign form", withWord(0, 3), static_cast<int32_t>(good.size())},
        {"negative count", withWord(72, -1), static_cast<int32_t>(good.size())},
        {"count past the buffer", withWord(72, 2), static_cast<int32_t>(good.size())},
        {"count overflowing the byte size", withWord(72, 0x7FFFFFFF), static_cast<int32_t>(good.size())},
        {"buffer shorter than its count", good, static_cast<int32_t>(good.size()) - 1},
    };
    // Each bad case is one word or one size away from the good buffer: 75 bytes is shorter than
    // the header, a count of 2 needs 252 bytes against 164, and 0x7FFFFFFF * 88 does not fit in 32
    // bits.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The target is refilled for each case, so one refusal cannot hide another's change.
        RoadPtr target = polyline({{0, 0, 5}, {0, 0, 50}});
        target->setName("kept");
        target->width = 9.0f;
        EXPECT_FALSE(target->unpack(c.bytes.data(), c.size));
        // On refusal, the name, width and segment count are all left as they were.
        EXPECT_STREQ(target->name, "kept");
        EXPECT_FLOAT_EQ(target->width, 9.0f);
        EXPECT_EQ(target->count(), 1);
    }
}

TEST(Road, ApproximationRunsBreakOnTurnsOneWayAndAtReversals)
{
    // The heading test is one-sided: a run turning to larger headings is held only by the sag
    // (here 6, wide enough for the corner), one turning the other way breaks. A run that turns
    // back along its own line breaks where it turns.
    struct Case
    {
        const char* name;
        std::vector<Vector3> points;
        std::vector<Vector3> expected;
    };
    // Headings run from +z at 0 towards +x at pi/2. In the first case, the corner (3,1,17) lies
    // 100 / 18.03 ≈ 5.55 from the chord, inside the sag of 6, and the turn of -1.107 is not above
    // the limit.
    const Case cases[] = {
        {"turn to a larger heading", {{3, 1, 7}, {3, 1, 17}, {13, 1, 22}}, {{3, 1, 7}, {13, 1, 22}}},
        {"turn to a smaller heading", {{3, 1, 7}, {3, 1, 17}, {-7, 1, 22}}, {{3, 1, 7}, {3, 1, 17}, {-7, 1, 22}}},
        {"back along the line", {{3, 1, 7}, {13, 1, 7}, {23, 1, 7}, {13, 1, 7}, {8, 1, 7}},
         {{3, 1, 7}, {23, 1, 7}, {8, 1, 7}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoadPtr road = polyline(c.points);
        std::vector<Vector3> points;
        // approximate replaces the list's contents, as the reuse of one list across calls in
        // ApproximationRuns shows.
        road->approximate(6.0f, points, 0.0f, 0, -1, Road::stripMaxTurn);
        ASSERT_EQ(points.size(), c.expected.size());
        for (size_t i = 0; i < points.size(); ++i) expectNear(points[i], c.expected[i], 1e-4f);
    }
}

// Uses the steady clock, so changes to wall time do not affect the measure.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The approximation as the plain loop computes it: every piece of the pending run tested
// against each new piece, which breaks the run also where it turns back by pi/2 or more.
std::vector<Vector3> plainApproximation(const Road& road, float sag, float maxTurn)
{
    // Requires at least one segment; the list starts at the road's start.
    std::vector<Vector3> list{road.segments[0].start};
    // run holds the index of the first piece of the pending run, or -1 when no run is open.
    int32_t run = -1;
    for (int32_t r = 0; r < road.count(); ++r)
    {
        const RoadSegment& piece = road.segments[r];
        // An arc that needs two or more pieces at this sag ends the open run at its start and then
        // adds its own chord points; a flatter arc is handled like a line.
        if (piece.isArc() && piece.pieceCount(sag, 0.0f) >= 2)
        {
            if (run >= 0) list.push_back(piece.start);
            run = -1;
            piece.appendPoints(sag, list, 0.0f);
            continue;
        }
        // The first piece of a run is taken without a test.
        if (run < 0)
        {
            run = r;
            continue;
        }
        // The chord runs from the run's first start to the new piece's end.
        const Vector3 s = road.segments[run].start, e = piece.end;
        bool extends = true;
        for (int32_t g = run; g < r; ++g)
        {
            const Vector3 p = road.segments[g].end;
            const float chord = (e - s).length();
            // Distance from the chord's line is |cross| / |chord|; a zero-length chord falls back
            // to the plain distance to s.
            const float distance = chord > 0.0f ? (p - s).cross(e - s).length() / chord : (p - s).length();
            // turn is the run piece's heading minus the new piece's, wrapped by ±pi.
            const float turn = wrapAngle(static_cast<float>(headingOf(road.segments[g].endDirection()) -
                                                            headingOf(piece.endDirection())),
                                         3.1415927f, -3.1415927f);
            // Only a positive turn is held to maxTurn; a negative one breaks the run only at pi/2
            // or more. A NaN distance or turn fails every comparison, so it never breaks the run.
            if (distance > sag || turn > maxTurn || std::fabs(turn) >= 1.5707964f) extends = false;
        }
        if (!extends)
        {
            // The new piece's start closes the old run, and that piece begins the next run.
            list.push_back(piece.start);
            run = r;
        }
    }
    // Closes the last open run with the road's end; after a bent arc, run is -1 and nothing is
    // added here.
    if (run >= 0) list.push_back(road.segments[road.count() - 1].end);
    return list;
}

TEST(Road, ApproximationMatchesThePlainLoopOnWindingRoads)
{
    // Winding, climbing roads of uneven pieces with flat and bent arcs among them, away from the
    // origin, at several sags.
    Uniform<float> next{12345};
    int compared = 0, mismatched = 0;
    for (int k = 0; k < 300; ++k)
    {
        // Sag cycles through 4 values and wiggle through 3, so 12 combinations repeat across k.
        const float sag = std::vector<float>{0.2f, 0.5f, 2.0f, 15.0f}[static_cast<size_t>(k % 4)];
        const float wiggle = std::vector<float>{0.02f, 0.2f, 0.8f}[static_cast<size_t>(k % 3)];
        std::vector<RoadSegment> list;
        Vector3 at(7000.0f + next(-500, 500), next(0, 50), -4000.0f + next(-500, 500));
        float heading = next(0, 6.28f);
        // 150 pieces per road, about 5% of them arcs.
        for (int i = 0; i < 150; ++i)
        {
            heading += next(-wiggle, wiggle);
            if (next(0, 1) < 0.05f)
            {
                // An arc of up to 0.6 on a radius of 20 to 2000 about a centre beside the road.
                const float radius = next(20, 2000), sweep = next(0.01f, 0.6f);
                const bool reversed = next(0, 1) < 0.5f;
                // side is perpendicular to the heading's direction (sin, cos), since their dot
                // product is sin*cos - cos*sin = 0.
                const Vector3 side(std::cos(heading), 0, -std::sin(heading));
                const Vector3 centre = at + side * (reversed ? -radius : radius);
                // The start angle is the direction from the centre to at, so the arc begins where
                // the road is.
                const float from = static_cast<float>(headingOf(at - centre));
                list.push_back(arc(from, std::fmod(from + sweep, 6.2831855f), radius, centre, reversed));
                // The next piece starts at the arc's end, and the heading turns by the sweep, with
                // its sign set by the direction.
                at = list.back().end;
                heading += reversed ? -sweep : sweep;
                continue;
            }
            const float length = next(1.0f, 30.0f);
            // A line from 1 to 30 long, climbing or falling by up to 0.5.
            const Vector3 to = at + Vector3(length * std::sin(heading), next(-0.5f, 0.5f), length * std::cos(heading));
            list.emplace_back(at, to);
            at = to;
        }
        RoadPtr road = roadOf(list);
        std::vector<Vector3> points;
        road->approximate(sag, points, 0.0f, 0, -1, Road::stripMaxTurn);
        const std::vector<Vector3> plain = plainApproximation(*road, sag, Road::stripMaxTurn);
        ++compared;
        // The match is exact: both the same number of points and the same float values.
        bool same = points.size() == plain.size();
        for (size_t i = 0; same && i < points.size(); ++i) same = points[i].x == plain[i].x && points[i].y == plain[i].y && points[i].z == plain[i].z;
        if (!same) ++mismatched;
    }
    EXPECT_EQ(compared, 300);
    EXPECT_EQ(mismatched, 0);
}

TEST(Road, ApproximationMatchesThePlainLoopAtTheTurnLimitAndOverUndefinedHeadings)
{
    // Zigzags turning by exactly the turn limit either way, from several headings: the limit
    // decides as the pairwise test rounds it. A point that is not a number leaves pieces without
    // a heading; the pieces around them still test theirs.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float heading;
        int nanAt;
    };
    const Case cases[] = {
        {"zigzag from 0", 0.0f, -1},        {"zigzag from 0.4", 0.4f, -1}, {"zigzag from 4", 4.0f, -1},
        {"zigzag from 5.7", 5.7f, -1},      {"zigzag from 6.2", 6.2f, -1}, {"undefined first heading", 1.1f, 0},
        {"undefined heading inside", 4.4f, 6},
    };
    for (const Case& c : cases)
        for (float sag : {0.5f, 5.0f})
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(sag);
            std::vector<Vector3> points{Vector3(100, 0, -50)};
            float heading = c.heading;
            for (int i = 0; i < 40; ++i)
            {
                // Successive pieces differ in heading by exactly the limit, first to one side and
                // then to the other.
                heading += (i & 1) ? Road::stripMaxTurn : -Road::stripMaxTurn;
                // Lengths cycle through 1, 1.37, 1.74, 2.11 and 2.48.
                const float length = 1.0f + 0.37f * static_cast<float>(i % 5);
                points.push_back(points.back() + Vector3(length * std::sin(heading), 0, length * std::cos(heading)));
            }
            // points[0] is the road's start, so nanAt + 1 is the end of segment nanAt, which makes
            // that segment and the next lack a heading.
            if (c.nanAt >= 0) points[static_cast<size_t>(c.nanAt) + 1].x = nan;
            RoadPtr road = polyline(points);
            std::vector<Vector3> list;
            road->approximate(sag, list, 0.0f, 0, -1, Road::stripMaxTurn);
            const std::vector<Vector3> plain = plainApproximation(*road, sag, Road::stripMaxTurn);
            ASSERT_EQ(list.size(), plain.size());
            // Compares bits rather than values, so the comparison stays defined if a NaN appears.
            for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(std::memcmp(&list[i], &plain[i], sizeof(Vector3)), 0) << i;
        }
}

bool sameBits(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    // Empty vectors skip memcmp, which is not given their data pointers.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3)) == 0);
}

TEST(Road, ApproximationMatchesThePlainLoopAcrossHeadingZeroForEveryTurnLimit)
{
    // Runs that start along heading 0 with pieces a rounding or two to either side of it, then
    // pieces that turn by about the limit: the turn that breaks the run is the one the pairwise
    // test rounds highest, whichever side of heading 0 it comes from. A difference wrapped by the
    // float 2pi rounds to a coarser step than an unwrapped one, so the limits are taken on that
    // step: 0.523620605, the builders' limit, and random ones.
    Uniform<double> next{2024};
    int mismatched = 0, broken = 0;
    const int roads = 6000;
    for (int k = 0; k < roads; ++k)
    {
        // The third limit is a random value shifted by -2pi and wrapped back, so it carries the
        // rounding of a wrapped difference.
        const float limit = k % 3 == 0   ? 0.523620605f
                            : k % 3 == 1 ? Road::stripMaxTurn
                                         : wrapAngle(static_cast<float>(next(0.1, 1.4) - 6.2831853072), 3.1415927f, -3.1415927f);
        // A sag of 1e4 leaves only the turns to break runs; 50 lets the chord test act too.
        const float sag = k % 2 == 0 ? 1e4f : 50.0f;
        std::vector<Vector3> points{Vector3(0.0f, 3.0f, 0.0f)};
        // Positions are computed in double and rounded to float once, at each new vertex.
        auto add = [&](double heading, double length) {
            const Vector3 at = points.back();
            points.emplace_back(static_cast<float>(at.x + length * std::sin(heading)), at.y,
                                static_cast<float>(at.z + length * std::cos(heading)));
        };
        // Near x 0 the positions hold headings of a few 1e-8.
        for (int i = 2 + static_cast<int>(next(0, 3)); i-- > 0;) add(next(-3e-8, 3e-8), 64.0);
        // One or two pieces turning by about the limit, 80% of them to the negative side.
        for (int i = 1 + static_cast<int>(next(0, 2)); i-- > 0;)
            add((next(0, 1) < 0.8 ? -1.0 : 1.0) * (limit + next(-1e-7, 1.5e-7)), next(20.0, 60.0));
        // Zero to two further pieces at free headings.
        for (int i = static_cast<int>(next(0, 3)); i-- > 0;) add(next(-0.8, 0.8), next(20.0, 60.0));
        RoadPtr road = polyline(points);
        std::vector<Vector3> list;
        road->approximate(sag, list, 0.0f, 0, -1, limit);
        const std::vector<Vector3> plain = plainApproximation(*road, sag, limit);
        if (!sameBits(list, plain)) ++mismatched;
        // More than two points means some run broke.
        if (plain.size() > 2) ++broken;
    }
    EXPECT_EQ(mismatched, 0);
    // Many roads break where they turn: the turns decide.
    EXPECT_GT(broken, roads / 4);
}

// A straight road of pieces of 10 from `origin` along `heading`, its vertices moved sideways
// (or up) by the wiggle pattern.
RoadPtr wigglingRoad(int pieces, const Vector3& origin, float heading, float wiggle, int pattern)
{
    std::vector<Vector3> points;
    const Vector3 along(std::sin(heading), 0, std::cos(heading)), side(std::cos(heading), 0, -std::sin(heading));
    for (int i = 0; i <= pieces; ++i)
    {
        const float odd = (i & 1) ? wiggle : 0.0f;
        Vector3 offset;
        switch (pattern)
        {
        case 0: offset = side * odd; break;                       // a zigzag sideways
        case 1: offset = Vector3(0, odd, 0); break;               // a zigzag up and down
        default: offset = side * (0.5f * wiggle * std::sin(0.01f * static_cast<float>(i))); break; // a slow wave
        }
        points.push_back(origin + along * (10.0f * static_cast<float>(i)) + offset);
    }
    return polyline(points);
}

TEST(Road, ApproximationNearTheSagTakesNoMoreWorkThanAwayFromIt)
{
    // Straight roads of 20,000 pieces whose vertices wiggle by just under the sag: no run ever
    // breaks, so testing every piece of a run against every new one would take 2e8 tests. The
    // work beyond one pass stays within a few tests a piece, as for a wiggle well inside the sag;
    // shorter roads of the same kinds give the plain loop's points.
    struct Case
    {
        const char* name;
        Vector3 origin;
        float heading;
        int pattern;
    };
    const Case cases[] = {
        {"sideways along x", Vector3(0, 0, 0), 1.5707964f, 0},
        {"up and down along z", Vector3(0, 5, 0), 0.0f, 1},
        {"a slow wave along -x", Vector3(0, -2, 0.25f), 4.712389f, 2},
        {"sideways at heading 0.7", Vector3(0, 0, 0), 0.7f, 0},
    };
    for (const Case& c : cases)
        for (float wiggle : {0.3f, 0.49999f})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", wiggle " << wiggle);
            const int pieces = 20000;
            RoadPtr road = wigglingRoad(pieces, c.origin, c.heading, wiggle, c.pattern);
            std::vector<Vector3> list;
            // A global counter, so the difference counts only this call's tests; the bound is 2
            // per piece, 40000 in all.
            const uint64_t before = Road::approximationPointTests();
            road->approximate(0.5f, list, 0.0f, 0, -1, Road::stripMaxTurn);
            EXPECT_LE(Road::approximationPointTests() - before, static_cast<uint64_t>(2 * pieces));
            // The two-point result is checked only for the up-and-down and wave patterns and for
            // sideways along x.
            if (c.pattern != 0 || c.heading == 1.5707964f) { EXPECT_EQ(list.size(), 2u); }

            // The plain loop is quadratic, so the comparison uses 800 pieces, and it is made bit
            // for bit.
            RoadPtr shorter = wigglingRoad(800, c.origin, c.heading, wiggle, c.pattern);
            shorter->approximate(0.5f, list, 0.0f, 0, -1, Road::stripMaxTurn);
            EXPECT_TRUE(sameBits(list, plainApproximation(*shorter, 0.5f, Road::stripMaxTurn)));
        }
}

TEST(Road, ApproximationMatchesThePlainLoopNearTheSag)
{
    // Straight roads in any heading, near the origin and far from it, whose vertices wiggle
    // sideways, up and down or both by about the sag, a hair inside it, on it or a hair past it:
    // the chord test decides at the last rounding. On some roads vertices repeat (pieces and
    // chords of no length); a few are not numbers.
    Uniform<float> next{77};
    // The shares put the wiggle well inside the sag, just inside it, on it and just past it.
    const float sags[] = {0.2f, 0.5f, 2.0f, 15.0f};
    const float shares[] = {0.3f, 0.9f, 0.99998f, 1.0f, 1.00002f};
    int mismatched = 0;
    const int roads = 240;
    for (int k = 0; k < roads; ++k)
    {
        // Sag changes every road, share every 4 roads over 5 values, and pattern every 20 roads
        // over 4 values.
        const float sag = sags[k % 4];
        const float wiggle = sag * shares[(k / 4) % 5];
        const int pattern = (k / 20) % 4;
        // Every third road lies on a multiple of pi/2; the others take a random heading.
        const float heading = k % 3 == 0 ? 1.5707964f * static_cast<float>(k % 4) : next(0, 6.28f);
        // Even roads start at the origin, and odd ones up to 5e4 away, where floats are coarser.
        const Vector3 origin = k % 2 == 0 ? Vector3(0, 0, 0) : Vector3(next(-5e4f, 5e4f), next(0, 300), next(-5e4f, 5e4f));
        const Vector3 along(std::sin(heading), 0, std::cos(heading)), side(std::cos(heading), 0, -std::sin(heading));
        std::vector<Vector3> points;
        float at = 0.0f;
        for (int i = 0; i <= 300; ++i)
        {
            // On roads with k % 5 == 1, the previous point is sometimes repeated once or twice,
            // leaving pieces of no length; these points do not advance along the road.
            if (i > 0 && k % 5 == 1 && next(0, 1) < 0.03f)
            {
                points.insert(points.end(), next(0, 1) < 0.5f ? 1 : 2, points.back());
                continue;
            }
            at += next(5.0f, 20.0f);
            const float odd = (i & 1) ? wiggle : 0.0f;
            Vector3 offset;
            switch (pattern)
            {
            case 0: offset = side * odd; break;
            case 1: offset = Vector3(0, odd, 0); break;
            case 2:
            {
                // A random offset in the side-up plane, up to half the wiggle.
                const float r = next(0, 0.5f * wiggle), t = next(0, 6.28f);
                offset = side * (r * std::cos(t)) + Vector3(0, r * std::sin(t), 0);
                break;
            }
            default: offset = side * (0.5f * wiggle * std::sin(0.05f * at)); break;
            }
            points.push_back(origin + along * at + offset);
        }
        // One road in 17 gets a NaN height at one vertex.
        if (k % 17 == 0) points[static_cast<size_t>(k % 300)].y = std::numeric_limits<float>::quiet_NaN();
        // Lines through the points as they are: no short piece is folded away.
        RoadPtr road(new Road());
        // Built directly, not through insertSegments, so repeated points stay; recomputeLengths
        // then fills the cumulative lengths.
        road->segments.createOnHeap(static_cast<int32_t>(points.size()) - 1);
        for (size_t i = 0; i + 1 < points.size(); ++i) road->segments[static_cast<int32_t>(i)] = RoadSegment(points[i], points[i + 1]);
        road->recomputeLengths();
        std::vector<Vector3> list;
        road->approximate(sag, list, 0.0f, 0, -1, Road::stripMaxTurn);
        if (!sameBits(list, plainApproximation(*road, sag, Road::stripMaxTurn))) ++mismatched;
    }
    EXPECT_EQ(mismatched, 0);
}

TEST(Road, RoadsOfManyPiecesAreCutAndApproximatedQuickly)
{
    // 40,000 pieces of 1 out along x and a third of the way back; every pass over them is
    // linear, so the bound below is far from what the work takes.
    const auto start = std::chrono::steady_clock::now();
    std::vector<RoadSegment> list;
    const Vector3 origin(-3000, 2, 700);
    // Vertices lie one unit apart along x from the origin.
    auto at = [&](int i) { return origin + Vector3(static_cast<float>(i), 0, 0); };
    for (int i = 0; i < 30000; ++i) list.emplace_back(at(i), at(i + 1));
    // 10000 pieces back from 30000 to 20000, so the road turns around on itself at 30000.
    for (int i = 30000; i > 20000; --i) list.emplace_back(at(i), at(i - 1));
    RoadPtr road = roadOf(list);
    ASSERT_EQ(road->count(), 40000);

    std::vector<Vector3> points;
    road->approximate(0.5f, points, 0.0f, 0, -1, Road::stripMaxTurn);
    // Start, turnaround and end: the reversal splits the road into two runs.
    ASSERT_EQ(points.size(), 3u);
    expectNear(points[1], at(30000), 0.0f);
    expectNear(points[2], at(20000), 0.0f);

    // Distance 39900 lies 30000 out and 9900 back, at x = 20100, so the cut is 39800 long.
    RoadPtr cut(road->extractNew(RoadPoint(road.get(), 100.0f), RoadPoint(road.get(), 39900.0f)));
    ASSERT_NE(cut, nullptr);
    EXPECT_NEAR(cut->length(), 39800.0f, 0.1f);
    expectNear(cut->segments[0].start, at(100), 1e-2f);
    expectNear(cut->segments[cut->count() - 1].end, at(20100), 1e-2f);
    // Joining the road with its own reverse doubles the length to 80000.
    RoadPtr joined(Road::join({road.get(), road.get()}, {false, true}));
    EXPECT_NEAR(joined->length(), 80000.0f, 0.1f);
    EXPECT_LT(secondsSince(start), 20.0);
}

TEST(Road, RoadsOfMoreThan65535SegmentsKeepTheirPositions)
{
    // 70,000 segments of 2 along x.
    std::vector<RoadSegment> list;
    for (int i = 0; i < 70000; ++i)
        list.emplace_back(Vector3(2.0f * static_cast<float>(i), 0, 40), Vector3(2.0f * static_cast<float>(i + 1), 0, 40));
    RoadPtr road = roadOf(list);

    // 139001 / 2 = 69500.5, so the point lies on segment 69500, past what 16 bits can index.
    RoadPoint p(road.get(), 139001.0f);
    EXPECT_EQ(p.segment, 69500);
    p.updatePoint();
    EXPECT_NEAR(p.point.x, 139001.0, 0.02);
    // Walking back 100000 from 139001 leaves 39001.
    EXPECT_NEAR(RoadPoint(p, -100000.0f).distanceFromStart(), 39001.0f, 0.05f);
    EXPECT_EQ(road->endPoint().segment, 69999);

    RoadPoint near;
    // x = 120001 lies in segment 60000, which spans 120000 to 120002.
    road->nearestPoint(Vector3(120001, 0, 45), near);
    EXPECT_EQ(near.segment, 60000);
    std::vector<RoadPoint> hits;
    // x = 130001 lies in segment 65000.
    ASSERT_EQ(road->intersectLine(Vector3(130001, 0, 0), Vector3(130001, 0, 100), hits), 1);
    EXPECT_EQ(hits[0].segment, 65000);

    // The cut runs from 130000 to the end at 140000, so it is 10000 long.
    RoadPtr cut(road->extractNew(RoadPoint(road.get(), 130000.0f), road->endPoint()));
    ASSERT_NE(cut, nullptr);
    EXPECT_NEAR(cut->length(), 10000.0f, 0.1f);
    expectNear(cut->segments[0].start, Vector3(130000, 0, 40), 0.02f);
}

TEST(Road, ApproximationRuns)
{
    RoadPtr straight = polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
    std::vector<Vector3> points;
    // Collinear pieces collapse to the start and the end.
    straight->approximate(0.5f, points, 0.0f, 0, -1, Road::stripMaxTurn);
    ASSERT_EQ(points.size(), 2u);
    expectNear(points[1], Vector3(30, 0, 0), 0.0f);

    RoadPtr corner = polyline({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
    // A right-angle corner breaks the run, so the corner itself is kept.
    corner->approximate(0.5f, points, 0.0f, 0, -1, Road::stripMaxTurn);
    ASSERT_EQ(points.size(), 3u);
    expectNear(points[1], Vector3(10, 0, 0), 0.0f);

    // A bent arc adds its chord points and closes the run before it.
    const RoadSegment bend = arc(1.5707964f, 3.1415927f, 100.0f, Vector3(0, 0, 0));
    // A line leads into the arc's start, then the arc follows.
    RoadPtr mixed = roadOf({RoadSegment(Vector3(100, 0, -50), bend.start), bend});
    mixed->approximate(0.5f, points, 0.0f, 0, -1, Road::stripMaxTurn);
    // The line's start and the arc's start, then pieceCount further points that end at the arc's
    // end.
    ASSERT_EQ(points.size(), 2u + static_cast<size_t>(bend.pieceCount(0.5f, 0.0f)));
    expectNear(points[1], bend.start, 1e-4f);
    expectNear(points.back(), bend.end, 1e-3f);
}

