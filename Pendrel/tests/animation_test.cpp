// Animation tracks: keys, interpolation kinds, reads at argument values, extremes and stored form.
#include "ModelTestSupport.h"

#include "Pendrel/Include/Modeler/Animation.h"
#include "common/include/Serializer/Bufferizer.h"

#include <gtest/gtest.h>

using namespace Graphics;
using modeltest::expectVector;
using modeltest::RecordingInstance;

namespace
{
// The kind defaults to linear, so only keys of another kind spell it out.
template <class T>
AnimationKey<T> key(float time, T value, int32_t kind = interpolationLinear)
{
    AnimationKey<T> k;
    k.time = time;
    k.kind = kind;
    k.value = value;
    return k;
}

// A fresh track with one reference, released at the end of the scope.
template <class T>
struct Track
{
    Animation<T>* operator->() { return track; }
    Animation<T>& operator*() { return *track; }
    ~Track() { track->Release(); }
    // A new Animation starts with one reference, which the destructor's Release gives up.
    Animation<T>* track = new Animation<T>;
};
} // namespace

TEST(AnimationTest, FloatTrackReadsByKindAndTime)
{
    struct Case
    {
        int32_t firstKind;
        float t;
        float expected;
    };
    // The first key sits at 0 with value 10 and the kind under test; the second at 1 with 20.
    // Linear at 0.5 gives 10 + 0.5 × (20 − 10) = 15; times before the first key read 10 and after
    // the last read 20; step holds 10 until 1. Kind 2 reads 0 at 0.5, while the ends still read
    // the key values.
    const Case cases[] = {
        {interpolationLinear, 0.5f, 15.0f}, {interpolationLinear, -1.0f, 10.0f}, {interpolationLinear, 1.0f, 20.0f},
        {interpolationLinear, 5.0f, 20.0f}, {interpolationLinear, 0.0f, 10.0f},  {interpolationStep, 0.5f, 10.0f},
        {2, 0.5f, 0.0f},                    {2, -1.0f, 10.0f},                   {2, 1.0f, 20.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "kind " << c.firstKind << " at " << c.t);
        // A new track for each case, so keys do not carry over.
        Track<float> track;
        track->AddKey(key(0.0f, 10.0f, c.firstKind));
        track->AddKey(key(1.0f, 20.0f));
        EXPECT_FLOAT_EQ(track->GetValue(c.t), c.expected);
    }
}

TEST(AnimationTest, IntTrackTruncatesTowardZero)
{
    Track<int> track;
    // From 0 to 3, 0.5 gives 1.5 → 1 and 0.9 gives 2.7 → 2; from 0 to −3, 0.5 gives −1.5 → −1,
    // toward zero rather than down to −2.
    track->AddKey(key(0.0f, 0));
    track->AddKey(key(1.0f, 3));
    EXPECT_EQ(track->GetValue(0.5f), 1);
    EXPECT_EQ(track->GetValue(0.9f), 2);
    Track<int> negative;
    negative->AddKey(key(0.0f, 0));
    negative->AddKey(key(1.0f, -3));
    EXPECT_EQ(negative->GetValue(0.5f), -1);
}

TEST(AnimationTest, KeysAreReplacedAndRemovedByTime)
{
    Track<float> track;
    EXPECT_EQ(track->GetPrevKey(0.0f), nullptr);
    track->AddKey(key(1.0f, 5.0f));
    // A key at a time already present replaces the old one, so only value 7 with the step kind is
    // left at 1, and the key at 3 makes the count 2.
    track->AddKey(key(1.0f, 7.0f, interpolationStep));
    track->AddKey(key(3.0f, 9.0f));
    EXPECT_EQ(track->GetKeyCount(), 2);
    ASSERT_NE(track->GetPrevKey(2.0f), nullptr);
    EXPECT_EQ(track->GetPrevKey(2.0f)->value, 7.0f);
    EXPECT_EQ(track->GetPrevKey(2.0f)->kind, interpolationStep);
    EXPECT_EQ(track->GetNextKey(1.0f)->time, 3.0f);
    EXPECT_EQ(track->GetNextKey(3.0f), nullptr);
    EXPECT_EQ(track->GetFirstTime(), 1.0f);
    EXPECT_EQ(track->GetLastTime(), 3.0f);
    // No key lies at 2, so nothing is removed and the count stays 2.
    track->RemoveKey(2.0f);
    EXPECT_EQ(track->GetKeyCount(), 2);
    track->RemoveKey(1.0f);
    EXPECT_EQ(track->GetKeyCount(), 1);
    track->ClearKeys();
    EXPECT_EQ(track->GetKeyCount(), 0);
}

TEST(AnimationTest, EmptyTracksAnswerZeroValues)
{
    // An empty float or int track answers zero, a Vector3 track the zero vector, and a Quaternion
    // track the identity (w 1, v zero).
    Track<float> f;
    Track<int> i;
    Track<Vector3> v;
    Track<Quaternion> q;
    EXPECT_EQ(f->GetValue(3.0f), 0.0f);
    EXPECT_EQ(f->GetFirstTime(), 0.0f);
    EXPECT_EQ(f->GetLastTime(), 0.0f);
    EXPECT_EQ(f->GetMaxValue(), 0.0f);
    EXPECT_EQ(i->GetMinValue(), 0);
    expectVector(v->GetMaxValue(), Vector3(0, 0, 0));
    EXPECT_EQ(q->GetMinValue().w, 1.0f);
    EXPECT_EQ(q->GetValue(1.0f).w, 1.0f);
    expectVector(q->GetMaxValue().v, Vector3(0, 0, 0));
}

