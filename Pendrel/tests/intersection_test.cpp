// Segment, model-against-model, closest-part and nearby-part queries over placed node trees.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "Pendrel/Include/Modeler/ModelIntersection.h"
#include "Pendrel/Include/Modeler/SegmentNode.h"
#include "Pendrel/Include/Modeler/TransformNode.h"
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"
#include "Pendrel/Source/Modeler/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Graphics;
using modeltest::expectVector;

namespace
{
// Builds a box from its min corner (x0, y0, z0) and its max corner (x1, y1, z1).
Box3 box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return Box3(Vector3(x0, y0, z0), Vector3(x1, y1, z1));
}

// A solid box: a segment hits the face through which it enters.
class SolidBox : public modeltest::FakeGeometry
{
public:
    explicit SolidBox(const Box3& b) : FakeGeometry(b) {}

    // Slab test. For each axis it finds the segment parameters where the segment crosses the two
    // faces; the latest entry over all axes is where it enters the box, and that axis gives the
    // face. Example: y running 10 to -10 against y 3..5 gives t 0.35 and 0.25, swapped so the
    // entry is 0.25 on the top face, with normal (0, 1, 0).
    bool IntersectSegment(const Vector3& start, const Vector3& end, float* fraction, Vector3* normal) override
    {
        const Box3& b = *GetBoundingBox();
        const float s[3] = {start.x, start.y, start.z}, d[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
        const float lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
        // The wide start values let the first axis with movement set both.
        float enter = -1e30f, leave = 1e30f;
        Vector3 face;
        for (int i = 0; i < 3; ++i)
        {
            // A segment parallel to an axis either stays within that slab for its whole length or
            // never meets the box.
            if (d[i] == 0.0f)
            {
                if (s[i] < lo[i] || s[i] > hi[i]) return false;
                continue;
            }
            float t0 = (lo[i] - s[i]) / d[i], t1 = (hi[i] - s[i]) / d[i];
            // Taken before the swap: moving up an axis enters through the low face, whose outward
            // normal points down, and the reverse.
            const float outward = d[i] > 0 ? -1.0f : 1.0f;
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > enter)
            {
                enter = t0;
                face = Vector3(i == 0 ? outward : 0.0f, i == 1 ? outward : 0.0f, i == 2 ? outward : 0.0f);
            }
            leave = std::min(leave, t1);
        }
        // Entry after exit is a miss. Entry below 0 means the start is inside the box or the box
        // lies behind it; entry above 1 means the end stops short.
        if (enter > leave || enter < 0.0f || enter > 1.0f) return false;
        // A caller's fraction is the best hit so far: a hit at or past it is refused, so across
        // parts only a nearer face replaces it.
        if (fraction && enter >= *fraction) return false;
        if (fraction) *fraction = enter;
        if (normal) *normal = face;
        return true;
    }
};

// A model over a node tree built in code; counts its parses.
class TreeModel : public Model
{
public:
    // Reports itself at step 1 of 1; its bounding box is the merge of the parts added, unless
    // setBox replaces it.
    const std::string& GetClassName() const override
    {
        static const std::string name = "TreeModel";
        return name;
    }
    float GetLoadPriority() const override { return 2.0f; }
    int GetStep() const override { return 1; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    const Box3& GetBoundingBox() const override { return box_; }
    float GetRadius() const override { return box_.radius(); }
    // Counts each walk, which lets tests tell a query rejected at the model's box from one that
    // walked the tree.
    void Parse(ModelInstance* instance, ModelParser* parser, const Matrix4* transform, ModelDrawCache*) override
    {
        ++parses;
        root.UpdateMasks();
        root.Parse(instance, parser, transform, nullptr);
    }

    // A named solid part under a transform node (so the walk uses the frame heap).
    void addPart(const std::string& name, const Box3& b, const Vector3& offset = Vector3(0, 0, 0))
    {
        // The geometries live as long as the model, since the nodes point at them.
        geometries.push_back(std::make_unique<SolidBox>(b));
        auto* t = new TransformNode(&root);
        t->SetMatrix(Matrix4(offset));
        auto* g = new GeometryNode(t);
        g->SetName(name);
        g->SetGeometry(geometries.back().get());
        // Both parser bits are set, so the part is seen by rendering and by intersection walks.
        g->SetMask(parserRender | parserIntersection);
        // The model box covers the part at its offset; a box with y 0..2 at offset 3 adds y 3..5.
        box_.merge(Box3(b.min + offset, b.max + offset));
    }
    // Named segment nodes are what a model casts against another model in IntersectModels.
    void addSegment(const std::string& name, const Vector3& from, const Vector3& to)
    {
        auto* s = new SegmentNode(&root);
        s->SetName(name);
        s->SetFrom(from);
        s->SetTo(to);
    }
    // Replaces the box outright, so a test can widen it past the parts.
    void setBox(const Box3& b) { box_ = b; }

    ModelNode root;
    int parses = 0;

private:
    std::vector<std::unique_ptr<SolidBox>> geometries;
    Box3 box_;
};

// Model-to-world placement: a turn about y by turnY, then origin as the translation.
Matrix4 placedAt(const Vector3& origin, float turnY = 0.0f)
{
    Matrix4 m;
    m.rot.rotateY(turnY);
    m.translation = origin;
    return m;
}

struct Hit
{
    std::string segment;
    Vector3 point, behind, normal;
};

// Callback for IntersectModelsCallback: the user value carries the address of a std::vector<Hit>,
// and each call appends one hit.
void recordHit(const std::string& segment, const Vector3& point, const Vector3& behind, const Vector3& normal,
               intptr_t user)
{
    reinterpret_cast<std::vector<Hit>*>(user)->push_back({segment, point, behind, normal});
}
} // namespace