TEST(AnimationTest, ExtremesAreComponentWise)
{
    Track<Vector3> v;
    v->AddKey(key(0.0f, Vector3(1, -5, 2)));
    v->AddKey(key(1.0f, Vector3(-3, 4, 2)));
    v->AddKey(key(2.0f, Vector3(0, 0, 7)));
    // Each component is taken on its own: x 1 from the first key, y 4 from the second, z 7 from
    // the third, so the result matches none of the keys.
    expectVector(v->GetMaxValue(), Vector3(1, 4, 7));
    expectVector(v->GetMinValue(), Vector3(-3, -5, 2));

    Track<Quaternion> q;
    Quaternion a;
    // set takes w first, then the three parts of v: a is w 0.5 with v (−1, 2, 0), b is w −0.5 with
    // v (1, 0, 3), giving a maximum of 0.5 with (1, 2, 3) and a minimum of −0.5 with (−1, 0, 0).
    a.set(0.5f, -1.0f, 2.0f, 0.0f);
    Quaternion b;
    b.set(-0.5f, 1.0f, 0.0f, 3.0f);
    q->AddKey(key(0.0f, a));
    q->AddKey(key(1.0f, b));
    EXPECT_EQ(q->GetMaxValue().w, 0.5f);
    expectVector(q->GetMaxValue().v, Vector3(1, 2, 3));
    EXPECT_EQ(q->GetMinValue().w, -0.5f);
    expectVector(q->GetMinValue().v, Vector3(-1, 0, 0));
}

TEST(AnimationTest, TracksReadTheirArgumentAndZeroOutsideTheArray)
{
    Track<Vector3> track;
    track->AddKey(key(0.0f, Vector3(0, 0, 0)));
    track->AddKey(key(2.0f, Vector3(2, 4, 6)));
    RecordingInstance instance({5.0f, 1.0f});
    struct Case
    {
        int32_t index;
        Vector3 expected;
    };
    // Argument 1 is 1.0, halfway from (0, 0, 0) at 0 to (2, 4, 6) at 2, so (1, 2, 3); argument 0
    // is 5.0, past the last key, so (2, 4, 6); indices 2 and −1 fall outside the two-element array
    // and read zero.
    const Case cases[] = {{1, Vector3(1, 2, 3)}, {0, Vector3(2, 4, 6)}, {2, Vector3(0, 0, 0)}, {-1, Vector3(0, 0, 0)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        track->SetArgumentIndex(c.index);
        expectVector(track->GetValueAt(&instance), c.expected);
        // Reading through the instance and through its argument array must agree.
        expectVector(track->GetValueAt(instance.GetArguments()), c.expected);
    }
    Track<int> unset;
    EXPECT_EQ(unset->GetArgumentIndex(), -1);
    // A null argument array also reads zero.
    expectVector(track->GetValueAt(static_cast<ArgumentArray*>(nullptr)), Vector3(0, 0, 0));
}

TEST(AnimationTest, CopyTakesKeysAndIndexWithItsOwnReference)
{
    Track<float> track;
    track->AddKey(key(0.0f, 1.0f));
    track->SetArgumentIndex(4);
    // The copy gets the key and the index; clearing the original afterwards leaves the copy its
    // key, so the two share no keys.
    auto* copy = new Animation<float>(*track);
    track->ClearKeys();
    EXPECT_EQ(copy->GetKeyCount(), 1);
    EXPECT_EQ(copy->GetArgumentIndex(), 4);
    EXPECT_EQ(copy->getIdentifier().getClassName(), "class Graphics::Animation<float>");
    // Release answering 0 shows the copy held exactly one reference.
    EXPECT_EQ(copy->Release(), 0u);
}

TEST(AnimationTest, StoredFormRoundTripsAndKeepsEarlierKeysOnRead)
{
    Track<Quaternion> track;
    Quaternion q;
    q.set(0.25f, 1.0f, 2.0f, 3.0f);
    track->AddKey(key(0.5f, q, interpolationStep));
    track->AddKey(key(1.5f, Quaternion()));
    track->SetArgumentIndex(7);

    Brastel::Common::Bufferizer out;
    track->serialize(out);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out.getBuffer(bytes, size);
    // Count, then per key: map time, own time, kind, v (3 floats), w; then the index.
    EXPECT_EQ(size, 4u + 2u * (4u + 4u + 4u + 16u) + 4u);

    Brastel::Common::Bufferizer in(bytes, size);
    Track<Quaternion> read;
    // The target already holds a linear key at 0.5; after the read that key keeps its linear kind
    // instead of the stored step kind, while the key at 1.5 is added, making two.
    read->AddKey(key(0.5f, Quaternion(), interpolationLinear));
    read->serialize(in);
    EXPECT_FALSE(static_cast<bool>(in));
    EXPECT_EQ(read->GetKeyCount(), 2);
    EXPECT_EQ(read->GetArgumentIndex(), 7);
    EXPECT_EQ(read->GetPrevKey(0.5f)->kind, interpolationLinear);
    EXPECT_EQ(read->GetPrevKey(1.5f)->value.w, 1.0f);

    // A stream cut short stops reading keys at the cut.
    Brastel::Common::Bufferizer cut(bytes, 20);
    // Twenty bytes hold the 4-byte count and 16 bytes of the first 28-byte key, so not even one
    // key is complete and the track stays empty.
    Track<Quaternion> partial;
    partial->serialize(cut);
    EXPECT_TRUE(static_cast<bool>(cut));
    EXPECT_EQ(partial->GetKeyCount(), 0);
}