TEST(IntersectionTest, SegmentsFindTheNearestPartFromTheirStart)
{
    // Two parts are stacked on y, lower at 0..2 and upper at 3..5; the instance sits at (100, 10,
    // 50), turned a quarter about y.
    TreeModel model;
    model.addPart("lower", box(-1, 0, -1, 1, 2, 1));
    model.addPart("upper", box(-1, 0, -1, 1, 2, 1), Vector3(0, 3, 0));
    ModelInstanceImpl instance(&model);
    // Turned a quarter round and moved: the segment is taken into model space, the normal stays there.
    instance.SetPosition(placedAt(Vector3(100, 10, 50), 1.5707964f));

    struct Case
    {
        const char* label;
        Vector3 from, to;
        const char* part;
        float fraction;
        Vector3 normal;
    };
    // Down: model y runs 10 to -10, so upper's top at 5 is crossed at (10 - 5) / 20 = 0.25. Up: y
    // runs -10 to 10 and meets lower's bottom at 0 at 0.5. Side: model z runs 10 to -10 and enters
    // lower at z 1, at 9 / 20 = 0.45.
    const Case cases[] = {
        {"down", {100.5f, 20, 50}, {100.5f, 0, 50}, "upper", 0.25f, {0, 1, 0}},
        {"up", {100, 0, 50.5f}, {100, 20, 50.5f}, "lower", 0.5f, {0, -1, 0}},
        // Along world x, which is model z after the quarter turn.
        {"side", {90, 11, 50}, {110, 11, 50}, "lower", 0.45f, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The outputs start at marker values, so each check shows the value was written.
        std::string part = "unchanged";
        float fraction = -1;
        Vector3 normal;
        ASSERT_TRUE(IntersectSegment(&instance, c.from, c.to, part, &fraction, &normal));
        EXPECT_EQ(part, c.part);
        EXPECT_NEAR(fraction, c.fraction, 1e-5f);
        expectVector(normal, c.normal);
        // Checked after each query: nothing the walk took from the frame heap is left over.
        EXPECT_EQ(globalFrameHeap.GetUsed(), 0u);
        // Null fraction and normal are accepted, and the hit is still reported.
        EXPECT_TRUE(IntersectSegment(&instance, c.from, c.to, part, nullptr, nullptr));
    }

    // Past the model's box: no walk at all. Through the box between the parts' reach: a walk, no hit.
    std::string part = "unchanged";
    float fraction = -1;
    // World x 110 lies 10 from the axis in model z, outside the model box, so no walk happens.
    // With the box widened to 5, x 103 enters the box but passes beside both parts: one walk, no
    // hit, outputs untouched.
    const int parses = model.parses;
    EXPECT_FALSE(IntersectSegment(&instance, Vector3(110, 20, 50), Vector3(110, 0, 50), part, &fraction, nullptr));
    EXPECT_EQ(model.parses, parses);
    model.setBox(box(-5, 0, -5, 5, 5, 5));
    EXPECT_FALSE(IntersectSegment(&instance, Vector3(103, 20, 50), Vector3(103, 0, 50), part, &fraction, nullptr));
    EXPECT_EQ(model.parses, parses + 1);
    EXPECT_EQ(part, "unchanged");
    EXPECT_EQ(fraction, -1);

    // No model, or no instance at all, answers false.
    ModelInstanceImpl empty(nullptr);
    EXPECT_FALSE(IntersectSegment(&empty, Vector3(0, 20, 0), Vector3(0, 0, 0), part, &fraction, nullptr));
    EXPECT_FALSE(IntersectSegment(nullptr, Vector3(0, 20, 0), Vector3(0, 0, 0), part, &fraction, nullptr));
}

TEST(IntersectionTest, ModelSegmentsHitAnotherModelAndTheLastNearSegmentDecides)
{
    // b: two parts apart, its box spanning the gap between them.
    TreeModel target;
    // The parts sit at x 0..1 and 4..5, so b's box spans the gap from 0 to 5.
    target.addPart("left", box(0, 0, 0, 1, 1, 1));
    target.addPart("right", box(4, 0, 0, 5, 1, 1));
    ModelInstanceImpl b(&target);
    b.SetPosition(placedAt(Vector3(10, 0, 0)));

    TreeModel probe;
    ModelInstanceImpl a(&probe);
    // a sits where b does, so a's segments are in the same frame as b's parts.
    a.SetPosition(placedAt(Vector3(10, 0, 0)));
    // onLeft drops from y 3 to -1 through left's top at y 1, giving the world point (10.5, 1,
    // 0.5); farAway lies outside b's box.
    probe.addSegment("onLeft", Vector3(0.5f, 3, 0.5f), Vector3(0.5f, -1, 0.5f));
    probe.addSegment("farAway", Vector3(50, 3, 0.5f), Vector3(50, -1, 0.5f));

    std::vector<Hit> hits;
    std::string segment, part;
    Vector3 point, normal;
    ASSERT_TRUE(IntersectModelsCallback(&a, &b, segment, part, &point, &normal, nullptr, &recordHit,
                                        reinterpret_cast<intptr_t>(&hits)));
    EXPECT_EQ(segment, "onLeft");
    EXPECT_EQ(part, "left");
    expectVector(point, Vector3(10.5f, 1, 0.5f));
    expectVector(normal, Vector3(0, 1, 0));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].segment, "onLeft");
    // The start lies on the normal's side, so the end behind the surface is the far end.
    expectVector(hits[0].behind, Vector3(10.5f, -1, 0.5f));
    EXPECT_EQ(globalFrameHeap.GetUsed(), 0u);

    // A later segment that comes within b's box and misses its parts turns the answer to false,
    // while the outputs keep the earlier hit.
    probe.addSegment("inTheGap", Vector3(2.5f, 3, 0.5f), Vector3(2.5f, -1, 0.5f));
    // Cleared first; the false answer leaves segment empty.
    segment = part = "";
    EXPECT_FALSE(IntersectModels(&a, &b, segment, part, &point, nullptr));
    EXPECT_EQ(segment, "");

    ModelInstanceImpl none(nullptr);
    // A missing model on either side gives false.
    EXPECT_FALSE(IntersectModels(&a, &none, segment, part, nullptr, nullptr));
    EXPECT_FALSE(IntersectModels(&none, &b, segment, part, nullptr, nullptr));
}

TEST(IntersectionTest, ClosestPartHonoursTheVolume)
{
    // near spans x 0..2 and far spans 10..12; from (105, 1, 1), which is (5, 1, 1) in the model,
    // they are 3 and 5 away.
    TreeModel model;
    model.addPart("near", box(0, 0, 0, 2, 2, 2));
    model.addPart("far", box(10, 0, 0, 12, 2, 2));
    ModelInstanceImpl instance(&model);
    instance.SetPosition(placedAt(Vector3(100, 0, 0)));

    std::string part;
    // A point inside a part is at distance 0.
    EXPECT_FLOAT_EQ(FindClosestPart(&instance, Vector3(101, 1, 1), part, nullptr), 0.0f);
    EXPECT_EQ(part, "near");
    EXPECT_FLOAT_EQ(FindClosestPart(&instance, Vector3(105, 1, 1), part, nullptr), 3.0f);
    EXPECT_EQ(part, "near");
    EXPECT_EQ(globalFrameHeap.GetUsed(), 0u);

    struct Case
    {
        const char* label;
        ClipVolumeBox volume;
        float distance;
        const char* part;
    };
    // There are two empty outcomes. A volume that misses the model returns 1e10 and leaves part
    // alone. One that reaches the model's box but no part returns the float maximum 3.4028235e38
    // with part emptied.
    const Case cases[] = {
        // Inside the model's box around the far part only: the near part lies outside and must not be chosen.
        {"around far", ClipVolumeBox(109, -1, 0.5f, 111.5f, 3, 1.5f), 5.0f, "far"},
        {"around all", ClipVolumeBox(90, -10, -10, 120, 10, 10), 3.0f, "near"},
        {"outside", ClipVolumeBox(0, 0, 0, 10, 10, 10), 1e10f, "untouched"},
        {"between the parts", ClipVolumeBox(104, -1, -1, 106, 3, 3), 3.4028235e38f, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        part = "untouched";
        ClipVolumeBox volume = c.volume;
        EXPECT_FLOAT_EQ(FindClosestPart(&instance, Vector3(105, 1, 1), part, &volume), c.distance);
        EXPECT_EQ(part, c.part);
    }

    // No model gives the same 1e10 as a volume that misses.
    ModelInstanceImpl empty(nullptr);
    EXPECT_FLOAT_EQ(FindClosestPart(&empty, Vector3(0, 0, 0), part, nullptr), 1e10f);
}

TEST(IntersectionTest, AllPartsInRangeComeNearestFirstAndAtMostAHundred)
{
    TreeModel model;
    // Parts one unit apart along x, listed farthest first.
    for (int i = 119; i >= 0; --i)
        model.addPart("p" + std::to_string(i), box(0, 0, 0, 1, 1, 1), Vector3(2.0f * static_cast<float>(i), 0, 0));
    // Part i spans x 2i..2i+1, so from x -1 its near face is 2i + 1 away. Distances 1, 3, ..., 11
    // are within 12.5, which makes six parts, p0 to p5.
    ModelInstanceImpl instance(&model);
    // The point is taken in model space: the position does not move it.
    instance.SetPosition(placedAt(Vector3(1000, 0, 0)));

    // Results are appended after what the vectors already hold, so "kept" stays first.
    std::vector<float> distances{-1.0f};
    std::vector<std::string> names{"kept"};
    EXPECT_EQ(FindAllParts(&instance, Vector3(-1, 0.5f, 0.5f), 12.5f, distances, names), 6);
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), "kept");
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(names[static_cast<size_t>(i) + 1], "p" + std::to_string(i));
        EXPECT_FLOAT_EQ(distances[static_cast<size_t>(i) + 1], 1.0f + 2.0f * static_cast<float>(i));
    }
    EXPECT_EQ(globalFrameHeap.GetUsed(), 0u);

    distances.clear();
    names.clear();
    // A huge radius would take all 120 parts; the result stops at 100, still in ascending
    // distance.
    EXPECT_EQ(FindAllParts(&instance, Vector3(0, 0, 0), 1e6f, distances, names), 100);
    ASSERT_EQ(distances.size(), 100u);
    EXPECT_TRUE(std::is_sorted(distances.begin(), distances.end()));

    ModelInstanceImpl empty(nullptr);
    // No model finds nothing and returns 0.
    EXPECT_EQ(FindAllParts(&empty, Vector3(0, 0, 0), 10.0f, distances, names), 0);
}

// A point or radius that is not a number lies near no part.
TEST(IntersectionTest, NotANumberFindsNoPart)
{
    // Part a spans 0..2 and part b 10..12, with the instance at the origin, so model and world
    // agree.
    TreeModel model;
    model.addPart("a", box(0, 0, 0, 2, 2, 2));
    model.addPart("b", box(10, 0, 0, 12, 2, 2));
    ModelInstanceImpl instance(&model);
    instance.SetPosition(placedAt(Vector3(0, 0, 0)));
    const float nan = std::nanf("");
    struct Case
    {
        const char* label;
        Vector3 point;
        float radius;
    } cases[] = {{"point", Vector3(nan, 1, 1), 100.0f},
                 {"far point", Vector3(INFINITY, 1, 1), 100.0f},
                 {"radius", Vector3(1, 1, 1), nan}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<float> distances;
        std::vector<std::string> names;
        // A NaN or infinite point, or a NaN radius, returns 0 and adds no names.
        EXPECT_EQ(FindAllParts(&instance, c.point, c.radius, distances, names), 0);
        EXPECT_TRUE(names.empty());
    }
    for (const Vector3& point : {Vector3(1, nan, 1), Vector3(1, 1, -INFINITY)})
    {
        std::string part = "untouched";
        // A NaN or infinite coordinate returns the float maximum and empties part, the same answer
        // as a walk that finds no part.
        EXPECT_EQ(FindClosestPart(&instance, point, part, nullptr), 3.4028235e38f);
        EXPECT_EQ(part, "");
    }
    EXPECT_EQ(globalFrameHeap.GetUsed(), 0u);
}
